// The main window in account mode with the P2P peers on loopback: a play as the
// tree posts it, the login record, parameter replies, and the exit with the
// stream playing.
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "platform/local/qmx_local.h"
#include "ruviru/ruviru.h"
#include "tests/zelvaro/main/account_p2p_lab.h"

using namespace mainlab;

namespace {

TEST_F(AccountP2pLab, SubStreamPlayShowsPicturesAndTheLoginCarriesTheUser)
{
    ASSERT_TRUE(OpenAccount(kQuietConfig));
    ASSERT_TRUE(WaitStarted());
    ASSERT_NE(PlaySub(), nullptr) << Diagnose();
    const auto logins = ClientFrames("MSG_PUC_LOGIN_REQ");
    ASSERT_FALSE(logins.empty()) << Diagnose();
    for (const sim::SignalFrame& f : logins)
        EXPECT_NE(f.Text().find("<PUC_ID>demo</PUC_ID>"), std::string::npos) << f.Text();
}

// Gets through the signalling server: DEV0001's network group reaches the
// parameter role; a reply for DEV0099, which the signalling server knows and
// the account does not, finds no camera and tells the window (0x7721).
TEST_F(AccountP2pLab, ParameterRepliesThroughTheSignallingServer)
{
    ASSERT_TRUE(OpenAccount(kQuietConfig));
    ASSERT_TRUE(WaitStarted());
    CCamera* one = m_dlg->FindDevById(kOne);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->GetEthParam(), 1);
    CRecorder& param = Role(MainRole::DevParam);
    ASSERT_TRUE(PumpUntil([&] { return param.Count(WM_PARAM_ETH_RESP) == 1; }, kP2pMs)) << Diagnose();
    EXPECT_EQ(m_posts->Count(WM_WAN_GETPARAM_FAILED), 0u);

    ParamMask mask{};
    mask.flags[PARAM_ETH] = true;
    std::vector<char> text(102400);
    int length = static_cast<int>(text.size());
    ASSERT_EQ(QMX_Encode_GetParam("DEV0099", "SN0099", 0x10101, nullptr, mask, text.data(), &length), 1);
    ASSERT_EQ(KavexRuviru_GetConfig("DEV0099", text.data(), "127.0.0.2", 7100), 1);
    ASSERT_TRUE(PumpUntil([&] { return m_log->Count("OnWanGetParamResp did not find pNode !") == 1; }, kP2pMs))
        << Diagnose();
    // The window hears of the failed get: the handler posts before it logs.
    EXPECT_TRUE(PumpUntil([&] { return m_posts->Count(WM_WAN_GETPARAM_FAILED) == 1; }, 10000));
    ui::ProcessPending();
    EXPECT_EQ(m_posts->Count(WM_WAN_GETPARAM_FAILED), 1u);
    EXPECT_EQ(param.Count(WM_PARAM_ETH_RESP), 1u);
}

// The exit with DEV0001 playing over P2P and an alarm pass waiting on a reply
// the account server stalls: both threads end at once, the signalling server
// hears the logout, and once ExitInstance ran no thread of the session is left.
TEST_F(AccountP2pLab, ExitWithAP2pStreamPlayingAndAnAlarmPassWaitingLeavesNoThreadBehind)
{
    m_answer = IDYES;
    // A first session plays and ends: the video library's decode workers start at
    // the first picture and stay for the process.
    ASSERT_TRUE(OpenAccount(kQuietConfig));
    ASSERT_TRUE(WaitStarted());
    ASSERT_NE(PlaySub(), nullptr) << Diagnose();
    m_dlg->OnCancel();
    EndApplication();
    // The peers start afresh, so that none of their threads of the first session is still ending.
    RestartPeers();
    KavexVideoTest_Reset();
    m_log->Clear();
    // Before the start-up's load of Tirvane, which ExitInstance unloads.
    const std::set<std::string> before = ThreadIds();
    ASSERT_EQ(WANAPI_LoadDll(), 1);

    ASSERT_TRUE(OpenAccount(kQuietConfig));
    ASSERT_TRUE(WaitStarted());
    ASSERT_NE(PlaySub(), nullptr) << Diagnose();
    m_server->QueueMisbehaviour(sim::Misbehaviour::CutBody);
    m_app->m_nAlarmRefreshInterval = 1;
    m_app->m_bAlarmRemind = TRUE;
    ASSERT_TRUE(PumpUntil([&] { return m_log->Count("= WANAPI_GetDevAlarmList :") == 1; }, 30000));
    ASSERT_TRUE(ClientFrames("MSG_PUC_LOGOUT_REQ").empty());
    const auto begun = std::chrono::steady_clock::now();
    m_dlg->OnCancel();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
    EXPECT_EQ(m_log->Count("Exit WANThread!"), 1u);
    EXPECT_EQ(m_log->Count("Exit RefreshAlarmThread!"), 1u);
    // The pass was still waiting for its first camera's reply.
    EXPECT_EQ(Requests(kCmdAlarmList).size(), 1u);
    EXPECT_TRUE(m_signal.WaitFor([](const std::vector<sim::SignalFrame>& frames) {
        for (const sim::SignalFrame& f : frames)
            if (f.fromClient && f.Type() == "MSG_PUC_LOGOUT_REQ")
                return true;
        return false;
    }, 10000)) << Diagnose();
    EndApplication();
    EXPECT_TRUE(PumpUntil([&] { return ThreadIds() == before; }, 30000))
        << "new threads: " << NewThreads(before) << "; " << before.size() << " before, " << ThreadIds().size()
        << " now";
}

// A file list through the signalling server, as far as the camera's cache: 299
// entries are read (the cache keeps its 100), an announced 300 or more go on
// without entries, and either way the card view hears of the reply.
TEST_F(AccountP2pLab, FileListRepliesReachTheCameraAndTheCardView)
{
    ASSERT_TRUE(OpenAccount(kQuietConfig));
    ASSERT_TRUE(WaitStarted());
    CRecorder& sd = *Lend(MainRole::SDView);
    CCamera* one = m_dlg->FindDevById(kOne);
    ASSERT_NE(one, nullptr);
    const struct {
        int announced;
        std::uint32_t held;
        std::size_t tooMany; // "false!pParam->count=N" lines
    } cases[] = {{299, 100, 0}, {300, 0, 1}, {1, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.announced);
        AnswerFileList(c.announced);
        const std::size_t replies = sd.Count(WM_SD_FILELIST_RESP);
        ASSERT_EQ(one->SDGetFileList("/sd/2026", "2026-12-18 00:00:00", 60, 1, c.announced), 1);
        ASSERT_TRUE(PumpUntil([&] { return sd.Count(WM_SD_FILELIST_RESP) == replies + 1; }, kP2pMs)) << Diagnose();
        EXPECT_EQ(sd.m_got.back().w, reinterpret_cast<WPARAM>(one));
        EXPECT_EQ(m_log->Count("pParam->count=" + std::to_string(c.announced)), c.tooMany);
        SDFileList header{};
        SDListEntry entries[100] = {};
        one->CopySDFileList(&header, entries);
        EXPECT_STREQ(header.devId, kOne);
        EXPECT_EQ(header.count, c.held);
        if (c.held == 0) {
            EXPECT_EQ(header.entries, nullptr);
        } else {
            EXPECT_EQ(header.entries, entries);
            EXPECT_STREQ(entries[0].name, "rec_1000.avi");
            EXPECT_STREQ(entries[c.held - 1].name, ("rec_" + std::to_string(999 + c.held) + ".avi").c_str());
        }
    }
    EXPECT_EQ(m_log->Count("OnWanSDGetFlLstResp    QMX_Decode_SD false"), 0u);
}

// The device list asked every second while DEV0001 plays: the camera object and
// its play stay, and the pane goes on drawing new pictures.
TEST_F(AccountP2pLab, DeviceListRefreshesDuringAPlayLeaveItPlaying)
{
    ASSERT_TRUE(OpenAccount(kQuietConfig));
    ASSERT_TRUE(WaitStarted());
    CWndVideoPanel* pane = PlaySub();
    ASSERT_NE(pane, nullptr) << Diagnose();
    CCamera* one = m_dlg->FindDevById(kOne);
    const int playId = pane->m_nPlayId;
    const QImage before = PaneImage(pane);
    const std::size_t lists = DevListRequests();
    m_app->m_nWanRefresh = 1;
    ASSERT_TRUE(PumpUntil([&] { return DevListRequests() >= lists + 3; }, 30000));
    // The lists are applied on Tirvane's thread: the last one's trees message is the mark.
    const std::size_t maps = Role(MainRole::DevList).Count(WM_DEVLIST_MAPS);
    ASSERT_TRUE(PumpUntil([&] { return Role(MainRole::DevList).Count(WM_DEVLIST_MAPS) > maps; }, 30000));
    const std::int64_t drawn = JournalOf(playId).drawn;
    EXPECT_TRUE(PumpUntil([&] { return JournalOf(playId).drawn >= drawn + 10; }, kP2pMs)) << Diagnose();
    EXPECT_EQ(m_dlg->FindDevById(kOne), one);
    EXPECT_EQ(m_dlg->m_mapDev.GetCount(), 3);
    EXPECT_EQ(PaneOf(kOne, 0), pane);
    EXPECT_EQ(pane->m_nPlayId, playId);
    const QImage after = PaneImage(pane);
    EXPECT_TRUE(Varied(after));
    EXPECT_NE(after, before) << "the pane shows a later picture";
    m_app->m_nWanRefresh = 60;
}

} // namespace
