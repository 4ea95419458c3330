// The main window without real cameras: its layout, the relay table, the device
// requests with recording cameras, the nightly time pass on the test clock, the
// settings it reads and writes, the web page and the exit's question. LAN mode
// starts discovery, so the program runs in a network namespace of its own.
#include <gtest/gtest.h>
#include <QtTest/QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <atomic>
#include <thread>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/local/records/lan_dev_info.h"
#include "platform/ui/core/clock.h"
#include "tests/zelvaro/main/main_lab.h"
#include "zelvaro/camera/camera_messages.h"
#include "zelvaro/main/callback_gate.h"
#include "zelvaro/main/bottom_menu.h"
#include "zelvaro/main/left_panel.h"
#include "zelvaro/main/relay_table.h"
#include "zelvaro/main/top_menu.h"
#include "zelvaro/res/bar_ids.h"
#include "zelvaro/trees/lan_dev_list_dlg.h"

namespace {

using namespace mainlab;

constexpr std::uint32_t kOneChannel = 0x10101;
constexpr std::uint32_t kFourChannel = 0xA1008;

class MainWindow : public MainLab {
protected:
    CFakeCamera* AddCamera(const std::string& id, std::uint32_t type, const std::string& ip = "127.0.0.2")
    {
        auto* camera = new CFakeCamera(&m_journal, id, type, ip);
        camera->SetOwner(m_dlg->m_hWnd);
        m_dlg->AddDev(camera);
        return camera;
    }
    LRESULT Send(UINT message, const void* w, LPARAM l = 0)
    {
        return m_dlg->SendMessage(message, reinterpret_cast<WPARAM>(w), l);
    }
    std::size_t Journal(const std::string& line) const
    {
        return static_cast<std::size_t>(std::count(m_journal.begin(), m_journal.end(), line));
    }
    CRect RectOf(MainRole role)
    {
        CRect r;
        m_dlg->RoleWnd(role)->GetWindowRect(&r);
        m_dlg->ScreenToClient(&r);
        return r;
    }
    // A client area of 1000 x 800, whatever the frame adds.
    ::testing::AssertionResult SizeClientTo1000By800()
    {
        m_dlg->MoveWindow(0, 0, 1000, 800);
        CRect c;
        m_dlg->GetClientRect(&c);
        m_dlg->MoveWindow(0, 0, 1000 + (1000 - c.Width()), 800 + (800 - c.Height()));
        m_dlg->GetClientRect(&c);
        if (c.Width() != 1000 || c.Height() != 800)
            return ::testing::AssertionFailure() << "client " << c.Width() << " x " << c.Height();
        return ::testing::AssertionSuccess();
    }
    std::vector<std::string> m_journal;
};

TEST_F(MainWindow, LayoutPlacesTheGridOnTheContentArea)
{
    ASSERT_TRUE(OpenWindow());
    Fill(MainRole::TopBar);
    Fill(MainRole::LeftPanel);
    Fill(MainRole::BottomBar);
    ASSERT_TRUE(SizeClientTo1000By800());

    struct Case {
        BOOL left, bottom;
        CRect grid, leftPanel;
    } cases[] = {
        {TRUE, TRUE, CRect(200, 50, 1000, 740), CRect(0, 50, 200, 740)},
        {FALSE, TRUE, CRect(0, 50, 1000, 740), CRect(0, 50, 200, 740)},
        {TRUE, FALSE, CRect(200, 50, 1000, 800), CRect(0, 50, 200, 800)},
        {FALSE, FALSE, CRect(0, 50, 1000, 800), CRect(0, 50, 200, 800)},
    };
    for (const Case& k : cases) {
        m_dlg->SendMessage(WM_TOGGLE_LEFT_PANEL, k.left, 0);
        m_dlg->SendMessage(WM_TOGGLE_BOTTOM_PANEL, k.bottom, 0);
        ui::ProcessPending();
        SCOPED_TRACE(testing::Message() << "left " << k.left << " bottom " << k.bottom);
        EXPECT_EQ(RectOf(MainRole::Grid), k.grid);
        EXPECT_EQ(RectOf(MainRole::LeftPanel), k.leftPanel);
        EXPECT_EQ(m_dlg->RoleWnd(MainRole::LeftPanel)->IsWindowVisible(), k.left);
        // The bars keep their places while hidden.
        EXPECT_EQ(RectOf(MainRole::TopBar), CRect(0, 0, 1000, 50));
        EXPECT_EQ(RectOf(MainRole::BottomBar), CRect(0, 740, 1000, 800));
        EXPECT_EQ(m_dlg->RoleWnd(MainRole::BottomBar)->IsWindowVisible(), k.bottom);
    }
}

TEST_F(MainWindow, ViewsReplaceTheGridAndGoBack)
{
    ASSERT_TRUE(OpenWindow());
    CWnd* grid = m_dlg->RoleWnd(MainRole::Grid);
    // No view built yet: the request is refused and the grid stays.
    EXPECT_EQ(m_dlg->SendMessage(WM_SHOW_ALARM_VIEW, 0, 0), -1);
    EXPECT_TRUE(grid->IsWindowVisible());

    CRecorder& alarm = Fill(MainRole::AlarmView);
    CRecorder& config = Fill(MainRole::ConfigView);
    EXPECT_EQ(m_dlg->SendMessage(WM_SHOW_ALARM_VIEW, 0, 0), 0);
    EXPECT_TRUE(alarm.IsWindowVisible());
    EXPECT_FALSE(grid->IsWindowVisible());
    EXPECT_EQ(m_dlg->SendMessage(WM_SHOW_CONFIG_VIEW, 0, 0), 0);
    EXPECT_FALSE(alarm.IsWindowVisible());
    EXPECT_TRUE(config.IsWindowVisible());
    // A back naming something that is not a view only shows the grid.
    m_dlg->SendMessage(WM_ALARM_VIEW_BACK, 12345, 0);
    EXPECT_TRUE(grid->IsWindowVisible());
    EXPECT_TRUE(config.IsWindowVisible());
    m_dlg->SendMessage(WM_CONFIG_VIEW_BACK, reinterpret_cast<WPARAM>(static_cast<CWnd*>(&config)), 0);
    EXPECT_FALSE(config.IsWindowVisible());

    // The parameter window for one camera: shown, told the camera.
    CRecorder& param = Fill(MainRole::DevParam);
    CFakeCamera* camera = AddCamera("CAMP", kOneChannel);
    EXPECT_EQ(Send(WM_DEV_PARAM, camera), 0);
    EXPECT_TRUE(param.IsWindowVisible());
    EXPECT_FALSE(grid->IsWindowVisible());
    ui::ProcessPending();
    ASSERT_EQ(param.Count(WM_DEVPARAM_SETDEV), 1u);
    EXPECT_EQ(param.m_got.back().w, reinterpret_cast<WPARAM>(camera));
    m_dlg->SendMessage(WM_DEVPARAM_VIEW_BACK, reinterpret_cast<WPARAM>(static_cast<CWnd*>(&param)), 0);
    EXPECT_TRUE(grid->IsWindowVisible());
    EXPECT_EQ(Send(WM_DEV_SDCARD, camera), -1) << "no memory-card view yet";
}

TEST_F(MainWindow, RelaysReachTheirRolesAsTabled)
{
    ASSERT_TRUE(OpenWindow());
    std::map<MainRole, CRecorder*> rec;
    for (MainRole r : {MainRole::DevParam, MainRole::ImagePanel, MainRole::SDView, MainRole::DevList,
                       MainRole::TopBar, MainRole::LeftPanel})
        rec[r] = &Fill(r);
    // Grid relays go to the real grid; only their arrival at the main window is ours.
    for (std::size_t i = 0; i < kRelayCount; ++i) {
        const RelayRow& row = kRelayTable[i];
        CRecorder& target = *rec[row.target];
        const UINT out = row.renamed ? row.renamed : row.message;
        const WPARAM w = 0x1000 + i;
        const LPARAM l = 0x2000 + static_cast<LPARAM>(i);
        const std::size_t before = target.Count(out);
        m_dlg->SendMessage(row.message, w, l);
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << row.message);
        // A sent relay has arrived when the window answers; a posted one only after the loop ran.
        EXPECT_EQ(target.Count(out) - before, row.how == RelayHow::Send ? 1u : 0u);
        ui::ProcessPending();
        ASSERT_EQ(target.Count(out) - before, 1u);
        const Received& got = target.m_got.back();
        EXPECT_EQ(got.w, w);
        EXPECT_EQ(got.l, row.renamed ? 0 : l);
    }
    // The colour replies reach both targets.
    for (UINT colour : {WM_PARAM_COLOR_RESP, WM_PARAM_CHNCOLOR_RESP}) {
        EXPECT_EQ(rec[MainRole::DevParam]->Count(colour), 2u);
        EXPECT_EQ(rec[MainRole::ImagePanel]->Count(colour), 2u);
    }
    // New alarms are sent to the top bar unchanged.
    m_dlg->SendMessage(WM_NEW_ALARMS, 7, 8);
    ASSERT_EQ(rec[MainRole::TopBar]->Count(WM_NEW_ALARMS), 1u);
    EXPECT_EQ(rec[MainRole::TopBar]->m_got.back().l, 8);

    // An empty role drops; the two messages without a handler do nothing.
    std::size_t all = 0;
    for (auto& [role, r] : rec)
        all += r->m_got.size();
    m_dlg->SetRole(MainRole::DevParam, nullptr);
    m_dlg->SetRole(MainRole::SDView, nullptr);
    m_dlg->SendMessage(WM_PARAM_ETH_RESP, 1, 2);
    m_dlg->SendMessage(WM_PARAM_SET_RESP, 1, 2);
    m_dlg->SendMessage(WM_SD_PLAY_EVENT, 1, 2);
    m_dlg->SendMessage(WM_SD_PLAYSPEED_RESP, 1, 2);
    m_dlg->SendMessage(WM_WAN_GETPARAM_FAILED, 1, 2);
    ui::ProcessPending();
    std::size_t after = 0;
    for (auto& [role, r] : rec)
        after += r->m_got.size();
    EXPECT_EQ(after, all);
}

TEST_F(MainWindow, RefusedRequestsAnswerTheirCodes)
{
    ASSERT_TRUE(OpenWindow());
    CFakeCamera* single = AddCamera("CAMS", kOneChannel);
    CFakeCamera* multi = AddCamera("CAMM", kFourChannel);
    multi->SetTreeItem(reinterpret_cast<HTREEITEM>(0x7770));
    const void* none = nullptr;
    const void* unknownItem = reinterpret_cast<const void*>(0x9999);
    struct Case {
        const char* name;
        UINT message;
        const void* w;
        LPARAM chn;
        LRESULT answer;
    } cases[] = {
        {"play, no camera", WM_DEV_PLAY_MAIN, none, 0, -1},
        {"play, negative channel", WM_DEV_PLAY_MAIN, single, -1, -1},
        {"sub play, negative channel", WM_DEV_PLAY_SUB, multi, -1, -4},
        {"stop, no camera", WM_DEV_STOP, none, 0, -1},
        {"stop, bad channel", WM_DEV_STOP, multi, -1, -2},
        {"stop play, bad channel", WM_DEV_STOP_PLAY, multi, -3, -2},
        {"stop record, bad channel", WM_DEV_STOP_RECORD, multi, -1, -2},
        {"record, no camera", WM_DEV_RECORD_MAIN, none, 0, -1},
        {"listen, no camera", WM_DEV_LISTEN, none, 0, -1},
        {"listen, bad channel", WM_DEV_LISTEN, multi, -1, -2},
        {"talk-back, bad channel", WM_DEV_SPEAK, single, -1, -2},
        {"double click, unknown item", WM_DEV_DBLCLICK, unknownItem, 0, -1},
        {"double click, device node of a four-channel camera", WM_DEV_DBLCLICK,
         reinterpret_cast<const void*>(0x7770), 0, -3},
        {"parameters, no camera", WM_DEV_PARAM, none, 0, -1},
        {"web, no camera", WM_DEV_OPEN_WEB, none, 0, -1},
        {"selection, unknown item", WM_DEVTREE_SELCHANGED, unknownItem, 0, -1},
        {"selection, device node of a four-channel camera", WM_DEVTREE_SELCHANGED,
         reinterpret_cast<const void*>(0x7770), 0, -2},
        {"stop all", WM_BOTTOM_STOPALL, none, 0, 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(Send(k.message, k.w, k.chn), k.answer) << k.name;
    EXPECT_EQ(m_log->Count("OnDblickOnDev  multicamera nChn=-1"), 1u);
    EXPECT_EQ(m_log->Count("GetAFreeScreen = 0 nChn = -1 Devid=CAMM"), 1u);
    EXPECT_EQ(Journal("CAMS play 0 s1"), 0u);
}

TEST_F(MainWindow, PlayRequestsFindScreens)
{
    ASSERT_TRUE(OpenWindow());
    CDlgVideoScreen* grid = m_dlg->m_pVideoScreen;
    ASSERT_EQ(grid->m_nScreenNum, 4);
    CFakeCamera* a = AddCamera("CAMA", kOneChannel);
    a->SetTreeItem(reinterpret_cast<HTREEITEM>(0x5550));

    // Double click plays on a free screen, again stops: a toggle.
    const void* itemA = reinterpret_cast<const void*>(0x5550);
    EXPECT_EQ(Send(WM_DEV_DBLCLICK, itemA), 0);
    EXPECT_EQ(Journal("CAMA play 0 s1"), 1u);
    EXPECT_EQ(grid->CountUsedScreens(), 1);
    EXPECT_EQ(Send(WM_DEV_DBLCLICK, itemA), 0);
    EXPECT_EQ(Journal("CAMA stopplay 0"), 1u);
    EXPECT_EQ(grid->CountUsedScreens(), 0);
    // Offline: nothing.
    a->SetOnline(0);
    EXPECT_EQ(Send(WM_DEV_DBLCLICK, itemA), 0);
    EXPECT_EQ(Journal("CAMA play 0 s1"), 1u);
    a->SetOnline(1);

    // Four channels fill 4 screens; a fifth play, posted as a menu does, grows the layout to 6.
    CFakeCamera* m = AddCamera("CAMM", kFourChannel);
    for (int c = 0; c < 4; ++c)
        m_dlg->PostMessage(WM_DEV_PLAY_SUB, reinterpret_cast<WPARAM>(m), c);
    ui::ProcessPending();
    EXPECT_EQ(grid->m_nScreenNum, 4);
    EXPECT_EQ(grid->CountUsedScreens(), 4);
    EXPECT_EQ(Journal("CAMM play 3 s0"), 1u);
    EXPECT_EQ(Send(WM_DEV_PLAY_MAIN, a, 0), 0);
    EXPECT_EQ(grid->m_nScreenNum, 6);

    // Without roll play the layout grows to 36 and no further.
    std::vector<CFakeCamera*> more;
    for (int i = 0; grid->CountUsedScreens() < 36; ++i) {
        CFakeCamera* c = AddCamera("CAMX" + std::to_string(i), kOneChannel);
        ASSERT_EQ(Send(WM_DEV_PLAY_MAIN, c, 0), 0);
    }
    EXPECT_EQ(grid->m_nScreenNum, 36);
    CFakeCamera* late = AddCamera("CAMLATE", kOneChannel);
    EXPECT_EQ(Send(WM_DEV_PLAY_MAIN, late, 0), -4);
    EXPECT_EQ(m_log->Count("GetAFreeScreen = 0 nChn = 0 Devid=CAMLATE"), 1u);

    // During roll play a play takes the first free pane of all 72, the layout stays.
    m_dlg->SendMessage(WM_BOTTOM_ROLLPLAY, 1, 0);
    ASSERT_TRUE(m_dlg->m_bRollPlay);
    EXPECT_EQ(Send(WM_DEV_PLAY_MAIN, late, 0), 0);
    EXPECT_EQ(grid->m_nScreenNum, 36);
    EXPECT_TRUE(grid->m_pScreens[36]->m_bUsed);
    EXPECT_EQ(grid->m_pScreens[36]->m_pCamera, late);
    for (int i = 0; grid->CountUsedScreens() < 72; ++i)
        ASSERT_EQ(Send(WM_DEV_PLAY_MAIN, AddCamera("CAMR" + std::to_string(i), kOneChannel), 0), 0);
    // With all 72 in use a play is refused with its line.
    CFakeCamera* last = AddCamera("CAMLAST", kOneChannel);
    EXPECT_EQ(Send(WM_DEV_PLAY_MAIN, last, 0), -4);
    EXPECT_EQ(m_log->Count("GetAFreeScreen = 0 nChn = 0 Devid=CAMLAST"), 1u);
    // Play all logs once and ends at the first single-channel camera without a screen.
    EXPECT_EQ(m_dlg->SendMessage(WM_BOTTOM_PLAYALL, 0, 0), 0);
    EXPECT_EQ(m_log->Count("OnBottomPlayall GetAShowedScreen = NULL Devid=CAMA"), 1u);
    EXPECT_EQ(m_log->Count("OnBottomPlayall GetAShowedScreen = NULL"), 1u);
    m_dlg->SendMessage(WM_BOTTOM_ROLLPLAY, 0, 0);
    EXPECT_FALSE(m_dlg->m_bRollPlay);
}

TEST_F(MainWindow, OneChannelHasTheSound)
{
    ASSERT_TRUE(OpenWindow());
    CRecorder& left = Fill(MainRole::LeftPanel);
    CFakeCamera* a = AddCamera("CAMA", kOneChannel);
    CFakeCamera* b = AddCamera("CAMB", kFourChannel);
    auto tail = [&](std::size_t from) {
        return std::vector<std::string>(m_journal.begin() + static_cast<long>(from), m_journal.end());
    };
    using Lines = std::vector<std::string>;

    // Listen on A, then on B: A's sound and talk-back end before B's opens.
    EXPECT_EQ(Send(WM_DEV_LISTEN, a, 0), 0);
    std::size_t mark = m_journal.size();
    EXPECT_EQ(Send(WM_DEV_LISTEN, b, 2), 0);
    EXPECT_EQ(tail(mark), (Lines{"CAMA stoplistenall -1", "CAMA stopspeakall -1", "CAMB listen 2"}));
    // The same request again switches it off (a four-channel camera: that channel).
    mark = m_journal.size();
    EXPECT_EQ(Send(WM_DEV_LISTEN, b, 2), 0);
    EXPECT_EQ(tail(mark), (Lines{"CAMB stoplisten 2"}));
    // Talk-back holds the same one channel.
    EXPECT_EQ(Send(WM_DEV_SPEAK, a, 0), 0);
    mark = m_journal.size();
    EXPECT_EQ(Send(WM_DEV_SPEAK, b, 1), 0);
    EXPECT_EQ(tail(mark), (Lines{"CAMA stoplistenall -1", "CAMA stopspeakall -1", "CAMB speak 1"}));
    EXPECT_EQ(Send(WM_DEV_SPEAK, b, 1), 0);

    // The bottom bar's listen follows the selection.
    EXPECT_EQ(m_dlg->SendMessage(WM_BOTTOM_LISTEN, 1, 0), -1) << "no pane selected";
    ASSERT_EQ(Send(WM_DEV_PLAY_MAIN, a, 0), 0);
    CDlgVideoScreen* grid = m_dlg->m_pVideoScreen;
    grid->m_pScreens[0]->m_bSelected = TRUE;
    mark = m_journal.size();
    EXPECT_EQ(m_dlg->SendMessage(WM_BOTTOM_LISTEN, 1, 0), 0);
    EXPECT_EQ(tail(mark), (Lines{"CAMA listen 0"}));
    mark = m_journal.size();
    m_dlg->PostMessage(WM_CHANNEL_SELECTED, reinterpret_cast<WPARAM>(b), 3);
    ui::ProcessPending();
    EXPECT_EQ(tail(mark), (Lines{"CAMA stoplistenall -1", "CAMA stopspeakall -1", "CAMB listen 3"}));
    ui::ProcessPending();
    ASSERT_EQ(left.Count(WM_CHANNEL_SELECTED), 1u);
    EXPECT_EQ(left.m_got.back().l, 3);
    // Selecting the channel that has the sound keeps it on.
    mark = m_journal.size();
    m_dlg->SendMessage(WM_CHANNEL_SELECTED, reinterpret_cast<WPARAM>(b), 3);
    EXPECT_EQ(tail(mark), Lines{});
    // A selected pane without a camera.
    grid->m_pScreens[0]->m_bSelected = FALSE;
    grid->m_pScreens[1]->m_bSelected = TRUE;
    EXPECT_EQ(m_dlg->SendMessage(WM_BOTTOM_LISTEN, 0, 0), -2);
    EXPECT_FALSE(m_dlg->m_bListenReq);
    // On a later roll-play page the pane shown is the one looked at.
    grid->m_pScreens[1]->m_bSelected = FALSE;
    grid->m_nFirstScreen = grid->m_nScreenNum;
    grid->PaneAt(0)->m_bSelected = TRUE;
    EXPECT_EQ(m_dlg->SendMessage(WM_BOTTOM_LISTEN, 1, 0), -2) << "the shown pane, which has no camera";
    grid->PaneAt(0)->m_bSelected = FALSE;
    grid->m_nFirstScreen = 0;
}

TEST_F(MainWindow, TreeSelectionBecomesAChannelSelection)
{
    ASSERT_TRUE(OpenWindow());
    CRecorder& left = Fill(MainRole::LeftPanel);
    CRecorder& sd = Fill(MainRole::SDView);
    CFakeCamera* camera = AddCamera("CAMT", kOneChannel);
    camera->SetTreeItem(reinterpret_cast<HTREEITEM>(0x6660));
    EXPECT_EQ(Send(WM_DEVTREE_SELCHANGED, reinterpret_cast<const void*>(0x6660)), 0);
    ui::ProcessPending();  // the selection to itself
    ui::ProcessPending();  // and on to the panel
    ASSERT_EQ(left.Count(WM_CHANNEL_SELECTED), 1u);
    EXPECT_EQ(left.m_got.back().w, reinterpret_cast<WPARAM>(camera));
    EXPECT_EQ(left.m_got.back().l, 0);
    EXPECT_EQ(sd.Count(WM_SDFILE_SETDEV), 1u);
}

TEST_F(MainWindow, NightlyTimePassOnTheTestClock)
{
    for (int checkTime : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "CHECKTIME " << checkTime);
        ui::CTestClock clock;
        SYSTEMTIME start{};
        start.wYear = 2020;
        start.wMonth = 1;
        start.wDay = 1;
        start.wHour = 2;
        start.wMinute = 1;
        clock.SetLocalTime(start);
        ui::SetClock(&clock);
        WriteConfig("[QMX_CONFIG]\nCHECKTIME=" + std::to_string(checkTime) + "\n");
        m_journal.clear();
        m_log->Clear();
        ASSERT_TRUE(OpenWindow());
        AddCamera("CAM1", kOneChannel);
        AddCamera("CAM2", kFourChannel);
        AddCamera("CAM3", kOneChannel)->SetOnline(0);
        auto tick = [&] {
            clock.Advance(kTimeSyncPeriodMs);
            ui::ProcessPending();
        };
        auto sets = [&] { return Journal("CAM1 timeset -1") + Journal("CAM2 timeset -1") + Journal("CAM3 timeset -1"); };
        for (int i = 0; i < 59; ++i)
            tick();
        // 03:00 after 59 minutes: not yet.
        EXPECT_EQ(sets(), 0u);
        tick();  // 03:01
        if (checkTime) {
            EXPECT_EQ(Journal("CAM1 timeset -1"), 1u);
            EXPECT_EQ(Journal("CAM2 timeset -1"), 1u);
            EXPECT_EQ(Journal("CAM3 timeset -1"), 0u);
            EXPECT_EQ(m_log->Count("设备内网校时服务 时间到 m_checktime=60"), 1u);
            EXPECT_EQ(m_log->Count("一共3台设备,校时了2台"), 1u);
        }
        // The rest of the night: nothing more.
        for (int i = 0; i < 24 * 60 - 61; ++i)
            tick();
        EXPECT_EQ(sets(), checkTime ? 2u : 0u);
        CloseWindow();
        ui::SetClock(nullptr);
    }
}

TEST_F(MainWindow, SettingsReadAndWrittenBack)
{
    // A count that is not a layout reads as 4, and the exit writes 4.
    WriteConfig("[SCREEN]\nTYPE=5\n");
    ASSERT_TRUE(OpenWindow());
    EXPECT_EQ(m_dlg->m_pVideoScreen->m_nScreenNum, 4);
    m_answer = IDYES;
    m_dlg->SendMessage(WM_COMMAND, IDCANCEL, 0);
    EXPECT_NE(Config().find("TYPE=4"), std::string::npos) << Config();
    CloseWindow();

    // Roll play starts before any camera, at an interval of at least 5 s.
    WriteConfig("[AUTOPLAY]\nENABLE=1\nROLL_PLAY=1\n[SWITCHPLAY]\nINTERVAL=3000\n");
    ASSERT_TRUE(OpenWindow());
    EXPECT_TRUE(m_dlg->m_bRollPlay);
    EXPECT_EQ(m_dlg->DevMap().GetCount(), 0);
    EXPECT_EQ(m_app->m_nSwitchPlayInterval.load(), 10000);
    m_app->SaveConfig();
    EXPECT_NE(Config().find("INTERVAL=10000"), std::string::npos);
    EXPECT_NE(Config().find("ROLL_PLAY=1"), std::string::npos);
    CloseWindow();

    // Discovery on a bad group: the box, and the window runs.
    WriteConfig("[QMX_MULTI]\nGIP=234.10.10\n");
    m_boxes.clear();
    ASSERT_TRUE(OpenWindow());
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, "Local monitor failed");
    EXPECT_EQ(m_boxes[0].caption, "error");
    EXPECT_EQ(m_log->Count("QMX_StartDescover(234.10.10, 13000)"), 1u);
    EXPECT_TRUE(m_dlg->IsWindowVisible());
    EXPECT_TRUE(CCallbackGate::IsOpen(m_dlg->m_hWnd));
}

TEST_F(MainWindow, WebPageOnlyForAnAddress)
{
    // A recording opener first on PATH.
    const std::string bin = m_dir + "/bin";
    fs::create_directories(bin);
    const std::string got = m_dir + "/opened.txt";
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> " << got << "\n";
    fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin + ":" + path).c_str(), 1);

    ASSERT_TRUE(OpenWindow());
    CFakeCamera* bad = AddCamera("CAMBAD", kOneChannel, "1.2.3.4;x");
    CFakeCamera* good = AddCamera("CAMWEB", kOneChannel, "127.0.0.2");
    EXPECT_EQ(Send(WM_DEV_OPEN_WEB, bad), 0);
    EXPECT_EQ(m_log->Count("Open Web fault！url=http://1.2.3.4;x/index.html"), 1u);
    EXPECT_EQ(Send(WM_DEV_OPEN_WEB, good), 0);
    EXPECT_TRUE(WaitFor([&] { return ReadText(got).find('\n') != std::string::npos; }, 20000));
    EXPECT_EQ(ReadText(got), "1|http://127.0.0.2/index.html\n");
    setenv("PATH", path.c_str(), 1);
}

TEST_F(MainWindow, ExitAsksFirst)
{
    ASSERT_TRUE(OpenWindow());
    AddCamera("CAM1", kOneChannel);
    AddCamera("CAM2", kFourChannel);
    m_answer = IDNO;
    m_dlg->SendMessage(WM_COMMAND, IDCANCEL, 0);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, "Quit?");
    EXPECT_EQ(m_boxes[0].caption, "exit");
    EXPECT_EQ(m_boxes[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_TRUE(m_dlg->IsWindowVisible());
    EXPECT_EQ(Journal("CAM1 stopall -1"), 0u);
    EXPECT_TRUE(CCallbackGate::IsOpen(m_dlg->m_hWnd));

    m_answer = IDYES;
    m_dlg->SendMessage(WM_COMMAND, IDCANCEL, 0);
    EXPECT_FALSE(m_dlg->IsWindowVisible());
    EXPECT_EQ(Journal("CAM1 stopall -1"), 1u);
    EXPECT_EQ(Journal("CAM2 stopall -1"), 1u);
    EXPECT_FALSE(CCallbackGate::IsOpen(m_dlg->m_hWnd));
    EXPECT_EQ(m_log->Count("Kavex_Multicast_Terminal()"), 1u);
    EXPECT_EQ(m_log->Count("QMX_StopDescover()"), 1u);
}

TEST(CallbackGate, ClosingWaitsForTheCallbackInside)
{
    const HWND wnd = reinterpret_cast<HWND>(0x4242);
    auto* dlg = reinterpret_cast<CZelvaroDlg*>(0x1234);
    EXPECT_FALSE(CCallbackGate::Enter(CCallbackGate::ContextOf(wnd))) << "not open yet";
    CCallbackGate::Open(wnd, dlg);
    std::atomic<bool> inside{false}, leave{false}, closed{false};
    std::thread callback([&] {
        CCallbackGate::Pass pass = CCallbackGate::Enter(CCallbackGate::ContextOf(wnd));
        EXPECT_EQ(pass.Get(), dlg);
        inside = true;
        while (!leave)
            std::this_thread::yield();
    });
    while (!inside)
        std::this_thread::yield();
    std::thread closer([&] {
        CCallbackGate::Close(wnd);
        closed = true;
    });
    // The gate shuts at once for newcomers, and the close waits for the one inside.
    while (CCallbackGate::IsOpen(wnd))
        std::this_thread::yield();
    EXPECT_FALSE(CCallbackGate::Enter(CCallbackGate::ContextOf(wnd)));
    EXPECT_FALSE(closed);
    leave = true;
    callback.join();
    closer.join();
    EXPECT_TRUE(closed);
    CCallbackGate::Close(wnd);  // again: nothing to do
}

// With no role filled beforehand the window makes the real bars, the left panel
// and its device-list panel, lent the device map: a camera the local library
// reports shows in the LAN tree, and a layout button of the bottom bar changes
// the grid and stays marked.
TEST_F(MainWindow, RealChildrenArePlacedShowCamerasAndFollowTheLayout)
{
    ASSERT_TRUE(OpenWindow());
    auto* top = dynamic_cast<CDlgTopMenu*>(m_dlg->RoleWnd(MainRole::TopBar));
    auto* left = dynamic_cast<CDlgLeftPanel*>(m_dlg->RoleWnd(MainRole::LeftPanel));
    auto* bottom = dynamic_cast<CDlgBottonMenu*>(m_dlg->RoleWnd(MainRole::BottomBar));
    ASSERT_NE(top, nullptr);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(bottom, nullptr);
    auto* list = dynamic_cast<CLANDevListDlg*>(m_dlg->RoleWnd(MainRole::DevList));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(static_cast<CWnd*>(list), left->m_pDevListDlg);
    EXPECT_EQ(list->m_pDevMap, &m_dlg->DevMap());
    EXPECT_EQ(list->m_treeLan.m_pDevMap, &m_dlg->DevMap());
    EXPECT_EQ(list->m_treeWan.m_pDevMap, &m_dlg->DevMap());
    EXPECT_EQ(list->m_treeWan.m_pGroupMap, &m_dlg->DevMap());

    ASSERT_TRUE(SizeClientTo1000By800());
    EXPECT_EQ(RectOf(MainRole::TopBar), CRect(0, 0, 1000, 50));
    EXPECT_EQ(RectOf(MainRole::BottomBar), CRect(0, 740, 1000, 800));
    EXPECT_EQ(RectOf(MainRole::LeftPanel), CRect(0, 50, 200, 740));
    for (MainRole role : {MainRole::TopBar, MainRole::LeftPanel, MainRole::BottomBar, MainRole::DevList})
        EXPECT_TRUE(m_dlg->RoleWnd(role)->IsWindowVisible()) << static_cast<int>(role);

    // The local library's report, on a thread of its own as the library calls.
    LanDevInfo info{};
    std::snprintf(info.devId, sizeof info.devId, "HOOKCAM1");
    std::snprintf(info.ip, sizeof info.ip, "127.0.0.2");
    std::snprintf(info.location, sizeof info.location, "hook camera");
    info.type = kOneChannel;
    info.videoPort = 10001;
    std::thread library([&] { CZelvaroDlg::OnLanDevOnline(&info, nullptr, CCallbackGate::ContextOf(m_dlg->m_hWnd)); });
    library.join();
    CCamera* camera = nullptr;
    HTREEITEM node = nullptr;
    CTreeLANDevList& tree = list->m_treeLan;
    WaitFor([&] {
        camera = m_dlg->DevMap().FindDevById("HOOKCAM1");
        for (HTREEITEM it = tree.GetChildItem(tree.GetRootItem()); it; it = tree.GetNextSiblingItem(it))
            if (tree.GetItemDevId(it) == "HOOKCAM1")
                node = it;
        return node != nullptr;
    }, 10000);
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(tree.IsWindowVisible());

    // The button of six panes, clicked in its middle.
    const int sixButton = IDC_RADIO_LAYOUT_1 + 2;
    CWnd* button = bottom->GetDlgItem(sixButton);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->IsWindowVisible());
    QTest::mouseClick(button->GetWidget(), Qt::LeftButton, {}, button->GetWidget()->rect().center());
    ui::ProcessPending();
    EXPECT_EQ(m_dlg->m_pVideoScreen->m_nScreenNum, 6);
    for (int i = 0; i < 8; ++i) {
        auto* radio = static_cast<CButton*>(bottom->GetDlgItem(IDC_RADIO_LAYOUT_1 + i));
        ASSERT_NE(radio, nullptr);
        EXPECT_EQ(radio->GetCheck(), i == 2 ? BST_CHECKED : BST_UNCHECKED) << i;
    }
    // A layout the grid itself takes (growing for a camera) marks its button too.
    m_dlg->m_pVideoScreen->SetLayout(9);
    ui::ProcessPending();
    EXPECT_EQ(static_cast<CButton*>(bottom->GetDlgItem(IDC_RADIO_LAYOUT_1 + 4))->GetCheck(), BST_CHECKED);
    EXPECT_EQ(static_cast<CButton*>(bottom->GetDlgItem(sixButton))->GetCheck(), BST_UNCHECKED);
}

// A role filled after the window made its child lets go of that child, and of
// the roles of the child's own panels.
TEST_F(MainWindow, RefillingARoleReleasesTheChildTheWindowMade)
{
    ASSERT_TRUE(OpenWindow());
    ASSERT_NE(m_dlg->RoleWnd(MainRole::DevList), nullptr);
    CRecorder& rec = Fill(MainRole::LeftPanel);
    EXPECT_EQ(m_dlg->RoleWnd(MainRole::LeftPanel), &rec);
    EXPECT_EQ(m_dlg->RoleWnd(MainRole::DevList), nullptr);
    EXPECT_EQ(m_dlg->RoleHandle(MainRole::DevList), nullptr);
}

} // namespace
