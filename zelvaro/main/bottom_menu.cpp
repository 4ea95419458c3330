/*
 * Shows the bottom button bar and turns its clicks into messages for the parent window. Full
 * screen, roll play and layout are sent, so their handlers wait until the parent has dealt with
 * them; the other commands are posted. Listen, speak and roll play each have an on and an off
 * button at the same place, and which one is visible is the bar's only record of that state. The
 * parent corrects the bar through WM_BOTTOM_ROLLPLAY and through its answer to a layout request.
 */
#include "zelvaro/main/bottom_menu.h"

#include "platform/skin/skin.h"
#include "platform/ui/controls/button_ctrl.h"
#include "platform/ui/qt/wnd_map.h"
#include "zelvaro/camera/camera_messages.h"
#include "zelvaro/res/bar_ids.h"
#include "zelvaro/screens/video_screen.h"


BEGIN_MESSAGE_MAP(CDlgBottonMenu, CPublicPanelDlg)
    ON_WM_SIZE()
    ON_BN_CLICKED(IDC_BTN_PLAY_ALL, OnPlayAll)
    ON_BN_CLICKED(IDC_BTN_STOP_ALL, OnStopAll)
    ON_BN_CLICKED(IDC_BTN_RECORD_ALL, OnRecordAll)
    ON_BN_CLICKED(IDC_BTN_STOP_RECORD_ALL, OnStopRecordAll)
    ON_BN_CLICKED(IDC_BTN_LISTEN, OnListenOn)
    ON_BN_CLICKED(IDC_BTN_LISTEN_OFF, OnListenOff)
    ON_BN_CLICKED(IDC_BTN_SPEAK, OnSpeakOn)
    ON_BN_CLICKED(IDC_BTN_SPEAK_OFF, OnSpeakOff)
    ON_BN_CLICKED(IDC_BTN_FULLSCREEN, OnFullScreen)
    ON_BN_CLICKED(IDC_BTN_FULLSCREEN_ALL, OnFullScreenAll)
    ON_BN_CLICKED(IDC_BTN_ROLLPLAY, OnRollPlayOn)
    ON_BN_CLICKED(IDC_BTN_ROLLPLAY_OFF, OnRollPlayOff)
    ON_CONTROL_RANGE(BN_CLICKED, IDC_RADIO_LAYOUT_1, IDC_RADIO_LAYOUT_36, OnLayoutButton)
    ON_MESSAGE(WM_BOTTOM_ROLLPLAY, OnRollPlayState)
END_MESSAGE_MAP()

CDlgBottonMenu::CDlgBottonMenu(CWnd* parent) : CPublicPanelDlg(IDD_DLG_BOTTOM_MENU, parent) {}

CDlgBottonMenu::~CDlgBottonMenu()
{
    if (IsWindow(m_hWnd))
        DestroyWindow();
}

BOOL CDlgBottonMenu::OnInitDialog()
{
    CPublicPanelDlg::OnInitDialog();
    SetWindowSkin(m_hWnd, "IDD_DLG_BOTTOM_MENU");
    EnableToolTips(TRUE);
    // Each switch starts as off: its on button shows and its off button is hidden.
    Show(IDC_BTN_LISTEN, true);
    Show(IDC_BTN_SPEAK, true);
    Show(IDC_BTN_ROLLPLAY, true);
    Show(IDC_BTN_LISTEN_OFF, false);
    Show(IDC_BTN_SPEAK_OFF, false);
    Show(IDC_BTN_ROLLPLAY_OFF, false);
    LayoutBottomBar();
    return TRUE;
}

void CDlgBottonMenu::OnSize(UINT type, int cx, int cy)
{
    CPublicPanelDlg::OnSize(type, cx, cy);
    LayoutBottomBar();
}

void CDlgBottonMenu::Show(int id, bool show)
{
    if (CWnd* w = GetDlgItem(id))
        w->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

void CDlgBottonMenu::PostToParent(UINT message, WPARAM wParam)
{
    if (CWnd* parent = GetParent())
        parent->PostMessage(message, wParam, 0);
}

LRESULT CDlgBottonMenu::SendToParent(UINT message, WPARAM wParam)
{
    CWnd* parent = GetParent();
    return parent ? parent->SendMessage(message, wParam, 0) : 0;
}

void CDlgBottonMenu::OnPlayAll() { PostToParent(WM_BOTTOM_PLAYALL); }
void CDlgBottonMenu::OnStopAll() { PostToParent(WM_BOTTOM_STOPALL); }
void CDlgBottonMenu::OnRecordAll() { PostToParent(WM_BOTTOM_RECORDALL); }
void CDlgBottonMenu::OnStopRecordAll() { PostToParent(WM_BOTTOM_STOPRECORDALL); }

void CDlgBottonMenu::OnListenOn()
{
    // Talking back ends when listening starts: its switch shows off again.
    Show(IDC_BTN_SPEAK, true);
    Show(IDC_BTN_SPEAK_OFF, false);
    Show(IDC_BTN_LISTEN, false);
    Show(IDC_BTN_LISTEN_OFF, true);
    PostToParent(WM_BOTTOM_LISTEN, 1);
}

void CDlgBottonMenu::OnListenOff()
{
    Show(IDC_BTN_LISTEN, true);
    Show(IDC_BTN_LISTEN_OFF, false);
    PostToParent(WM_BOTTOM_LISTEN, 0);
}

// Mirror of OnListenOn, so at most one of the two switches shows as on. Only WM_BOTTOM_SPEAK goes
// out; no message says that listening ended, so the receiver has to take that from the 1.
void CDlgBottonMenu::OnSpeakOn()
{
    Show(IDC_BTN_LISTEN, true);
    Show(IDC_BTN_LISTEN_OFF, false);
    Show(IDC_BTN_SPEAK, false);
    Show(IDC_BTN_SPEAK_OFF, true);
    PostToParent(WM_BOTTOM_SPEAK, 1);
}

void CDlgBottonMenu::OnSpeakOff()
{
    Show(IDC_BTN_SPEAK, true);
    Show(IDC_BTN_SPEAK_OFF, false);
    PostToParent(WM_BOTTOM_SPEAK, 0);
}

void CDlgBottonMenu::OnFullScreen() { SendToParent(WM_BOTTOM_FULLSCREEN); }
void CDlgBottonMenu::OnFullScreenAll() { SendToParent(WM_BOTTOM_FULLSCREEN_ALL); }

// The buttons change before the send because the parent may answer during it: a WM_BOTTOM_ROLLPLAY
// with 0 sent back then restores the on button, and swapping afterwards would overwrite that.
void CDlgBottonMenu::OnRollPlayOn()
{
    Show(IDC_BTN_ROLLPLAY, false);
    Show(IDC_BTN_ROLLPLAY_OFF, true);
    SendToParent(WM_BOTTOM_ROLLPLAY, 1);
}

void CDlgBottonMenu::OnRollPlayOff()
{
    Show(IDC_BTN_ROLLPLAY, true);
    Show(IDC_BTN_ROLLPLAY_OFF, false);
    SendToParent(WM_BOTTOM_ROLLPLAY, 0);
}

// The same message number also travels from the bar to the parent. This handler only sets the
// buttons and sends nothing on, so a state report cannot bounce between the two windows.
LRESULT CDlgBottonMenu::OnRollPlayState(WPARAM wParam, LPARAM)
{
    const bool running = wParam == 1;
    Show(IDC_BTN_ROLLPLAY, !running);
    Show(IDC_BTN_ROLLPLAY_OFF, running);
    return 0;
}

void CDlgBottonMenu::OnLayoutButton(UINT id)
{
    // The layout buttons' ids follow the order of kScreenLayouts, so the distance from the first
    // id is the table index. The check below keeps an id outside the table from reading past it.
    const int index = static_cast<int>(LOWORD(id)) - IDC_RADIO_LAYOUT_1;
    if (index < 0 || index >= static_cast<int>(std::size(kScreenLayouts)))
        return;
    const int wanted = kScreenLayouts[index];
    const int inEffect = static_cast<int>(SendToParent(WM_BOTTOM_LAYOUT, static_cast<WPARAM>(wanted)));
    // Only a different answer needs the marks moved. With 16 wanted and 9 answered, the button
    // whose table entry is 9 is checked and the rest are cleared.
    if (inEffect != wanted)
        MarkLayoutButton(inEffect);
}

void CDlgBottonMenu::MarkLayoutButton(int count)
{
    for (size_t i = 0; i < std::size(kScreenLayouts); ++i)
        if (auto* radio = static_cast<CButton*>(GetDlgItem(IDC_RADIO_LAYOUT_1 + static_cast<int>(i))))
            radio->SetCheck(kScreenLayouts[i] == count ? BST_CHECKED : BST_UNCHECKED);
}

// The left group has fixed positions and the right group counts back from the width. In a client
// area of 1000 by 65, y is 10, control 1020 lands at 635 and 1027 at 950. The left group ends at
// 275 and the right one begins at w - 510, so they stay apart from a width of 785 up.
void CDlgBottonMenu::LayoutBottomBar()
{
    RECT client{};
    GetClientRect(&client);
    const int w = client.right - client.left;
    const int y = (client.bottom - client.top - 45) / 2;
    struct Place {
        int id;
        int x;
    };
    const Place places[] = {
        {IDC_BTN_PLAY_ALL, 5},           {IDC_BTN_STOP_ALL, 50},          {IDC_BTN_RECORD_ALL, 95},
        {IDC_BTN_STOP_RECORD_ALL, 140},  {IDC_BTN_LISTEN, 185},           {IDC_BTN_LISTEN_OFF, 185},
        {IDC_BTN_SPEAK, 230},            {IDC_BTN_SPEAK_OFF, 230},        {1027, w - 50},
        {1026, w - 95},                  {1025, w - 140},                 {1024, w - 185},
        {1023, w - 230},                 {1022, w - 275},                 {1021, w - 320},
        {1020, w - 365},                 {IDC_BTN_ROLLPLAY, w - 420},     {IDC_BTN_ROLLPLAY_OFF, w - 420},
        {IDC_BTN_FULLSCREEN_ALL, w - 465}, {IDC_BTN_FULLSCREEN, w - 510},
    };
    LayoutRow rows[std::size(places)];
    // LAYOUT_MOVE alone, because Show decides which button of a pair is visible.
    for (size_t i = 0; i < std::size(places); ++i)
        rows[i] = {GetDlgItem(places[i].id), places[i].x, y, 45, 45, 1, LAYOUT_MOVE};
    LayoutCtrls(this, static_cast<int>(std::size(rows)), rows);
}
