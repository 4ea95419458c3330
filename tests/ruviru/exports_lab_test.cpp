// Plays through the exports across the NAT pairings of the namespace lab, the
// mode left to the stack's own decision: Peldor classifies the client's NAT
// against the lab's STUN server (and finds its UPnP router, where there is one),
// the device reports its NAT type, and the media goes through the routers'
// nftables NAT (UDP after hole punching, TCP either way, or the relay). Each
// pairing: the log names the mode, 240 frames reach the video library
// byte-identical, nothing came through the relay unless the mode is FWD, and
// the logout reaches the signalling server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "ruviru/ruviru.h"
#include "sim/signal_server.h"
#include "tests/ruviru/p2p/lab_play.h"
#include "tests/ruviru/p2p/p2p_test_util.h"

namespace p2ptest {
// The test's name says the pairing; this keeps its CTest name free of addresses.
void PrintTo(const LabPairing& p, std::ostream* os)
{
    *os << p.client << "/" << p.device;
}
} // namespace p2ptest

using p2ptest::LabPairing;
using p2ptest::LabPlay;
using p2ptest::WaitUntil;

namespace {

constexpr int kFrames = 240;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The kind of media session the device's side started (sim::SignalServer::MediaLog).
std::string DeviceSession(const std::string& mode)
{
    if (mode == "UDP_S" || mode == "UDP_C")
        return " UDP ";
    if (mode == "TCP_S")
        return " TCP_S ";
    return " TCP_C";
}

class ExportsLab : public ::testing::TestWithParam<LabPairing> {};

TEST_P(ExportsLab, TheDecidedModePlaysEveryFrameAndTheLogoutReachesTheServer)
{
    const LabPairing& c = GetParam();
    const std::string missing = lab::NatPairLab::Missing(c.client, c.device);
    if (!missing.empty())
        GTEST_SKIP() << missing;
    LabPlay play(c, "rl" + std::to_string(getpid()), kFrames);
    ASSERT_EQ(play.Up(), "");
    p2ptest::LogRecorder& log = p2ptest::FreshLog();
    ASSERT_EQ(play.Init(), "") << log.Text();
    const std::string key = play.DeviceKey();
    const int screen = play.Play(true);
    ASSERT_GE(screen, 0);

    EXPECT_TRUE(WaitUntil([&] { return play.Notes().Has(key + " 3 1"); }, 60000)) << play.Notes().Text();
    EXPECT_TRUE(log.Has(play.ModeLogText())) << "no \"" << play.ModeLogText() << "\" in the log:\n" << log.Text();
    std::string want;
    for (const std::string& f : play.Frames())
        want += f;
    EXPECT_TRUE(WaitUntil([&] { return play.BytesIn(screen) >= want.size(); }, 60000))
        << play.BytesIn(screen) << " of " << want.size() << " bytes";
    const bool relayUsed = play.RelayAnswered();
    const std::vector<std::string> sessions = play.Server().MediaLog();
    play.Stop(screen); // closes the dump
    const std::string got = ReadFile(play.DumpPath()).substr(0, want.size());
    std::size_t differ = 0;
    while (differ < got.size() && got[differ] == want[differ])
        ++differ;
    EXPECT_TRUE(got == want) << "the frames at the video library differ from byte " << differ << " of "
                             << want.size();
    if (std::string(c.mode) == "FWD") {
        EXPECT_TRUE(relayUsed);
    } else {
        EXPECT_FALSE(relayUsed) << "the frames came through the relay";
        const std::string session = std::string(LabPlay::kDeviceId) + DeviceSession(c.mode);
        EXPECT_TRUE(!sessions.empty() && sessions.back().rfind(session, 0) == 0)
            << "the device's last media session: " << (sessions.empty() ? "none" : sessions.back());
    }

    EXPECT_EQ(KavexRuviru_LogoutServer(), 0);
    EXPECT_TRUE(play.Server().WaitFor(
        [](const std::vector<sim::SignalFrame>& frames) {
            for (const sim::SignalFrame& f : frames)
                if (f.fromClient && f.Type() == "MSG_PUC_LOGOUT_REQ")
                    return true;
            return false;
        },
        20000))
        << "the signalling server's record holds no logout request";
}

INSTANTIATE_TEST_SUITE_P(Pairings, ExportsLab, ::testing::ValuesIn(p2ptest::LabPairings()),
                         [](const ::testing::TestParamInfo<LabPairing>& i) { return std::string(i.param.name); });

} // namespace
