/*
 * Connects the filter box, the buttons and the main window's device messages to the LAN and
 * account trees. The login mode decides which tree is visible, rebuilt by a search and told of
 * state changes. The panel only borrows the device and group maps, and does no search or count
 * until its own map is set.
 */
#include "zelvaro/trees/lan_dev_list_dlg.h"

#include "platform/skin/skin.h"
#include "platform/ui/draw/dc.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/camera/camera.h"
#include "zelvaro/camera/mul_camera.h"
#include "zelvaro/main/dev_map.h"
#include "zelvaro/trees/tree_messages.h"

BEGIN_MESSAGE_MAP(CLANDevListDlg, CPublicDlg)
    ON_WM_SIZE()
    ON_WM_ERASEBKGND()
    ON_BN_CLICKED(IDC_BTN_SHOW_ALL, OnShowAll)
    ON_BN_CLICKED(IDC_BTN_SEARCH, OnSearch)
    ON_MESSAGE(WM_DEV_ADDED, OnDevAdded)
    ON_MESSAGE(WM_DEV_STATE_CHANGED, OnDevStateChanged)
    ON_MESSAGE(WM_GROUP_LIST, OnGroupList)
    ON_MESSAGE(WM_DEVLIST_COUNT, OnDevListCount)
    ON_MESSAGE(WM_DEVLIST_MAPS, OnDevListMaps)
    ON_MESSAGE(WM_CHANNEL_SELECTED, OnChannelSelected)
END_MESSAGE_MAP()

CLANDevListDlg::CLANDevListDlg(CWnd* parent) : CPublicDlg(IDD_DLG_LAN_DEV_LIST, parent) {}

void CLANDevListDlg::DoDataExchange(CDataExchange* dx)
{
    CPublicDlg::DoDataExchange(dx);
    DDX_Control(dx, IDC_TREE_LAN, m_treeLan);
    DDX_Control(dx, IDC_TREE_WAN, m_treeWan);
}

// Without an application object, as before OnInitDialog has fetched it, the panel counts as being
// in LAN mode.
bool CLANDevListDlg::IsLanMode() const { return !m_pApp || m_pApp->m_nLoginMode == 0; }

BOOL CLANDevListDlg::OnInitDialog()
{
    // The base call comes first: as in MFC, it runs DoDataExchange, which binds the trees shown
    // and hidden below.
    CPublicDlg::OnInitDialog();
    m_pApp = GetZelvaroApp();
    EnableToolTips(TRUE);
    SetWindowSkin(m_hWnd, "IDD_DLG_LAN_DEV_LIST");
    m_treeLan.ShowWindow(IsLanMode() ? SW_SHOW : SW_HIDE);
    m_treeWan.ShowWindow(IsLanMode() ? SW_HIDE : SW_SHOW);
    return TRUE;
}

void CLANDevListDlg::OnSize(UINT type, int cx, int cy)
{
    CPublicDlg::OnSize(type, cx, cy);
    // At cx = 200 the filter box spans 25 to 175 and the search button takes the last 25. Both
    // trees get the same area, as only one is visible; a tree without a window yet is passed as
    // null.
    const LayoutRow rows[] = {
        {GetDlgItem(IDC_BTN_SHOW_ALL), 0, 0, 25, 25, 1, LAYOUT_MOVE},
        {GetDlgItem(IDC_BTN_SEARCH), cx - 25, 0, 25, 25, 1, LAYOUT_MOVE},
        {GetDlgItem(IDC_EDIT_FILTER), 25, 0, cx - 50, 25, 1, LAYOUT_MOVE},
        {m_treeLan.GetSafeHwnd() ? &m_treeLan : nullptr, 0, 25, cx, cy - 25, 1, LAYOUT_MOVE},
        {m_treeWan.GetSafeHwnd() ? &m_treeWan : nullptr, 0, 25, cx, cy - 25, 1, LAYOUT_MOVE},
    };
    LayoutCtrls(this, static_cast<int>(std::size(rows)), rows);
}

BOOL CLANDevListDlg::OnEraseBkgnd(CDC*) { return TRUE; }

int CLANDevListDlg::Rebuild(const char* filter)
{
    if (!m_pDevMap)
        return 0;
    // Kept so that OnDevListMaps can apply the same filter to a new device list.
    m_strFilter = filter ? filter : "";
    return IsLanMode() ? m_treeLan.RebuildLanTree(filter) : m_treeWan.RebuildWanTree(filter);
}

void CLANDevListDlg::OnShowAll() { Rebuild(nullptr); }

void CLANDevListDlg::OnSearch()
{
    std::string filter;
    GetDlgItemText(IDC_EDIT_FILTER, filter);
    Rebuild(filter.c_str());
}

LRESULT CLANDevListDlg::OnDevAdded(WPARAM wParam, LPARAM)
{
    m_treeLan.PostMessage(WM_DEV_ADDED, wParam, 0);
    return 0;
}

LRESULT CLANDevListDlg::OnDevStateChanged(WPARAM wParam, LPARAM lParam)
{
    if (IsLanMode()) {
        // The post is handled after this method returns, so the count is updated before the tree
        // processes the change.
        m_treeLan.PostMessage(WM_DEV_STATE_CHANGED, wParam, lParam);
        if (m_pDevMap)
            m_treeLan.UpdateLanCount();
    } else {
        m_treeWan.PostMessage(WM_DEV_STATE_CHANGED, wParam, lParam);
    }
    return 0;
}

LRESULT CLANDevListDlg::OnGroupList(WPARAM wParam, LPARAM)
{
    // Only the pointer is stored; the tree is not rebuilt here.
    m_treeWan.m_pGroupMap = reinterpret_cast<CDevMap*>(wParam);
    return 0;
}

LRESULT CLANDevListDlg::OnDevListCount(WPARAM, LPARAM)
{
    if (m_pDevMap)
        m_treeLan.UpdateLanCount();
    return 0;
}

LRESULT CLANDevListDlg::OnDevListMaps(WPARAM wParam, LPARAM)
{
    // Sets the account tree's map alone; m_pDevMap, which Rebuild checks, stays as it was.
    m_treeWan.m_pDevMap = reinterpret_cast<CDevMap*>(wParam);
    // A filter in effect stays over a new device list, until show-all or an
    // empty search.
    m_treeWan.RebuildWanTree(m_treeWan.m_bFiltered ? m_strFilter.c_str() : nullptr);
    return 0;
}

LRESULT CLANDevListDlg::OnChannelSelected(WPARAM wParam, LPARAM lParam)
{
    auto* camera = reinterpret_cast<CCamera*>(wParam);
    if (!camera)
        return -1;
    HTREEITEM node = camera->GetTreeItem();
    if (camera->IsMulChnDev()) {
        auto* multi = dynamic_cast<CMulCamera*>(camera);
        // lParam is the channel index, used only for multi-channel cameras.
        node = multi ? multi->GetChnTreeItem(static_cast<int>(lParam)) : nullptr;
    }
    // A camera or channel without a node, such as one filtered out, leaves the selection and the
    // focus alone.
    if (!node)
        return 0;
    // The cast gives both branches the common base type, which the conditional needs to yield a
    // reference.
    CTreeCtrlDrag& tree = IsLanMode() ? static_cast<CTreeCtrlDrag&>(m_treeLan) : m_treeWan;
    tree.SelectItem(node);
    tree.SetFocus();
    return 0;
}
