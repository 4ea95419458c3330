/*
 * Turns clicks on the top bar into messages for the parent window and keeps the bar's buttons in
 * place as its width changes. The view buttons and the two View menu toggles go out through
 * PostToParent, while the platform button opens a web page from here. The new-alarm button takes
 * another path: OnNewAlarms creates it when WM_NEW_ALARMS first arrives, LayoutTopBar places it,
 * and OnDestroy frees it. The two panel flags belong to this object, and the parent learns of a
 * change from the wParam of the toggle messages.
 */
#include "zelvaro/main/top_menu.h"

#include "platform/skin/skin.h"
#include "platform/ui/qt/menu.h"
#include "platform/ui/qt/wnd_map.h"
#include "platform/win/message_box.h"
#include "zelvaro/app/web_page.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/camera/camera_messages.h"
#include "zelvaro/res/bar_ids.h"
#include "zelvaro/screens/blink_button.h"
#include "zelvaro/trees/menu_translate.h"

BEGIN_MESSAGE_MAP(CDlgTopMenu, CPublicPanelDlg)
    ON_WM_DESTROY()
    ON_WM_SIZE()
    ON_BN_CLICKED(IDC_BTN_ALARM_FILE, OnAlarmFile)
    ON_BN_CLICKED(IDC_BTN_RECORD_FILE, OnRecordFile)
    ON_BN_CLICKED(IDC_BTN_SDCARD_FILE, OnSdCardFile)
    ON_BN_CLICKED(IDC_BTN_SYSTEM_CONFIG, OnSystemConfig)
    ON_BN_CLICKED(IDC_BTN_VIEW, OnViewMenu)
    ON_BN_CLICKED(IDC_BTN_GOTO_PLATFORM, OnGotoPlatform)
    ON_BN_CLICKED(IDC_BTN_NEW_ALARM, OnNewAlarmClicked)
    ON_COMMAND(ID_VIEW_LEFT_PANEL, OnViewLeftPanel)
    ON_COMMAND(ID_VIEW_BOTTOM_PANEL, OnViewBottomPanel)
    ON_MESSAGE(WM_NEW_ALARMS, OnNewAlarms)
END_MESSAGE_MAP()

CDlgTopMenu::CDlgTopMenu(CWnd* parent) : CPublicPanelDlg(IDD_DLG_TOP_MENU, parent) {}

CDlgTopMenu::~CDlgTopMenu()
{
    // Destroying the window here, while the object is still a CDlgTopMenu, lets OnDestroy run and
    // free the alarm button. It leaves m_pBlinkBtn null, so the delete below then does nothing.
    if (IsWindow(m_hWnd))
        DestroyWindow();
    delete m_pBlinkBtn;
}

BOOL CDlgTopMenu::OnInitDialog()
{
    // The base call comes first because the code below looks up the dialog's controls.
    CPublicPanelDlg::OnInitDialog();
    SetWindowSkin(m_hWnd, "IDD_DLG_TOP_MENU");
    EnableToolTips(TRUE);
    // The alarm records live on the account server.
    if (!m_pApp || m_pApp->m_nLoginMode == 0)
        if (CWnd* alarms = GetDlgItem(IDC_BTN_ALARM_FILE))
            alarms->EnableWindow(FALSE);
    LayoutTopBar();
    return TRUE;
}

void CDlgTopMenu::OnDestroy()
{
    if (m_pBlinkBtn) {
        m_pBlinkBtn->DestroyWindow();
        delete m_pBlinkBtn;
        // Cleared so that neither the destructor nor a later LayoutTopBar uses the freed button.
        m_pBlinkBtn = nullptr;
    }
    CPublicPanelDlg::OnDestroy();
}

void CDlgTopMenu::OnSize(UINT type, int cx, int cy)
{
    CPublicPanelDlg::OnSize(type, cx, cy);
    LayoutTopBar();
}

void CDlgTopMenu::PostToParent(UINT message, WPARAM wParam)
{
    // Posted, not sent: the click handler returns before the parent begins to switch views.
    // Without a parent the request is dropped.
    if (CWnd* parent = GetParent())
        parent->PostMessage(message, wParam, 0);
}

void CDlgTopMenu::OnAlarmFile() { PostToParent(WM_SHOW_ALARM_VIEW); }
void CDlgTopMenu::OnRecordFile() { PostToParent(WM_SHOW_RECORD_VIEW); }
void CDlgTopMenu::OnSdCardFile() { PostToParent(WM_SHOW_SDCARD_VIEW); }
void CDlgTopMenu::OnSystemConfig() { PostToParent(WM_SHOW_CONFIG_VIEW); }
void CDlgTopMenu::OnNewAlarmClicked() { PostToParent(WM_SHOW_ALARM_VIEW); }

void CDlgTopMenu::OnViewMenu()
{
    CMenu menu;
    if (!menu.LoadMenu(IDR_VIEW_MENU))
        return;
    CMenu* popup = menu.GetSubMenu(0);
    if (!popup)
        return;
    TranslateMenu(popup);
    // The menu is loaded afresh on each click, so its check marks have to be set again from the
    // flags.
    popup->CheckMenuItem(ID_VIEW_LEFT_PANEL, MF_BYCOMMAND | (m_bLeftPanelOn ? MF_CHECKED : MF_UNCHECKED));
    popup->CheckMenuItem(ID_VIEW_BOTTOM_PANEL, MF_BYCOMMAND | (m_bBottomPanelOn ? MF_CHECKED : MF_UNCHECKED));
    // Screen coordinates: the menu drops from the button's lower left corner, or from 0,0 if the
    // button is missing.
    RECT r{};
    if (CWnd* view = GetDlgItem(IDC_BTN_VIEW))
        view->GetWindowRect(&r);
    popup->TrackPopupMenu(TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, r.left, r.bottom, this);
}

void CDlgTopMenu::OnViewLeftPanel()
{
    // Flipped before posting, so wParam carries the new state: the first click turns TRUE into 0.
    m_bLeftPanelOn = !m_bLeftPanelOn;
    PostToParent(WM_TOGGLE_LEFT_PANEL, static_cast<WPARAM>(m_bLeftPanelOn));
}

void CDlgTopMenu::OnViewBottomPanel()
{
    m_bBottomPanelOn = !m_bBottomPanelOn;
    PostToParent(WM_TOGGLE_BOTTOM_PANEL, static_cast<WPARAM>(m_bBottomPanelOn));
}

void CDlgTopMenu::OnGotoPlatform()
{
    const std::string url = PlatformUrl(m_pApp ? m_pApp->m_szServerIP : "");
    if (!OpenWebPage(url)) {
        CWnd* owner = AfxGetMainWnd();
        MessageBoxA(owner ? owner->GetSafeHwnd() : m_hWnd, kLinkFailedText, nullptr, MB_OK);
    }
}

LRESULT CDlgTopMenu::OnNewAlarms(WPARAM, LPARAM)
{
    // Made once and then reused. A failed Create leaves the pointer null, so the next
    // WM_NEW_ALARMS tries again.
    if (!m_pBlinkBtn) {
        auto* button = new CBlinkButton;
        if (!button->Create("", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, CRect(0, 0, 60, 50), this,
                            IDC_BTN_NEW_ALARM)) {
            delete button;
            return -1;
        }
        m_pBlinkBtn = button;
    }
    m_pBlinkBtn->ShowWindow(SW_SHOW);
    LayoutTopBar();
    return 0;
}

void CDlgTopMenu::LayoutTopBar()
{
    RECT client{};
    GetClientRect(&client);
    const int w = client.right - client.left;
    constexpr int kBoth = LAYOUT_MOVE | LAYOUT_SHOW;
    // The left buttons are 60 wide and 65 apart. The right ones follow the width: at w = 1000 the
    // platform button spans 883 to 995 and the alarm button 723 to 783. The alarm row has no
    // LAYOUT_SHOW because OnNewAlarms shows that button, and its pointer is null until the first
    // alarm.
    const LayoutRow rows[] = {
        {GetDlgItem(IDC_BTN_ALARM_FILE), 10, 0, 60, 50, 1, kBoth},
        {GetDlgItem(IDC_BTN_RECORD_FILE), 75, 0, 60, 50, 1, kBoth},
        {GetDlgItem(IDC_BTN_SDCARD_FILE), 140, 0, 60, 50, 1, kBoth},
        {GetDlgItem(IDC_BTN_SYSTEM_CONFIG), 205, 0, 60, 50, 1, kBoth},
        {GetDlgItem(IDC_BTN_VIEW), 270, 0, 60, 50, 1, kBoth},
        {GetDlgItem(IDC_BTN_GOTO_PLATFORM), w - 117, 0, 112, 50, 1, kBoth},
        {m_pBlinkBtn, w - 277, 5, 60, 50, 1, LAYOUT_MOVE},
    };
    LayoutCtrls(this, static_cast<int>(std::size(rows)), rows);
}
