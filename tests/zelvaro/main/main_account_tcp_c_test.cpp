// Account mode with TCP_C forced: DEV0001 reports NAT type 4, with which (and
// the client's undetermined NAT) Ruviru would go through the forwarder, and its
// sub stream plays from the device's TCP video port because "ConnModeSet.Xml"
// says so. Every case of this program forces TCP_C.
#include <string>

#include "tests/zelvaro/main/forced_mode_lab.h"

using namespace mainlab;

namespace {

class TcpCForcedLab : public ForcedModeLab {
protected:
    TcpCForcedLab() : ForcedModeLab("TCP_C") {}
    void ShapeDevice(sim::SimDevice& d) override { d.netType = 4; }
};

TEST_F(TcpCForcedLab, SubStreamPlayShowsPicturesOverTheForcedMode)
{
    ASSERT_TRUE(OpenAccount(kQuietConfig));
    ASSERT_TRUE(WaitStarted());
    ASSERT_NE(PlaySub(), nullptr) << Diagnose() << "\n" << RuviruLog();
    // Ruviru names the forced mode and takes it for DEV0001's every decision.
    EXPECT_GE(RuviruLogCount("强制TCP_C"), 1u) << RuviruLog();
    EXPECT_GE(RuviruLogCount("PUA=DEV0001:0 NAT=4 "), 1u) << RuviruLog();
    EXPECT_EQ(RuviruLogCount("ConnectMode = "), RuviruLogCount("ConnectMode = 3(TCP_C)")) << RuviruLog();
    // The pictures came from the device's TCP video port, none through the relay.
    bool tcpC = false;
    for (const std::string& m : m_signal.MediaLog())
        tcpC |= m == "DEV0001 TCP_C";
    EXPECT_TRUE(tcpC) << Diagnose();
    std::uint64_t frames = 0;
    ASSERT_TRUE(m_signal.MediaSent(kOne, &frames, nullptr));
    EXPECT_GT(frames, 0u);
    EXPECT_EQ(m_relay.SentFrames(), 0u);
}

} // namespace
