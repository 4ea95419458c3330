// The main window in account mode with the P2P peers on loopback: a play as the
// tree posts it, the login record, parameter replies, and the exit with the
// stream playing.
#include <chrono>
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
// the account does not, finds no camera.
TEST_F(AccountP2pLab, ParameterRepliesThroughTheSignallingServer)
{
    ASSERT_TRUE(OpenAccount(kQuietConfig));
    ASSERT_TRUE(WaitStarted());
    CCamera* one = m_dlg->FindDevById(kOne);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->GetEthParam(), 1);
    CRecorder& param = Role(MainRole::DevParam);
    ASSERT_TRUE(PumpUntil([&] { return param.Count(WM_PARAM_ETH_RESP) == 1; }, kP2pMs)) << Diagnose();

    ParamMask mask{};
    mask.flags[PARAM_ETH] = true;
    std::vector<char> text(102400);
    int length = static_cast<int>(text.size());
    ASSERT_EQ(QMX_Encode_GetParam("DEV0099", "SN0099", 0x10101, nullptr, mask, text.data(), &length), 1);
    ASSERT_EQ(KavexRuviru_GetConfig("DEV0099", text.data(), "127.0.0.2", 7100), 1);
    ASSERT_TRUE(PumpUntil([&] { return m_log->Count("OnWanGetParamResp did not find pNode !") == 1; }, kP2pMs))
        << Diagnose();
    ui::ProcessPending();
    EXPECT_EQ(param.Count(WM_PARAM_ETH_RESP), 1u);
}

TEST_F(AccountP2pLab, ExitWithAP2pStreamPlayingEndsTheThreadsAndLogsOut)
{
    ASSERT_TRUE(OpenAccount(kQuietConfig));
    ASSERT_TRUE(WaitStarted());
    ASSERT_NE(PlaySub(), nullptr) << Diagnose();
    ASSERT_TRUE(ClientFrames("MSG_PUC_LOGOUT_REQ").empty());
    m_answer = IDYES;
    const auto begun = std::chrono::steady_clock::now();
    m_dlg->OnCancel();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
    EXPECT_EQ(m_log->Count("Exit WANThread!"), 1u);
    EXPECT_EQ(m_log->Count("Exit RefreshAlarmThread!"), 1u);
    EXPECT_TRUE(m_signal.WaitFor([](const std::vector<sim::SignalFrame>& frames) {
        for (const sim::SignalFrame& f : frames)
            if (f.fromClient && f.Type() == "MSG_PUC_LOGOUT_REQ")
                return true;
        return false;
    }, 10000)) << Diagnose();
}

} // namespace
