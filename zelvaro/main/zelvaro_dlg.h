// The viewer's main window (dialog 102): it owns the cameras (the device map), the
// screen grid and the child windows around it, starts the LAN or account mode
// chosen at login, turns discovery into cameras and carries out the device
// requests of the trees, panes and bars, passes camera replies on to the window
// that waits for them, and runs the exit.
//
// Files: zelvaro_dlg.cpp (set-up, message map, frame), main_layout.cpp (roles,
// layout, views), main_lan.cpp (discovery callbacks, auto play, time pass),
// main_requests.cpp (device requests, audio), main_bottom.cpp (bottom bar, roll
// play), main_relays.cpp (the relay table), main_exit.cpp (exit, destroy),
// main_wan.cpp (the account mode's start, end and Tirvane callbacks),
// main_wan_threads.cpp (WANThread, RefreshAlarmThread), main_wan_notify.cpp
// (Ruviru's notify callback).
//
// Threads: the GUI thread runs every handler. The local library's thread runs
// OnLanDevOnline and OnLanDevOffline, reaching the window only through
// CCallbackGate; there it touches the device map (its own lock), reads the
// auto-play list (written only while the gate is closed), reads the roles'
// handles (atomics written on the GUI thread) and posts. In account mode
// Tirvane's worker runs the On*List / On*State callbacks and Ruviru's threads
// OnWanCommNotify, all through the same gate; WANThread and RefreshAlarmThread
// are the window's own threads, joined by the exit before anything they read goes.
// The account groups live in the device map beside the cameras (its lock).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/core/ui_types.h"
#include "tirvane/wanapi.h"
#include "zelvaro/app/public_dlg.h"
#include "zelvaro/db/auto_play_item.h"
#include "zelvaro/main/dev_map.h"
#include "zelvaro/main/group_record.h"
#include "zelvaro/screens/video_screen.h"

inline constexpr int kMainMinTrackWidth = 800;
inline constexpr int kMainMinTrackHeight = 700;
inline constexpr int kTopBarHeight = 50;
inline constexpr int kBottomBarHeight = 60;
inline constexpr int kLeftPanelWidth = 200;

inline constexpr UINT_PTR kTimerTimeSync = 1;
inline constexpr UINT_PTR kTimerRollPlay = 2;
inline constexpr UINT kTimeSyncPeriodMs = 60000;

// The child windows the main window reaches, each by one handle.
enum class MainRole : int {
    Grid,
    TopBar,
    LeftPanel,
    DevList,     // the left panel's device-list panel
    ImagePanel,  // the left panel's image parameter panel
    BottomBar,
    AlarmView,
    RecordView,
    SDView,
    ConfigView,
    DevParam,    // the device parameter window
    Count
};

struct LanDevInfo;

class CZelvaroDlg : public CPublicDlg, public IRollPlayFlag {
public:
    explicit CZelvaroDlg(CWnd* parent = nullptr);
    ~CZelvaroDlg() override;

    // Frame.
    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL OnInitDialog() override;
    void OnCancel() override;
    int OnCreate(LPCREATESTRUCT cs);
    void OnDestroy();
    void OnSysCommand(UINT id, LPARAM lParam);
    void OnGetMinMaxInfo(MINMAXINFO* info);
    void OnSize(UINT type, int cx, int cy);
    BOOL OnEraseBkgnd(CDC* dc);
    void OnTimer(UINT_PTR id);
    BOOL IsRollPlay() const override { return m_bRollPlay; }

    // Roles: the window in each, set on the GUI thread. A child the main window made
    // is owned (destroyed and deleted by OnDestroy); one lent (tests, a panel's own
    // child) is only destroyed when still a window.
    void SetRole(MainRole role, CWnd* wnd, bool owned = false);
    CWnd* RoleWnd(MainRole role) const { return m_roles[Index(role)].wnd; }
    HWND RoleHandle(MainRole role) const { return m_roles[Index(role)].handle.load(); }
    // Post or send to the role's window; dropped (FALSE / 0) when it has none.
    BOOL PostToRole(MainRole role, UINT message, WPARAM w, LPARAM l) const;
    LRESULT SendToRole(MainRole role, UINT message, WPARAM w, LPARAM l) const;

    // Layout and views.
    void LayoutPanels();
    LRESULT OnShowAlarmView(WPARAM, LPARAM);
    LRESULT OnShowRecordView(WPARAM, LPARAM);
    LRESULT OnShowSDCardView(WPARAM, LPARAM);
    LRESULT OnShowConfigView(WPARAM, LPARAM);
    LRESULT OnViewBack(WPARAM view, LPARAM);
    LRESULT OnToggleLeftPanel(WPARAM show, LPARAM);
    LRESULT OnToggleBottomPanel(WPARAM show, LPARAM);

    // Device map and settings.
    CCamera* FindDevById(const char* devId) const { return m_mapDev.FindDevById(devId); }
    CCamera* FindDevByTreeItem(HTREEITEM item) const { return m_mapDev.FindDevByTreeItem(item); }
    void AddDev(CCamera* camera) { m_mapDev.AddDev(camera); }
    CDevMap& DevMap() { return m_mapDev; }
    int LoadScreenType();
    int SaveScreenType();
    int LoadAutoPlayList();
    int ApplyAutoPlay(CCamera* camera);

    // Local library callbacks (its thread; context = the window's handle).
    static void OnLanDevOnline(void* data, void* kind, void* context);
    static void OnLanDevOffline(void* data, void* kind, void* context);
    void HandleLanDevOnline(const LanDevInfo& info);
    void HandleLanDevOffline(const LanDevInfo& info);

    // Device requests.
    LRESULT OnDblickOnDev(WPARAM item, LPARAM);
    LRESULT OnDevPlayMain(WPARAM camera, LPARAM chn);
    LRESULT OnDevPlaySub(WPARAM camera, LPARAM chn);
    LRESULT OnDevStop(WPARAM camera, LPARAM chn);
    LRESULT OnDevStopPlay(WPARAM camera, LPARAM chn);
    LRESULT OnDevRecordMain(WPARAM camera, LPARAM chn);
    LRESULT OnDevRecordSub(WPARAM camera, LPARAM chn);
    LRESULT OnDevStopRecord(WPARAM camera, LPARAM chn);
    LRESULT OnDevListen(WPARAM camera, LPARAM chn);
    LRESULT OnDevSpeak(WPARAM camera, LPARAM chn);
    LRESULT OnDevParam(WPARAM camera, LPARAM);
    LRESULT OnDevSDCard(WPARAM camera, LPARAM);
    LRESULT OnDevOpenWeb(WPARAM camera, LPARAM);
    LRESULT OnDevAlarmBind(WPARAM camera, LPARAM);
    LRESULT OnWanAddDevice(WPARAM, LPARAM);
    LRESULT OnDevTreeSelChanged(WPARAM item, LPARAM);
    LRESULT OnChannelSelected(WPARAM camera, LPARAM chn);
    LRESULT OnPtzCommand(WPARAM action, LPARAM);
    LRESULT OnLayoutChanged(WPARAM count, LPARAM);
    LRESULT OnNoEffect(WPARAM, LPARAM) { return 0; }
    int ToggleListen(BOOL on, CCamera* camera, int chn);
    int ToggleSpeak(BOOL on, CCamera* camera, int chn);

    // Bottom bar and roll play.
    LRESULT OnBottomPlayall(WPARAM, LPARAM);
    LRESULT OnBottomStopall(WPARAM, LPARAM);
    LRESULT OnBottomRecordall(WPARAM, LPARAM);
    LRESULT OnBottomStopRecordall(WPARAM, LPARAM);
    LRESULT OnBottomListen(WPARAM on, LPARAM);
    LRESULT OnBottomSpeak(WPARAM on, LPARAM);
    LRESULT OnBottomFullScreen(WPARAM, LPARAM);
    LRESULT OnBottomFullScreenAll(WPARAM, LPARAM);
    LRESULT OnBottomRollPlay(WPARAM on, LPARAM);
    LRESULT OnBottomLayout(WPARAM count, LPARAM);
    int StartRollPlay();
    int StopRollPlay();
    LRESULT OnRollPlayNext(WPARAM, LPARAM);
    LRESULT OnNewAlarms(WPARAM, LPARAM);

    // Relays of camera replies (one table, main_relays.cpp).
    LRESULT OnRelay(WPARAM w, LPARAM l);
    // The nightly time pass of timer 1.
    void OnTimeSyncTick();

    // Account mode (main_wan*.cpp).
    void StartAccountMode();
    void EndAccountMode();
    // Tirvane callbacks (its worker thread; user = the window's handle).
    static void OnGetGroupList(void* data, void* user);
    static void OnGetDevList(void* data, void* user);
    static void OnGetDevsState(void* data, void* user);
    static void OnGetDevState(void* data, void* user);
    static void OnAddDeviceResult(void* data, void* user);
    static void OnGetDevAlarmList(void* data, void* user);
    void HandleGroupList(const ST_LIST_T* list);
    void HandleDevList(const ST_LIST_T* list);
    void HandleDevsState(const ST_LIST_T* list);
    void HandleDevState(const ST_DEV_STATE_T* state);
    void HandleAddDeviceResult(void* data);
    void HandleDevAlarmList(const ST_LIST_T* list);
    LRESULT OnQueryDevsState(WPARAM, LPARAM);
    LRESULT OnRefreshDevTrees(WPARAM, LPARAM);
    // A text box for a library thread, shown here on the GUI thread.
    LRESULT OnAccountNotice(WPARAM textId, LPARAM);
    // Ruviru's notify callback (its threads; cookie = the window's handle).
    static void OnWanCommNotify(const char* text, int code, int success, void* cookie);
    void HandleWanCommNotify(const char* text, int code, int success);
    // The two refresh threads (argument = the window) and one alarm pass.
    static unsigned WANThread(void* dlg);
    static unsigned RefreshAlarmThread(void* dlg);
    void RefreshAlarmPass();
    // The user value of every Tirvane request and the notify cookie.
    void* WanContext() const;
    const char* User() const;

    // Members, in the order of the window's data model.
    CDevMap m_mapDev;
    std::vector<AutoPlayItem> m_autoPlay;  // m_pAutoPlayList / m_nAutoPlayCount
    BOOL m_bRollPlay = FALSE;
    HANDLE m_hWanThread = nullptr;
    HICON m_hIcon = nullptr;
    CDlgVideoScreen* m_pVideoScreen = nullptr;
    BOOL m_bShowLeft = TRUE;
    BOOL m_bShowBottom = TRUE;
    int m_nScreenType = 4;
    std::atomic<BOOL> m_bNewAlarm{FALSE};
    HANDLE m_hAlarmEvent = nullptr;
    HANDLE m_hAlarmThread = nullptr;
    // Set by the exit: the two refresh threads wait on it instead of sleeping.
    HANDLE m_hStopEvent = nullptr;
    // How long an alarm pass waits for one device's list (tests shorten it).
    std::atomic<DWORD> m_nAlarmWaitMs{30000};
    std::atomic<BOOL> m_bExiting{FALSE};
    int m_checktime = -1;
    CCamera* m_pTalkDev = nullptr;
    int m_nTalkChn = 0;
    BOOL m_bListenReq = FALSE;
    BOOL m_bSpeakReq = FALSE;

protected:
    DECLARE_MESSAGE_MAP()

private:
    struct Role {
        CWnd* wnd = nullptr;
        bool owned = false;
        std::atomic<HWND> handle{nullptr};
    };
    static constexpr int Index(MainRole r) { return static_cast<int>(r); }

    bool IsLanMode() const;
    int DefaultStream() const { return IsLanMode() ? 1 : 0; }
    // A free pane for a new stream: any of the 72 during roll play, else the
    // layout's first free one (growing it); null when none is left.
    CWndVideoPanel* ChooseScreen() const;
    // A view on first use (the view issues create theirs here); null: none yet.
    CWnd* CreateView(MainRole role);
    // Creates a bar of the template as an owned child into the role while the role is empty.
    template <class Bar>
    Bar* CreateBar(MainRole role, UINT templateId);
    // Shows the role's window over the content area, hiding the grid and the
    // other views; -1 when the role has no window.
    LRESULT ShowView(MainRole role);
    void ShowRole(MainRole role, bool show);
    bool RoleIsWindow(MainRole role) const;
    int ChannelCount(CCamera* camera) const;
    // -1 no camera, -2 a bad channel, 0 fine.
    int CheckRequest(CCamera* camera, LPARAM chn) const;
    int PlayOn(CCamera* camera, int chn, int stream);
    int RecordChn(CCamera* camera, int chn, int stream);
    const char* ConfigPath(std::string* storage) const;

    // The exit's common part: timers, callbacks, streams, the mode's libraries.
    void EndModes();

    Role m_roles[static_cast<int>(MainRole::Count)];
    bool m_bLanStarted = false;
    bool m_bAccountStarted = false;
};
