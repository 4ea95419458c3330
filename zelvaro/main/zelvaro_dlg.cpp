/*
 * Builds the main window, starts the chosen mode and routes the window's messages. OnCreate makes
 * the video grid and the bars and records them by role; OnInitDialog then prepares the frame,
 * opens the callback gate, restores the screen layout and starts either LAN discovery or account
 * mode. The role table and the device map are the shared state: panels are found through the one,
 * and the device trees are pointed at the other. The gate has to be open before a library receives
 * its context. LoadScreenType and SaveScreenType carry the grid's layout from one run to the next
 * through the config file.
 */
#include "zelvaro/main/zelvaro_dlg.h"

#include <cstdio>
#include <string>

#include "platform/local/qmx_local.h"
#include "platform/skin/skin.h"
#include "platform/ui/qt/menu.h"
#include "platform/ui/qt/win_app.h"
#include "platform/ui/qt/wnd_map.h"
#include "platform/win/message_box.h"
#include "platform/win/profile.h"
#include "ruviru/ruviru.h"
#include "util/log.h"
#include "zelvaro/app/about_dlg.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/camera/camera_messages.h"
#include "zelvaro/main/account_messages.h"
#include "zelvaro/main/bottom_menu.h"
#include "zelvaro/main/callback_gate.h"
#include "zelvaro/main/left_panel.h"
#include "zelvaro/main/top_menu.h"
#include "zelvaro/res/bar_ids.h"
#include "zelvaro/trees/lan_dev_list_dlg.h"
#include "zelvaro/res/resource.h"

namespace {
constexpr int kTextLocalMonitorFailed = 10010;
constexpr int kCaptionError = 114;
} // namespace

// Every message the main window handles; the relays come from one table
// (main_relays.cpp) and share OnRelay. 0x7508 and 0x7721 have no row: they
// reach the window and do nothing.
BEGIN_MESSAGE_MAP(CZelvaroDlg, CPublicDlg)
    ON_WM_CREATE()
    ON_WM_SYSCOMMAND()
    ON_WM_SIZE()
    ON_WM_GETMINMAXINFO()
    ON_WM_ERASEBKGND()
    ON_WM_TIMER()
    ON_WM_DESTROY()
    ON_MESSAGE(WM_DEV_DBLCLICK, OnDblickOnDev)
    ON_MESSAGE(WM_DEV_PLAY_MAIN, OnDevPlayMain)
    ON_MESSAGE(WM_DEV_PLAY_SUB, OnDevPlaySub)
    ON_MESSAGE(WM_DEV_STOP, OnDevStop)
    ON_MESSAGE(WM_DEV_STOP_PLAY, OnDevStopPlay)
    ON_MESSAGE(WM_DEV_RECORD_MAIN, OnDevRecordMain)
    ON_MESSAGE(WM_DEV_RECORD_SUB, OnDevRecordSub)
    ON_MESSAGE(WM_DEV_STOP_RECORD, OnDevStopRecord)
    ON_MESSAGE(WM_DEV_LISTEN, OnDevListen)
    ON_MESSAGE(WM_DEV_SPEAK, OnDevSpeak)
    ON_MESSAGE(WM_DEV_PARAM, OnDevParam)
    ON_MESSAGE(WM_DEV_OPEN_WEB, OnDevOpenWeb)
    ON_MESSAGE(WM_DEV_SDCARD, OnDevSDCard)
    ON_MESSAGE(WM_DEV_ALARM_BIND, OnDevAlarmBind)
    ON_MESSAGE(WM_DEVTREE_SELCHANGED, OnDevTreeSelChanged)
    ON_MESSAGE(WM_NEW_ALARMS, OnNewAlarms)
    ON_MESSAGE(WM_WAN_ADD_DEVICE, OnWanAddDevice)
    ON_MESSAGE(WM_SHOW_ALARM_VIEW, OnShowAlarmView)
    ON_MESSAGE(WM_SHOW_RECORD_VIEW, OnShowRecordView)
    ON_MESSAGE(WM_SHOW_SDCARD_VIEW, OnShowSDCardView)
    ON_MESSAGE(WM_SHOW_CONFIG_VIEW, OnShowConfigView)
    ON_MESSAGE(WM_TOGGLE_LEFT_PANEL, OnToggleLeftPanel)
    ON_MESSAGE(WM_TOGGLE_BOTTOM_PANEL, OnToggleBottomPanel)
    ON_MESSAGE(WM_ALARM_VIEW_BACK, OnViewBack)
    ON_MESSAGE(WM_RECORD_VIEW_BACK, OnViewBack)
    ON_MESSAGE(WM_SDCARD_VIEW_BACK, OnViewBack)
    ON_MESSAGE(WM_CONFIG_VIEW_BACK, OnViewBack)
    ON_MESSAGE(WM_DEVPARAM_VIEW_BACK, OnViewBack)
    ON_MESSAGE(WM_BOTTOM_PLAYALL, OnBottomPlayall)
    ON_MESSAGE(WM_BOTTOM_STOPALL, OnBottomStopall)
    ON_MESSAGE(WM_BOTTOM_RECORDALL, OnBottomRecordall)
    ON_MESSAGE(WM_BOTTOM_STOPRECORDALL, OnBottomStopRecordall)
    ON_MESSAGE(WM_BOTTOM_LISTEN, OnBottomListen)
    ON_MESSAGE(WM_BOTTOM_SPEAK, OnBottomSpeak)
    ON_MESSAGE(WM_BOTTOM_FULLSCREEN, OnBottomFullScreen)
    ON_MESSAGE(WM_BOTTOM_FULLSCREEN_ALL, OnBottomFullScreenAll)
    ON_MESSAGE(WM_BOTTOM_ROLLPLAY, OnBottomRollPlay)
    ON_MESSAGE(WM_BOTTOM_LAYOUT, OnBottomLayout)
    ON_MESSAGE(WM_LAYOUT_CHANGED, OnLayoutChanged)
    ON_MESSAGE(WM_DEV_TYPE_CHANGED, OnNoEffect)
    ON_MESSAGE(WM_DEV_STATE_CHANGED, OnRelay)
    ON_MESSAGE(WM_DEV_ONLINE_CHANGED, OnRelay)
    ON_MESSAGE(WM_DEV_STATE2_CHANGED, OnRelay)
    ON_MESSAGE(WM_DEV_CHNNAME_CHANGED, OnRelay)
    ON_MESSAGE(WM_ROLLPLAY_NEXT, OnRollPlayNext)
    ON_MESSAGE(WM_DEVTREE_RCLICK, OnNoEffect)
    ON_MESSAGE(WM_PARAM_ETH_RESP, OnRelay)
    ON_MESSAGE(WM_PARAM_WIFI_RESP, OnRelay)
    ON_MESSAGE(WM_PARAM_PPPOE_RESP, OnRelay)
    ON_MESSAGE(WM_PARAM_STREAM_RESP, OnRelay)
    ON_MESSAGE(WM_PARAM_COLOR_RESP, OnRelay)
    ON_MESSAGE(WM_PARAM_OSD_RESP, OnRelay)
    ON_MESSAGE(WM_PARAM_AUDIO_RESP, OnRelay)
    ON_MESSAGE(WM_PARAM_BASEINFO_RESP, OnRelay)
    ON_MESSAGE(WM_PARAM_ALARM_RESP, OnRelay)
    ON_MESSAGE(WM_PARAM_RF_RESP, OnRelay)
    ON_MESSAGE(WM_PARAM_CHNSTREAM_RESP, OnRelay)
    ON_MESSAGE(WM_PARAM_CHNAUDIO_RESP, OnRelay)
    ON_MESSAGE(WM_PARAM_CHNCOLOR_RESP, OnRelay)
    ON_MESSAGE(WM_PARAM_SET_RESP, OnRelay)
    ON_MESSAGE(WM_SD_DIRLIST_RESP, OnRelay)
    ON_MESSAGE(WM_SD_FILELIST_RESP, OnRelay)
    ON_MESSAGE(WM_SD_PLAY_FAILED, OnRelay)
    ON_MESSAGE(WM_SD_PLAY_STARTED, OnRelay)
    ON_MESSAGE(WM_SD_PLAY_EVENT, OnRelay)
    ON_MESSAGE(WM_SD_PLAYPOS_RESP, OnRelay)
    ON_MESSAGE(WM_SD_DOWNLOAD_STATE, OnRelay)
    ON_MESSAGE(WM_QUERY_DEVS_STATE, OnQueryDevsState)
    ON_MESSAGE(WM_REFRESH_DEV_TREES, OnRefreshDevTrees)
    ON_MESSAGE(WM_ACCOUNT_NOTICE, OnAccountNotice)
    ON_MESSAGE(WM_CHANNEL_SELECTED, OnChannelSelected)
    ON_MESSAGE(WM_PTZ_COMMAND, OnPtzCommand)
END_MESSAGE_MAP()

CZelvaroDlg::CZelvaroDlg(CWnd* parent) : CPublicDlg(IDD_ZELVARO_DIALOG, parent)
{
    // Loaded here because OnInitDialog hands the icon to the frame.
    if (CWinApp* app = AfxGetApp())
        m_hIcon = app->LoadIcon(IDR_MAINFRAME);
}

CZelvaroDlg::~CZelvaroDlg()
{
    // A window that never ran its exit (a failed creation, a test) still leaves
    // no callback able to reach it.
    CCallbackGate::Close(m_hWnd);
}

bool CZelvaroDlg::IsLanMode() const
{
    // A window without an application object counts as LAN mode, so account mode is entered only
    // with an app whose login mode is not 0.
    return !m_pApp || m_pApp->m_nLoginMode == 0;
}

const char* CZelvaroDlg::ConfigPath(std::string* storage) const
{
    *storage = m_pApp ? m_pApp->GetConfigPath() : std::string("config.ini");
    // The pointer refers to the caller's string and holds only while that string lives unchanged.
    // Callers therefore keep a local path variable until the profile call is done.
    return storage->c_str();
}

template <class Bar>
Bar* CZelvaroDlg::CreateBar(MainRole role, UINT templateId)
{
    // Null means either that the role was already filled or that creation failed, so callers must
    // test the result before using the bar.
    if (RoleWnd(role))
        return nullptr;
    auto* bar = new Bar(this);
    if (!bar->Create(templateId, this)) {
        delete bar;
        return nullptr;
    }
    // Registered only after Create succeeded, so the role table does not keep a pointer to the bar
    // deleted above.
    SetRole(role, bar, true);
    // The templates make hidden children; the panel flags start shown.
    bar->ShowWindow(SW_SHOW);
    return bar;
}

// Runs while the window is being created, before OnInitDialog, which relies on the grid and the
// roles set here. A failing base call returns -1 and stops the creation; a grid or bar that cannot
// be made is left out and the window still opens.
int CZelvaroDlg::OnCreate(LPCREATESTRUCT cs)
{
    if (CPublicDlg::OnCreate(cs) == -1)
        return -1;
    if (!m_pVideoScreen) {
        auto* grid = new CDlgVideoScreen();
        if (grid->Create(IDD_DLG_VIDEO_SCREEN, this)) {
            m_pVideoScreen = grid;
            SetRole(MainRole::Grid, grid, false);
        } else {
            // A failed grid leaves m_pVideoScreen null, which is why later uses test it.
            delete grid;
        }
    }
    // The bars, each into a role still empty: a role filled before the window
    // was created keeps its window.
    CDlgLeftPanel::SetDevListFactory([](CWnd* parent) -> CWnd* {
        // The left panel calls this for its device list. A list whose window cannot be made is
        // deleted here, and the panel gets null.
        auto* list = new CLANDevListDlg(parent);
        if (list->Create(IDD_DLG_LAN_DEV_LIST, parent))
            return list;
        delete list;
        return nullptr;
    });
    // The factory must be in place before the left panel is created, and it is emptied right
    // after, so the order of these steps matters.
    CreateBar<CDlgTopMenu>(MainRole::TopBar, IDD_DLG_TOP_MENU);
    auto* left = CreateBar<CDlgLeftPanel>(MainRole::LeftPanel, IDD_DLG_LEFT_PANEL);
    CDlgLeftPanel::SetDevListFactory({}); // read by the panel's creation only
    if (left) {
        // The left panel owns its device-list panel.
        if (!RoleWnd(MainRole::DevList) && left->m_pDevListDlg)
            SetRole(MainRole::DevList, left->m_pDevListDlg, false);
    }
    // Independent of the left panel: the bottom bar is made even when that panel failed or its
    // role was taken.
    CreateBar<CDlgBottonMenu>(MainRole::BottomBar, IDD_DLG_BOTTOM_MENU);
    CenterWindow();
    return 0;
}

BOOL CZelvaroDlg::OnInitDialog()
{
    // 1-3: the frame.
    CPublicDlg::OnInitDialog();
    // FALSE asks for the window's own copy of the system menu, which can be changed without
    // affecting other windows.
    CMenu* sys = GetSystemMenu(FALSE);
    std::string about = m_pApp ? m_pApp->GetText(IDS_ABOUTBOX) : std::string();
    // With no app or no text the menu stays as it was, without a separator or a blank item.
    if (sys && !about.empty()) {
        sys->AppendMenu(MF_SEPARATOR);
        sys->AppendMenu(MF_STRING, IDM_ABOUTBOX, about.c_str());
    }
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    EnableToolTips(TRUE);
    SetWindowSkin(m_hWnd, "IDD_ZELVARO_DIALOG");
    SetWindowText("Lumra Player");

    // Cameras get the window handle and the gate is opened before autoplay, discovery or account
    // mode starts, since callbacks can come from then on and find the window through the gate.
    CCamera::SetMainWindow(m_hWnd);
    CCallbackGate::Open(m_hWnd, this);

    // 4.
    for (MainRole view : {MainRole::AlarmView, MainRole::RecordView, MainRole::SDView, MainRole::ConfigView})
        ShowRole(view, false);
    ShowRole(MainRole::Grid, true);
    // 5.
    LoadScreenType();
    // The stored type has just been checked by LoadScreenType, so the grid receives a layout it
    // knows; the panels are laid out after that.
    if (m_pVideoScreen)
        m_pVideoScreen->SetLayout(m_nScreenType);
    LayoutPanels();

    if (IsLanMode()) {
        // 6.
        std::string path;
        const char* ini = ConfigPath(&path);
        // Only the value 1 turns autoplay on. The list is loaded before roll play can start.
        if (m_pApp && m_pApp->m_bAutoPlay == 1) {
            LoadAutoPlayList();
            const int roll = static_cast<int>(GetPrivateProfileInt("AUTOPLAY", "ROLL_PLAY", 0, ini));
            // Written back at once, so a config file without the key gets an explicit 0 that can
            // be edited later.
            WritePrivateProfileString("AUTOPLAY", "ROLL_PLAY", std::to_string(roll).c_str(), ini);
            if (roll != 0)
                StartRollPlay();
        }
        // Both callbacks are registered before discovery starts, so a device that answers at once
        // finds them set. They receive the gate's context and not the raw object pointer, which
        // lets the gate turn away calls once it is closed.
        QMX_SetCallBack(0, &CZelvaroDlg::OnLanDevOnline, CCallbackGate::ContextOf(m_hWnd));
        QMX_SetCallBack(1, &CZelvaroDlg::OnLanDevOffline, CCallbackGate::ContextOf(m_hWnd));
        // Without an app the built-in group and ports are used. Discovery and video share the
        // group address but have separate ports.
        const char* group = m_pApp ? m_pApp->m_szGroupIP : "234.10.10.1";
        const int port = m_pApp ? m_pApp->m_nGroupPort : 13000;
        const int videoPort = m_pApp ? m_pApp->m_nGroupVideoPort : 13001;
        // A result of 0 means failure. It is logged and shown, and the set-up waits for the
        // message box to be closed before it goes on with multicast and the timer.
        if (QMX_StartDescover(group, port) == 0) {
            QoWriteLog(5, "QMX_StartDescover(%s, %d)", group, port);
            const std::string text = m_pApp ? m_pApp->GetText(kTextLocalMonitorFailed) : std::string();
            const std::string caption = m_pApp ? m_pApp->GetText(kCaptionError) : std::string();
            MessageBox(m_hWnd, text.c_str(), caption.c_str(), MB_OK | MB_ICONINFORMATION);
        }
        // A failure here is only logged, with no message box.
        if (Kavex_Multicast_Init(group, videoPort) == 0)
            QoWriteLog(5, "Kavex_Multicast_Init(%s, %d)", group, videoPort);
        m_bLanStarted = true;
        // Zeroed before the timer is started, so the first tick begins from a known count.
        m_checktime = 0;
        SetTimer(kTimerTimeSync, kTimeSyncPeriodMs);
    } else {
        // 7.
        StartAccountMode();
        m_bAccountStarted = true;
    }
    // 8. The account groups live in the device map too.
    if (auto* list = dynamic_cast<CLANDevListDlg*>(RoleWnd(MainRole::DevList))) {
        // The panel and both trees work on this window's own map, not on copies, so the map must
        // outlive their use of it. The cast skips the step when the role is empty or holds another
        // kind of window.
        list->m_pDevMap = &m_mapDev;
        list->m_treeLan.m_pDevMap = &m_mapDev;
        list->m_treeWan.m_pDevMap = &m_mapDev;
        list->m_treeWan.m_pGroupMap = &m_mapDev;
    }
    return TRUE;
}

void CZelvaroDlg::OnSysCommand(UINT id, LPARAM lParam)
{
    // Windows uses the low four bits of a system command itself, so they are masked off before
    // comparing: 0xF012 becomes 0xF010. For the same reason IDM_ABOUTBOX must have those bits
    // clear.
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal();
    } else {
        // Moving, sizing and closing from the system menu depend on this call.
        CPublicDlg::OnSysCommand(id, lParam);
    }
}

void CZelvaroDlg::OnGetMinMaxInfo(MINMAXINFO* info)
{
    // Limits dragging of the frame, so the panels are not squeezed below the minimum size.
    info->ptMinTrackSize.x = kMainMinTrackWidth;
    info->ptMinTrackSize.y = kMainMinTrackHeight;
}

void CZelvaroDlg::OnSize(UINT type, int cx, int cy)
{
    CPublicDlg::OnSize(type, cx, cy);
    // WM_SIZE can arrive before the set-up is finished, so LayoutPanels has to cope with panels
    // that do not exist yet.
    LayoutPanels();
}

BOOL CZelvaroDlg::OnEraseBkgnd(CDC*)
{
    // The children cover the client area.
    return TRUE;
}

BOOL CZelvaroDlg::PreTranslateMessage(MSG* msg)
{
    // Enter never ends the main window; Esc goes on to the framework, which
    // turns it into OnCancel.
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN)
        return TRUE;
    return CDialog::PreTranslateMessage(msg);
}

void CZelvaroDlg::OnTimer(UINT_PTR id)
{
    // The time-sync tick counts in LAN mode only, whereas the roll-play timer works in both modes.
    // Roll play is sent and not posted, so the step is complete before this handler returns and
    // ticks do not pile up in the queue as extra messages.
    if (id == kTimerTimeSync && IsLanMode())
        OnTimeSyncTick();
    else if (id == kTimerRollPlay)
        SendMessage(WM_ROLLPLAY_NEXT, 0, 0);
    CPublicDlg::OnTimer(id);
}

int CZelvaroDlg::LoadScreenType()
{
    std::string path;
    // A missing key reads as 4, the same value that replaces a count the grid has no layout for.
    int type = static_cast<int>(GetPrivateProfileInt("SCREEN", "TYPE", 4, ConfigPath(&path)));
    // Only the grid's layouts: another count would make SetLayout and
    // OnLayoutChanged answer each other without end.
    if (!IsScreenLayout(type))
        type = 4;
    m_nScreenType = type;
    return m_nScreenType;
}

int CZelvaroDlg::SaveScreenType()
{
    // The grid's current count is taken only if it is a real layout. Otherwise, or without a grid,
    // the last m_nScreenType is written again, so a passing odd count does not reach the config
    // file.
    if (m_pVideoScreen && IsScreenLayout(m_pVideoScreen->m_nScreenNum))
        m_nScreenType = m_pVideoScreen->m_nScreenNum;
    std::string path;
    WritePrivateProfileString("SCREEN", "TYPE", std::to_string(m_nScreenType).c_str(), ConfigPath(&path));
    return m_nScreenType;
}
