/*
 * Stacks three tab headers and their panels in one column and rearranges them when the tab or the
 * size changes. OnCreate makes the panels before OnInitDialog lays them out for the first time. A
 * tab click goes through SelectTab, which stores the tab in m_nCurTab, and LayoutLeftPanel derives
 * positions and visibility from that and the client size. OnDestroy and the destructor both
 * release the panels.
 */
#include "zelvaro/main/left_panel.h"

#include <utility>

#include "platform/skin/skin.h"
#include "platform/ui/controls/button_ctrl.h"
#include "platform/ui/draw/dc.h"
#include "platform/ui/qt/wnd_map.h"
#include "zelvaro/res/bar_ids.h"
#include "zelvaro/screens/screen_messages.h"

namespace {

CDlgLeftPanel::DevListFactory& Factory()
{
    // Built on first use, so a factory can be set even during the static initialisation of another
    // source file.
    static CDlgLeftPanel::DevListFactory factory;
    return factory;
}

// A plain child window holding a panel's place.
CWnd* MakeEmptyPanel(CWnd* parent)
{
    auto* w = new CWnd;
    if (!w->Create(nullptr, "", WS_CHILD, CRect(0, 0, 0, 0), parent, 0)) {
        delete w;
        return nullptr;
    }
    return w;
}

// Clears the caller's pointer, so a second call on the same panel does nothing. The window is
// destroyed before its object is deleted; a panel whose window is already gone is just deleted.
void DestroyPanel(CWnd*& panel)
{
    if (!panel)
        return;
    if (IsWindow(panel->GetSafeHwnd()))
        panel->DestroyWindow();
    delete panel;
    panel = nullptr;
}

} // namespace

BEGIN_MESSAGE_MAP(CDlgLeftPanel, CPublicPanelDlg)
    ON_WM_CREATE()
    ON_WM_DESTROY()
    ON_WM_SIZE()
    ON_WM_ERASEBKGND()
    ON_BN_CLICKED(IDC_TAB_DEV_LIST, OnTabDevList)
    ON_BN_CLICKED(IDC_TAB_PTZ, OnTabPtz)
    ON_BN_CLICKED(IDC_TAB_VIDEO_PARAM, OnTabVideoParam)
    ON_MESSAGE(WM_CHANNEL_SELECTED, OnChannelSelected)
END_MESSAGE_MAP()

void CDlgLeftPanel::SetDevListFactory(DevListFactory factory)
{
    // Takes effect for windows created afterwards, as OnCreate is where the factory is called.
    Factory() = std::move(factory);
}

CDlgLeftPanel::CDlgLeftPanel(CWnd* parent) : CPublicPanelDlg(IDD_DLG_LEFT_PANEL, parent) {}

CDlgLeftPanel::~CDlgLeftPanel()
{
    // Destroying a live window here runs OnDestroy while this class's members still exist. The
    // calls below then find null pointers, and otherwise release what is left.
    if (IsWindow(m_hWnd))
        DestroyWindow();
    DestroyPanel(m_pDevListDlg);
    DestroyPanel(m_pPtzPanel);
    DestroyPanel(m_pVideoParamDlg);
}

int CDlgLeftPanel::OnCreate(LPCREATESTRUCT cs)
{
    if (CPublicPanelDlg::OnCreate(cs) == -1)
        return -1;
    // The empty panel stands in for a missing factory, not for a failing one: if the factory
    // returns null, the pointer stays null and creation still succeeds.
    m_pDevListDlg = Factory() ? Factory()(this) : MakeEmptyPanel(this);
    // The PTZ panel (dialog 155) and the image parameter panel (dialog 134).
    m_pPtzPanel = MakeEmptyPanel(this);
    m_pVideoParamDlg = MakeEmptyPanel(this);
    return 0;
}

BOOL CDlgLeftPanel::OnInitDialog()
{
    CPublicPanelDlg::OnInitDialog();
    SetWindowSkin(m_hWnd, "IDD_DLG_LEFT_PANEL");
    EnableToolTips(TRUE);
    // The tab is checked and laid out directly because m_nCurTab starts at 0, so SelectTab(0)
    // would return without doing anything.
    if (auto* tab = static_cast<CButton*>(GetDlgItem(IDC_TAB_DEV_LIST)))
        tab->SetCheck(BST_CHECKED);
    LayoutLeftPanel();
    return TRUE;
}

void CDlgLeftPanel::OnDestroy()
{
    DestroyPanel(m_pDevListDlg);
    DestroyPanel(m_pPtzPanel);
    DestroyPanel(m_pVideoParamDlg);
    CPublicPanelDlg::OnDestroy();
}

void CDlgLeftPanel::OnSize(UINT type, int cx, int cy)
{
    CPublicPanelDlg::OnSize(type, cx, cy);
    LayoutLeftPanel();
}

// The panels and headers cover the whole client area.
BOOL CDlgLeftPanel::OnEraseBkgnd(CDC*)
{
    return TRUE;
}

void CDlgLeftPanel::OnTabDevList() { SelectTab(0); }
void CDlgLeftPanel::OnTabPtz() { SelectTab(1); }
void CDlgLeftPanel::OnTabVideoParam() { SelectTab(2); }

void CDlgLeftPanel::SelectTab(int tab)
{
    if (tab == m_nCurTab)
        return;
    m_nCurTab = tab;
    LayoutLeftPanel();
}

LRESULT CDlgLeftPanel::OnChannelSelected(WPARAM wParam, LPARAM lParam)
{
    // Posted, so the sender does not wait for the panels to handle the selection.
    for (CWnd* panel : {m_pDevListDlg, m_pVideoParamDlg})
        if (panel && IsWindow(panel->GetSafeHwnd()))
            panel->PostMessage(WM_CHANNEL_SELECTED, wParam, lParam);
    return 0;
}

// Headers are 30 high and an open lower panel 200. With h = 600 and tab 0, the list spans 30 to
// 540 and the two headers follow at 540 and 570. With tab 1 the list ends at 340, the PTZ header
// is at 340, its panel spans 370 to 570 and the image header stays at 570. With tab 2 the image
// header moves up to 370 and its panel spans 400 to 600. Rows with LAYOUT_SHOW alone hide a panel
// without moving it.
void CDlgLeftPanel::LayoutLeftPanel()
{
    RECT client{};
    GetClientRect(&client);
    const int w = client.right - client.left;
    const int h = client.bottom - client.top;
    constexpr int kBoth = LAYOUT_MOVE | LAYOUT_SHOW;
    CWnd* devTab = GetDlgItem(IDC_TAB_DEV_LIST);
    CWnd* ptzTab = GetDlgItem(IDC_TAB_PTZ);
    CWnd* imageTab = GetDlgItem(IDC_TAB_VIDEO_PARAM);
    if (m_nCurTab == 1) {
        const LayoutRow rows[] = {
            {devTab, 0, 0, w, 30, 1, kBoth},
            {m_pDevListDlg, 0, 30, w, h - 290, 1, kBoth},
            {ptzTab, 0, h - 260, w, 30, 1, kBoth},
            {m_pPtzPanel, 0, h - 230, w, 200, 1, kBoth},
            {imageTab, 0, h - 30, w, 30, 1, kBoth},
            {m_pVideoParamDlg, 0, 0, 0, 0, 0, LAYOUT_SHOW},
        };
        LayoutCtrls(this, static_cast<int>(std::size(rows)), rows);
    } else if (m_nCurTab == 2) {
        const LayoutRow rows[] = {
            {devTab, 0, 0, w, 30, 1, kBoth},
            {m_pDevListDlg, 0, 30, w, h - 290, 1, kBoth},
            {ptzTab, 0, h - 260, w, 30, 1, kBoth},
            {m_pPtzPanel, 0, 0, 0, 0, 0, LAYOUT_SHOW},
            {imageTab, 0, h - 230, w, 30, 1, kBoth},
            {m_pVideoParamDlg, 0, h - 200, w, 200, 1, kBoth},
        };
        LayoutCtrls(this, static_cast<int>(std::size(rows)), rows);
    } else {
        const LayoutRow rows[] = {
            {devTab, 0, 0, w, 30, 1, kBoth},
            {m_pDevListDlg, 0, 30, w, h - 90, 1, kBoth},
            {ptzTab, 0, h - 60, w, 30, 1, kBoth},
            {m_pPtzPanel, 0, 0, 0, 0, 0, LAYOUT_SHOW},
            {imageTab, 0, h - 30, w, 30, 1, kBoth},
            {m_pVideoParamDlg, 0, 0, 0, 0, 0, LAYOUT_SHOW},
        };
        LayoutCtrls(this, static_cast<int>(std::size(rows)), rows);
    }
}
