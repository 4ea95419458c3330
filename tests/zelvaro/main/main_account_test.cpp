// The main window in account mode against the simulated account server: the
// cameras, groups and states of the set-up, the device-list refresh, the alarm
// pass into the database, the notify routing and the exit with a reply cut off.
#include <algorithm>
#include <chrono>
#include <set>
#include <cstdio>
#include <thread>

#include "ruviru/ruviru.h"
#include "tests/zelvaro/main/account_lab.h"
#include "zelvaro/camera/mul_camera.h"
#include "zelvaro/main/account_messages.h"

using namespace mainlab;

namespace {
constexpr char kQuietConfig[] = "[ALARM_REMIND]\nENABLE=0\n";
} // namespace

TEST_F(AccountLab, SetUpMakesTheCamerasGroupsAndStates)
{
    ASSERT_TRUE(OpenAccount(kQuietConfig));
    ASSERT_TRUE(WaitStarted());
    EXPECT_NE(dynamic_cast<CMulCamera*>(m_dlg->FindDevById("DEV0002")), nullptr);
    EXPECT_EQ(dynamic_cast<CMulCamera*>(m_dlg->FindDevById("DEV0001")), nullptr);
    ASSERT_NE(m_dlg->FindDevById("DEV0003"), nullptr);
    EXPECT_EQ(m_dlg->FindDevById("DEV0001")->GetClientId(), "demo");
    EXPECT_EQ(m_dlg->FindDevById("DEV0001")->GetOnline(), 1);
    // Offline in the state list: set offline, never asked in detail.
    EXPECT_EQ(m_dlg->FindDevById("DEV0002")->GetOnline(), 0);
    const auto details = Requests(kCmdDevState);
    ASSERT_EQ(details.size(), 1u);
    EXPECT_NE(details[0].body.find("DEV0001"), std::string::npos);
    EXPECT_EQ(Requests(kCmdDevsState).size(), 1u);

    CRecorder& list = Role(MainRole::DevList);
    ASSERT_TRUE(PumpUntil([&] { return list.Count(WM_GROUP_LIST) == 1 && list.Count(WM_DEVLIST_MAPS) == 1; }));
    for (const Received& r : list.m_got) {
        if (r.message == WM_GROUP_LIST) {
            EXPECT_EQ(r.w, reinterpret_cast<WPARAM>(&m_dlg->m_mapDev));
        }
        if (r.message == WM_DEVLIST_MAPS) {
            EXPECT_EQ(r.w, reinterpret_cast<WPARAM>(&m_dlg->m_mapDev));
            EXPECT_EQ(r.l, reinterpret_cast<LPARAM>(&m_dlg->m_mapDev));
        }
    }
    CDevMap& map = m_dlg->m_mapDev;
    std::lock_guard hold(map.Lock());
    ASSERT_EQ(map.GroupSnapshot().size(), 2u);
    ASSERT_TRUE(map.FindGroup("demo::1") && map.FindGroup("demo::2"));
    EXPECT_STREQ(map.FindGroup("demo::1")->szName, "Home");
    EXPECT_EQ(map.FindGroup("demo::2")->nId, 2);
    EXPECT_STREQ(map.FindGroup("demo::2")->szName, "Garage");
}

TEST_F(AccountLab, RecordsWithoutIdAndOverLongIdsMakeNoExtraCameras)
{
    const std::string longId(80, 'L');
    m_server->SetBody(kCmdDevList, "<DevsInfo>"
                                   "<DevInfo><DevId></DevId><DevSn>SN9</DevSn><Type>1002</Type></DevInfo>"
                                   "<DevInfo><DevId>" + longId + "</DevId><DevSn>SNL</DevSn><Type>1002</Type>"
                                   "<Serlist>p2p@127.0.0.2:7100,</Serlist></DevInfo>"
                                   "</DevsInfo>");
    ASSERT_TRUE(OpenAccount("[QMX_WAN]\nREFRESH=1\n[ALARM_REMIND]\nENABLE=0\n"));
    // Two refreshes after the first list: the long id is found again each time.
    ASSERT_TRUE(PumpUntil([&] { return Requests(kCmdDevList).size() >= 3 && Requests(kCmdDevsState).size() >= 3; },
                          20000));
    EXPECT_EQ(m_dlg->m_mapDev.GetCount(), 1);
    EXPECT_NE(m_dlg->FindDevById(longId.c_str()), nullptr);
}

TEST_F(AccountLab, RefreshZeroIsTheDefaultAndADroppedDeviceStays)
{
    ASSERT_TRUE(OpenAccount("[QMX_WAN]\nREFRESH=0\n[ALARM_REMIND]\nENABLE=0\n"));
    ASSERT_TRUE(WaitStarted());
    // REFRESH 0 would ask without pause; as 60 s nothing follows the set-up's request.
    PumpUntil([] { return false; }, 5000);
    EXPECT_EQ(Requests(kCmdDevList).size(), 1u);

    // A shorter period takes effect at once; DEV0003 leaves the account.
    m_server->SetBody(kCmdDevList,
                      "<DevsInfo><DevInfo><DevId>DEV0001</DevId><DevSn>SN0001</DevSn><Locat>Porch</Locat>"
                      "<Type>1002</Type><Serlist>p2p@127.0.0.2:7100,tran@127.0.0.3:7200,</Serlist></DevInfo>"
                      "</DevsInfo>");
    m_app->m_nWanRefresh = 1;
    ASSERT_TRUE(PumpUntil([&] { return m_dlg->FindDevById("DEV0001")->GetLocation() == "Porch"; }));
    EXPECT_EQ(m_dlg->m_mapDev.GetCount(), 3);
    EXPECT_NE(m_dlg->FindDevById("DEV0003"), nullptr);
}

TEST_F(AccountLab, AlarmPassesStoreEachAlarmOnceAndAskFromTheNewest)
{
    CheckAlarmPasses(1);
}

TEST_F(AccountLab, ASilentServerEndsThePassAfterTheWait)
{
    m_alarmWaitMs = 1500;
    ASSERT_TRUE(OpenAccount(kQuietConfig));
    ASSERT_TRUE(WaitStarted());
    m_server->QueueMisbehaviour(sim::Misbehaviour::Silence);
    m_app->m_nAlarmRefreshInterval = 1;
    m_app->m_bAlarmRemind = TRUE;
    ASSERT_TRUE(PumpUntil([&] { return Requests(kCmdAlarmList).size() >= 2; }, 30000));
    const auto asked = Requests(kCmdAlarmList);
    // The unanswered DEV0001 ended the pass: the next pass starts with it again.
    EXPECT_NE(asked[0].body.find("DEV0001"), std::string::npos);
    EXPECT_NE(asked[1].body.find("DEV0001"), std::string::npos) << asked[1].body;
}

TEST_F(AccountLab, NotifiesRouteToTheCamerasAndBoxesShowOnTheGuiThread)
{
    ASSERT_TRUE(OpenAccount(kQuietConfig));
    ASSERT_TRUE(WaitStarted());
    std::vector<std::thread::id> boxThreads;
    std::vector<std::string> boxTexts;
    SetMessageBoxHook([&](const MessageBoxCall& c) {
        boxThreads.push_back(std::this_thread::get_id());
        boxTexts.push_back(c.text);
        return IDOK;
    });
    void* context = m_dlg->m_hWnd;
    auto fromLibrary = [&](const char* text, int code, int success) {
        std::thread([=] { CZelvaroDlg::OnWanCommNotify(text, code, success, context); }).join();
    };
    // A successful channel notice shows nothing; a failed one (only the low byte counts) shows 10052 once.
    fromLibrary("DEV0001:0", Notify_SD_DownChannel, 1);
    ui::ProcessPending();
    EXPECT_TRUE(boxTexts.empty());
    fromLibrary("DEV0001:0", Notify_SD_DownChannel, 0x100);
    ASSERT_TRUE(PumpUntil([&] { return !boxTexts.empty(); }, 5000));
    ui::ProcessPending();
    ASSERT_EQ(boxTexts.size(), 1u);
    EXPECT_EQ(boxTexts[0], m_app->GetText(10052));
    EXPECT_EQ(boxThreads[0], std::this_thread::get_id());

    // A set answered with an error is a failure, though notified as a success.
    fromLibrary("<QMX_PUA_ID>DEV0001</QMX_PUA_ID><ErrorCode>5</ErrorCode>", Device_Set, 1);
    CRecorder& param = Role(MainRole::DevParam);
    ASSERT_TRUE(PumpUntil([&] { return param.Count(WM_PARAM_SET_RESP) == 1; }, 5000));
    for (const Received& r : param.m_got)
        if (r.message == WM_PARAM_SET_RESP) {
            EXPECT_EQ(r.l, 1);
        }
    // An added device asks for the list again; a failed add shows 10075, also on the GUI thread.
    std::thread([=] { CZelvaroDlg::OnAddDeviceResult(reinterpret_cast<void*>(1), context); }).join();
    ASSERT_TRUE(PumpUntil([&] { return Requests(kCmdDevList).size() == 2; }, 10000));
    std::thread([=] { CZelvaroDlg::OnAddDeviceResult(nullptr, context); }).join();
    ASSERT_TRUE(PumpUntil([&] { return boxTexts.size() == 2; }, 5000));
    EXPECT_EQ(boxTexts[1], m_app->GetText(10075));
    EXPECT_EQ(boxThreads[1], std::this_thread::get_id());
    // Codes without a row, and notifies after the exit closed the gate, do nothing.
    fromLibrary("x", Device_Play, 1);
    m_log->Clear();
    CloseWindow();
    CZelvaroDlg::OnWanCommNotify("DEV0001:0", Notify_SD_DownChannel, 0, context);
    EXPECT_EQ(m_log->Count("OnWanCommNotify"), 0u);
    SetMessageBoxHook({});
}

TEST_F(AccountLab, ExitWithAReplyCutOffEndsTheThreadsAndTheLateFailureFindsNoWindow)
{
    ASSERT_TRUE(OpenAccount(kQuietConfig));
    ASSERT_TRUE(WaitStarted());
    // The alarm request's reply stalls in its body across the exit.
    m_server->QueueMisbehaviour(sim::Misbehaviour::CutBody);
    m_app->m_nAlarmRefreshInterval = 1;
    m_app->m_bAlarmRemind = TRUE;
    ASSERT_TRUE(PumpUntil([&] { return Requests(kCmdAlarmList).size() == 1; }, 30000));
    m_answer = IDYES;
    const auto begun = std::chrono::steady_clock::now();
    m_dlg->OnCancel();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
    EXPECT_EQ(m_log->Count("Exit WANThread!"), 1u);
    EXPECT_EQ(m_log->Count("Exit RefreshAlarmThread!"), 1u);
    EXPECT_EQ(m_dlg->m_hWanThread, nullptr);
    EXPECT_EQ(m_dlg->m_hAlarmThread, nullptr);
    EXPECT_EQ(m_dlg->m_hAlarmEvent, nullptr);
    CloseWindow();
    // The unload drops the stalled reply: its failure callback meets a closed gate.
    WANAPI_UnLoadDll();
}

TEST_F(AccountLab, ExitWithTheServerGoneLeavesNoThreadBehind)
{
    const std::set<std::string> before = ThreadIds();
    ASSERT_TRUE(OpenAccount("[QMX_WAN]\nREFRESH=1\n[ALARM_REMIND]\nENABLE=1\nREFRESH_INTERVAL=1\n"));
    ASSERT_TRUE(WaitStarted());
    // Refreshes and an alarm pass go on against a server that is no longer there.
    m_server->Stop();
    PumpUntil([] { return false; }, 2500);
    m_answer = IDYES;
    m_dlg->OnCancel();
    EXPECT_EQ(m_log->Count("Exit WANThread!"), 1u);
    EXPECT_EQ(m_log->Count("Exit RefreshAlarmThread!"), 1u);
    CloseWindow();
    // The server's own threads ended with it: nothing beyond the threads before the start is left.
    EXPECT_TRUE(PumpUntil([&] { return NewThreads(before).empty(); }, 30000)) << NewThreads(before);
}
