// Device media channels end to end on loopback: the simulated device and relay
// server stream frames that must reach the P2P play pool's sink byte-identical
// and in order, in each forced connection mode; faults close the channel and
// notify; talk reaches the device and the relay byte-exact.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "sim/media/device_media.h"
#include "tests/ruviru/p2p/media_channel_fixture.h"
#include "tests/ruviru/p2p/scripted_peer.h"

using p2ptest::WaitUntil;
using namespace mediatest;

// The device has to listen first, since its port is known only then and goes into the record. The
// decision follows, and the channel is opened in the decided mode.
TEST_F(MediaChannel, ForcedTcpClientModeDeliversFramesInOrder)
{
    sim::DeviceMedia device;
    sim::MediaScript script;
    script.frames = MakeFrames(40);
    // Exactly kMaxVideoFrame bytes, the upper edge of what is accepted;
    // OversizeFrameClosesTheChannel covers one byte more.
    script.frames.push_back(MakeFrames(1, kMaxVideoFrame)[0]); // the largest frame is taken
    device.SetScript(script);
    ASSERT_TRUE(device.ListenTcp());
    Force("TCP_C");
    CPuaNode* node = Device(script.deviceId, 0, device.TcpPort());
    ASSERT_EQ(stack.DecideConnectMode(node), CONN_TCP_C);
    ASSERT_TRUE(stack.OpenVideoChannel(stack, *node));
    ASSERT_TRUE(device.WaitFor([&] { return device.Answered(); }, 10000));
    ASSERT_TRUE(SinkHas(script.frames));
    // The wait above counts frames only. This comparison is what proves their order and content,
    // and that no extra frame came between them.
    EXPECT_EQ(sink.Frames(), script.frames);
    EXPECT_TRUE(notes.Has(key + " 3 1"));
    EXPECT_EQ(node->Live().type.load(), CHN_TCP_CLIENT);
}

// The roles are turned round: the stack opens its side first and the device dials in. The record's
// TCP port of 1 is a filler, as the stack does not connect to the device here.
TEST_F(MediaChannel, ForcedTcpServerModeTakesTheDevicesConnection)
{
    Force("TCP_S");
    sim::MediaScript script;
    script.frames = MakeFrames(30);
    CPuaNode* node = Device(script.deviceId, 0, 1);
    ASSERT_EQ(stack.DecideConnectMode(node), CONN_TCP_S);
    ASSERT_TRUE(stack.OpenVideoChannel(stack, *node));
    sim::DeviceMedia device;
    device.SetScript(script);
    // The device dials the TCP port that the stack itself reports in its NAT record, so the test
    // needs no fixed port number.
    ASSERT_TRUE(device.ConnectTcp("127.0.0.1", stack.ClientNat().lvps_tcp));
    ASSERT_TRUE(device.WaitFor([&] { return device.Answered(); }, 10000));
    ASSERT_TRUE(SinkHas(script.frames));
    EXPECT_EQ(sink.Frames(), script.frames);
    EXPECT_EQ(node->Live().type.load(), CHN_TCP_ACCEPTED);
}

// No Device() call is made, so the id in the connection has no record to be matched with.
TEST_F(MediaChannel, AcceptedConnectionForAnotherDeviceOrUnknownIdIsNotBound)
{
    sim::MediaScript script;
    script.deviceId = "NOBODY";
    sim::DeviceMedia device;
    device.SetScript(script);
    ASSERT_TRUE(device.ConnectTcp("127.0.0.1", stack.ClientNat().lvps_tcp));
    EXPECT_TRUE(p2ptest::LogRecorder::Get().Has("Lookup pNode false puaid=NOBODY") ||
                WaitUntil([] { return p2ptest::LogRecorder::Get().Has("Lookup pNode false puaid=NOBODY"); }, 15000));
    // Checked after the lookup has been logged. Earlier, a missing answer could just mean that the
    // connection had not been handled yet.
    EXPECT_FALSE(device.Answered());
}

TEST_F(MediaChannel, ForcedRelayModeDeliversFramesAndTakesTalk)
{
    Force("FWD");
    sim::MediaScript script;
    script.frames = MakeFrames(30);
    sim::DeviceMedia relay;
    relay.SetScript(script);
    ASSERT_TRUE(relay.ListenRelay());
    CPuaNode* node = Device(script.deviceId, 0, 1);
    // The relay's address goes into a record that the stack already holds, so it is written under
    // the map lock, as in Device(), and before the decision and the request that need it.
    stack.LockMap();
    std::snprintf(node->szFwdHost, sizeof node->szFwdHost, "127.0.0.1");
    node->nFwdPort = relay.TcpPort();
    stack.UnlockMap();
    ASSERT_EQ(stack.DecideConnectMode(node), CONN_FWD);
    ASSERT_TRUE(stack.SendGetPuaVideo(node));
    ASSERT_TRUE(SinkHas(script.frames));
    EXPECT_EQ(sink.Frames(), script.frames);
    // The request must carry both the message type and the device's id, by which the relay is told
    // whose stream is wanted.
    EXPECT_NE(relay.Request().find("<MessageType>MSG_PUC_START_SUBSTREAM_REQ</MessageType>"), std::string::npos);
    EXPECT_NE(relay.Request().find("<PUA_ID>" + script.deviceId + "</PUA_ID>"), std::string::npos);
    EXPECT_TRUE(WaitUntil([&] { return notes.Has(key + " 3 1"); }));

    // A talk buffer is 3 bytes, then 24 bytes, then the sound, here 187 bytes in all. Bytes 11 to
    // 14 give the sound's size with the low byte first: 160, 0, 0, 0.
    std::vector<std::uint8_t> talk(3 + 24 + 160, 0x21);
    talk[11] = 160;
    talk[12] = talk[13] = talk[14] = 0;
    ASSERT_TRUE(stack.Speak(key.c_str(), talk.data(), static_cast<int>(talk.size())));
    // The relay does not get the caller's bytes as they are but a frame built from them, so the
    // expected text comes from the same builder. It is searched for within everything received,
    // because the request came over the connection too.
    const std::vector<std::uint8_t> want = BuildFwdAudioFrame(talk.data(), static_cast<int>(talk.size()));
    const std::string wantText(want.begin(), want.end());
    EXPECT_TRUE(relay.WaitFor([&] { return relay.Received().find(wantText) != std::string::npos; }, 10000));
    stack.CloseVideoChannel(stack, *node);
    EXPECT_EQ(node->Live().type.load(), CHN_NONE);
}

// Calls ConnectForwardServer directly, with no mode decision before it. The call itself still
// returns true: the relay's refusal comes later, as a notification with success 0.
TEST_F(MediaChannel, RelayErrorCodeNotifiesFailure)
{
    sim::MediaScript script;
    script.relayErrorCode = 17;
    sim::DeviceMedia relay;
    relay.SetScript(script);
    ASSERT_TRUE(relay.ListenRelay());
    CPuaNode* node = Device(script.deviceId, 0, 1);
    stack.LockMap();
    std::snprintf(node->szFwdHost, sizeof node->szFwdHost, "127.0.0.1");
    node->nFwdPort = relay.TcpPort();
    stack.UnlockMap();
    ASSERT_TRUE(stack.ConnectForwardServer(node));
    EXPECT_TRUE(WaitUntil([&] { return notes.Has(key + " 3 0"); }));
    // Looked at once the failure has arrived, so a success reported on the way to it would be
    // caught. The reported flag must likewise still be 0.
    EXPECT_FALSE(notes.Has(key + " 3 1"));
    EXPECT_EQ(node->Live().reported.load(), 0);
}

// The script announces a length one above the limit. The channel must end on the length alone,
// with a failure note, instead of waiting for such a frame.
TEST_F(MediaChannel, OversizeFrameClosesTheChannel)
{
    sim::DeviceMedia device;
    sim::MediaScript script;
    script.rawLength = kMaxVideoFrame + 1;
    device.SetScript(script);
    ASSERT_TRUE(device.ListenTcp());
    CPuaNode* node = Device(script.deviceId, 0, device.TcpPort());
    ASSERT_TRUE(stack.OpenTcpVideoChannel("127.0.0.1", device.TcpPort(), key.c_str()));
    ASSERT_TRUE(WaitUntil([&] { return notes.Has(key + " 3 0"); }));
    // Waited for separately, so that the test does not depend on whether the note or the change of
    // type comes first.
    EXPECT_TRUE(WaitUntil([&] { return node->Live().type.load() == CHN_NONE; }));
}

// Time is moved by the clock offset, so silences of many seconds pass without being waited for.
// The three frames are taken first, which shows that the channel works before it falls silent.
TEST_F(MediaChannel, SilentChannelTimesOutAndKeepAlivesFlow)
{
    sim::DeviceMedia device;
    sim::MediaScript script;
    script.frames = MakeFrames(3);
    device.SetScript(script);
    ASSERT_TRUE(device.ListenTcp());
    CPuaNode* node = Device(script.deviceId, 0, device.TcpPort());
    ASSERT_TRUE(stack.OpenTcpVideoChannel("127.0.0.1", device.TcpPort(), key.c_str()));
    ASSERT_TRUE(SinkHas(script.frames));
    // Eleven seconds on: a keep-alive is due, the channel is not yet silent too long.
    g_clockOffset = 11;
    EXPECT_TRUE(device.WaitFor([&] { return device.KeepAlives() >= 1; }, 10000));
    EXPECT_EQ(node->Live().type.load(), CHN_TCP_CLIENT);
    // This is 14 seconds beyond the previous step and 25 beyond the real time. No frame has come
    // since the first three, so the channel now counts as silent for too long and is closed with a
    // failure note.
    g_clockOffset = 25;
    EXPECT_TRUE(WaitUntil([&] { return notes.Has(key + " 3 0"); }));
    EXPECT_TRUE(p2ptest::LogRecorder::Get().Has("Video Channel Timeout"));
    EXPECT_EQ(node->Live().type.load(), CHN_NONE);
}

TEST_F(MediaChannel, TalkReachesTheDeviceUnchanged)
{
    sim::DeviceMedia device;
    sim::MediaScript script;
    script.frames = MakeFrames(2);
    device.SetScript(script);
    ASSERT_TRUE(device.ListenTcp());
    Device(script.deviceId, 0, device.TcpPort());
    ASSERT_TRUE(stack.OpenTcpVideoChannel("127.0.0.1", device.TcpPort(), key.c_str()));
    ASSERT_TRUE(device.WaitFor([&] { return device.Answered(); }, 10000));
    // The device having answered does not mean that the stack has processed the answer, so the
    // test waits for the stack's own flag before it speaks.
    ASSERT_TRUE(WaitUntil([&] { return stack.FindPua(key.c_str())->Live().reported.load() == 1; }));
    std::string talk(3 + 24 + 100, '\x5A');
    // The size of the sound, 100, low byte first, in a buffer of 127 bytes.
    talk[11] = 100;
    talk[12] = talk[13] = talk[14] = 0;
    ASSERT_TRUE(stack.Speak(key.c_str(), reinterpret_cast<const std::uint8_t*>(talk.data()),
                            static_cast<int>(talk.size())));
    // The whole buffer has to turn up, its first 3 bytes included: a direct channel sends it
    // unwrapped, unlike the relay, which gets a rebuilt frame.
    EXPECT_TRUE(device.WaitFor([&] { return device.Received().find(talk) != std::string::npos; }, 10000));
}

// Two senders offer the same stream and differ in address alone. The device's address is accepted
// even from an unexpected port, while the other address is refused.
TEST_F(MediaChannel, UdpServerModeBindsTheKnownAddressOnly)
{
    // A 30-character id on channel 1 keys its RTP by the bounded id.
    sim::MediaScript script;
    script.deviceId = std::string(30, 'U');
    script.channel = 1;
    script.frames = MakeFrames(20);
    const int clientPort = LocalPort(stack.UdpSocket());
    ASSERT_GT(clientPort, 0);

    // Same id, channel and frames as the real device, and started before it, so neither the
    // stream's key nor being first can win the binding.
    sim::DeviceMedia foreign;
    foreign.SetScript(script);
    ASSERT_TRUE(foreign.StartUdp("127.0.0.2", 0, "127.0.0.1", clientPort));
    sim::DeviceMedia device;
    device.SetScript(script);
    ASSERT_TRUE(device.StartUdp("127.0.0.1", 0, "127.0.0.1", clientPort));
    // The record knows another port of the device's address: a new port is taken.
    CPuaNode* node = Device(script.deviceId, 1, 1, device.UdpPort() == 65535 ? 1 : device.UdpPort() + 1);
    Force("UDP_S");
    ASSERT_EQ(stack.DecideConnectMode(node), CONN_UDP_S);
    ASSERT_TRUE(stack.DoOpenPuaVideo(key.c_str()));
    ASSERT_TRUE(device.WaitFor([&] { return device.Answered(); }, 15000));
    stack.LockMap();
    // The record was made with the port one above the real one, or 1 when the real one is 65535
    // and has no next. By now the stack must have replaced it with the port the device really
    // sends from.
    EXPECT_EQ(node->nVUdpPort, device.UdpPort());
    stack.UnlockMap();
    ASSERT_TRUE(SinkHas(script.frames)) << sink.Frames().size() << " frames played, pid " << getpid();
    EXPECT_EQ(sink.Frames(), script.frames);
    // Asked after the real device's frames have played, by which time the foreign sender has had
    // the whole exchange in which to be answered.
    EXPECT_FALSE(foreign.Answered());
    EXPECT_TRUE(p2ptest::LogRecorder::Get().Has("not the device's address"));
    stack.CloseVideoChannel(stack, *node);
}

// Closes channels in mid-stream, again and again on the same record, and then looks for threads,
// descriptors or queued frames that stayed behind.
TEST_F(MediaChannel, TwentyChannelsOpenedAndClosedWhileFramesFlowLeaveNothingBehind)
{
    sim::MediaScript script;
    script.frames = MakeFrames(400);
    // With 400 frames at 1 ms apart a run lasts about 0.4 seconds or more, so a close made soon
    // after the first frame falls while others are still coming.
    script.frameGapMs = 1;
    CPuaNode* node = Device(script.deviceId, 0, 1);
    // Both counts are taken with the stack open but before the first simulated device, so they
    // hold the stack's own threads and sockets and none of a channel's.
    const int threadsBefore = p2ptest::ThreadCount();
    const int fdsBefore = p2ptest::DescriptorCount();
    for (int i = 0; i < 20; ++i) {
        sim::DeviceMedia device;
        device.SetScript(script);
        ASSERT_TRUE(device.ListenTcp());
        stack.LockMap();
        // The record is reused, but each round's device listens on a port of its own.
        node->nVTcpPort = static_cast<std::uint16_t>(device.TcpPort());
        stack.UnlockMap();
        // The sink is never emptied, so a round is known to play by its count rising above what
        // earlier rounds left.
        const std::size_t played = sink.Frames().size();
        ASSERT_TRUE(stack.OpenTcpVideoChannel("127.0.0.1", device.TcpPort(), key.c_str()));
        ASSERT_TRUE(device.WaitFor([&] { return device.Answered(); }, 10000));
        ASSERT_TRUE(WaitUntil([&] { return sink.Frames().size() > played; }, 20000));
        stack.CloseVideoChannel(stack, *node);
        EXPECT_EQ(node->Live().type.load(), CHN_NONE);
        device.Stop();
    }
    // Closing a channel does not have to wait for frames already handed to the play pool, so the
    // queue and the two counts are given time to fall. Falling below the starting counts is fine
    // too.
    EXPECT_TRUE(WaitUntil([&] { return node->Live().ring.m_inPlayList.load() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return p2ptest::ThreadCount() <= threadsBefore; }));
    EXPECT_TRUE(WaitUntil([&] { return p2ptest::DescriptorCount() <= fdsBefore; }));
    // How many frames each round plays depends on timing, so no exact list can be expected. Each
    // frame is compared whole with the script's frames, which finds torn or mixed ones; order and
    // number are not looked at.
    const std::vector<std::string> got = sink.Frames();
    // What played is a prefix of each run, frame by frame intact.
    for (const std::string& f : got)
        EXPECT_NE(std::find(script.frames.begin(), script.frames.end(), f), script.frames.end());
}

// A device that stops reading must not make Speak fail. The stack sets talkPause on the channel
// and goes on returning true.
TEST_F(MediaChannel, TalkOnAFullSocketPausesForASecondAndReportsSuccess)
{
    sim::DeviceMedia device;
    sim::MediaScript script;
    script.frames = MakeFrames(1);
    device.SetScript(script);
    ASSERT_TRUE(device.ListenTcp());
    CPuaNode* node = Device(script.deviceId, 0, device.TcpPort());
    ASSERT_TRUE(stack.OpenTcpVideoChannel("127.0.0.1", device.TcpPort(), key.c_str()));
    ASSERT_TRUE(WaitUntil([&] { return node->Live().reported.load() == 1; }));
    std::vector<std::uint8_t> talk(3 + 24 + 2000, 0x11);
    // 2000 is 0x07D0, so byte 11 gets 0xD0 and byte 12 gets 0x07.
    talk[11] = 2000 & 0xFF;
    talk[12] = 2000 >> 8;
    // The device stops reading: the socket fills up.
    device.SetReading(false);
    int sent = 0;
    bool paused = false;
    // The size of the socket buffers is up to the system, so the loop runs until the pause shows.
    // The bound of 100000 buffers of 2027 bytes, about 200 MB, ends it if the pause never comes.
    for (int i = 0; i < 100000 && !paused; ++i) {
        ASSERT_TRUE(stack.Speak(key.c_str(), talk.data(), static_cast<int>(talk.size())));
        ++sent;
        paused = node->Live().talkPause.load();
    }
    ASSERT_TRUE(paused) << sent;
    // One more call during the pause: it too has to report success.
    EXPECT_TRUE(stack.Speak(key.c_str(), talk.data(), static_cast<int>(talk.size())));
    EXPECT_FALSE(p2ptest::LogRecorder::Get().Has("Speak return false"));
}

namespace {
// The status texts the stack puts on the device's screen.
class StatusRecorder : public IP2PHandover {
public:
    // This and the next three calls do nothing and return false; with this object as the handover,
    // just the status texts are of interest.
    bool OnVideoPorts(CP2PClientStack&, CPuaNode&) override { return false; }
    bool OpenVideoChannel(CP2PClientStack&, CPuaNode&) override { return false; }
    bool CloseVideoChannel(CP2PClientStack&, CPuaNode&) override { return false; }
    bool OnMemoryCardReply(CP2PClientStack&, int, const char*) override { return false; }
    void ShowStatus(CP2PClientStack&, CPuaNode&, const char* text) override
    {
        // Texts can come from a stack thread while the test polls Has(), so both sides take the
        // lock.
        std::lock_guard<std::mutex> hold(m);
        texts.emplace_back(text);
    }
    bool Has(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(m);
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    std::mutex m;
    std::vector<std::string> texts;
};

// Builds on the open stack of MediaChannel and adds one device bound over UDP. A test can then
// move the clock or send packets of its own while no frame has been played yet.
class UdpChannel : public MediaChannel {
protected:
    // A device bound over UDP whose frames wait until the test lets them go.
    void Bind(sim::DeviceMedia& device, const sim::MediaScript& script)
    {
        clientPort = LocalPort(stack.UdpSocket());
        ASSERT_GT(clientPort, 0);
        device.SetScript(script);
        // Set before the device starts, so that no frame can slip out ahead of the test.
        device.HoldFrames(true);
        ASSERT_TRUE(device.StartUdp("127.0.0.1", 0, "127.0.0.1", clientPort));
        node = Device(script.deviceId, script.channel, 1, device.UdpPort());
        Force("UDP_S");
        ASSERT_EQ(stack.DecideConnectMode(node), CONN_UDP_S);
        ASSERT_TRUE(stack.DoOpenPuaVideo(key.c_str()));
        ASSERT_TRUE(device.WaitFor([&] { return device.Answered(); }, 15000));
        // Bind returns with the channel reported as open. From here a change of the clock acts on
        // a running play and not on its opening.
        ASSERT_TRUE(WaitUntil([&] { return node->Live().reported.load() == 1; }));
    }
    void TearDown() override
    {
        // The status member belongs to this class and is destroyed before the base's stack. The
        // handover goes back to the stack first, so closing does not call into the recorder.
        stack.SetHandover(&stack);
        MediaChannel::TearDown();
        g_clockFrozenAt = 0;
    }
    int clientPort = 0;
    CPuaNode* node = nullptr;
    StatusRecorder status;
};
} // namespace

// The bound channel must take RTP from the exact address and port of the device. A matching stream
// key is not enough.
TEST_F(UdpChannel, RtpFromAnotherAddressOrAnotherPortOfTheDeviceIsNotPlayed)
{
    sim::MediaScript script;
    script.deviceId = "UDPDEV01";
    script.frames = MakeFrames(30);
    sim::DeviceMedia device;
    // An ASSERT inside Bind leaves just Bind; this wrapper makes the test stop too, rather than go
    // on with a device that is not bound.
    ASSERT_NO_FATAL_FAILURE(Bind(device, script));
    // The device's own stream key, from elsewhere, ahead of the device's frames.
    for (int i = 0; i < 10; ++i) {
        // A well-formed frame with a tail that no frame in the script has, so it would be seen in
        // the sink if it were played.
        const std::string frame = MakeFrames(1)[0] + "foreign" + std::to_string(i);
        // The two senders use separate runs of sequence numbers: for i = 3 they are 503 and 603.
        // Neither packet can be dropped as a repeat of the other.
        const auto seq = static_cast<std::uint16_t>(500 + i);
        const std::string other = peertest::RtpPacket(script.deviceId, 0, seq, frame);
        const std::string otherPort = peertest::RtpPacket(script.deviceId, 0, static_cast<std::uint16_t>(seq + 100), frame);
        ASSERT_TRUE(peertest::SendDatagram("127.0.0.2", 0, clientPort, other));
        ASSERT_TRUE(peertest::SendDatagram("127.0.0.1", 0, clientPort, otherPort));
    }
    // Released after all 20 foreign packets have been sent, so those reach the stack's socket
    // first.
    device.HoldFrames(false);
    ASSERT_TRUE(SinkHas(script.frames));
    // Demands the exact list, so a single foreign frame would fail it, even one that had helped
    // the count above to be reached.
    EXPECT_EQ(sink.Frames(), script.frames);
    stack.CloseVideoChannel(stack, *node);
}

// Walks one play through its stages by the clock offset: a warning at 30 seconds, the switch after
// 60, and the text's removal once frames have come.
TEST_F(UdpChannel, NoPlayableFrameForSixtySecondsSwitchesToTheRelayAndAPlayedStreamClearsTheStatus)
{
    // Installed before the channel is opened, so that no text of this play is missed.
    stack.SetHandover(&status);
    // The texts name the seconds since play started: the clock stands still.
    g_clockFrozenAt = static_cast<std::int64_t>(std::time(nullptr));
    sim::MediaScript script;
    script.deviceId = "UDPDEV02";
    script.frames = MakeFrames(5);
    sim::DeviceMedia device;
    ASSERT_NO_FATAL_FAILURE(Bind(device, script));
    // The frozen clock now stands exactly 30 seconds on, and the text has to name 30. A running
    // clock could have reached 31 before the stack looked.
    g_clockOffset = 30;
    EXPECT_TRUE(WaitUntil([&] { return status.Has("30秒内没有可解码的数据"); }));
    // At 30 seconds there is a warning but no switch yet.
    EXPECT_FALSE(notes.Has(key + " 11 0"));
    // One second past the limit of 60, so the switch is due.
    g_clockOffset = 61;
    EXPECT_TRUE(WaitUntil([&] { return notes.Has(key + " 11 0"); }));
    EXPECT_TRUE(status.Has("UDP模式播放超时改转发！"));
    EXPECT_TRUE(p2ptest::LogRecorder::Get().Has("设备" + key + "在60秒内没收到可播放的帧！改转发。"));
    // Frames after all: the text goes 2 s after it was shown.
    device.HoldFrames(false);
    ASSERT_TRUE(SinkHas(script.frames));
    // The clock still stands at 61, the second at which the text was shown, so frames alone must
    // not remove it yet.
    EXPECT_FALSE(status.Has(""));
    // 61 + 2: the text has now been up for its 2 seconds.
    g_clockOffset = 63;
    EXPECT_TRUE(WaitUntil([&] { return status.Has(""); }));
    {
        // The list is walked directly here, so the recorder's lock is taken by hand. The count
        // must be 1: the stack keeps looking at the clock after 61 and must not show the text
        // again.
        std::lock_guard<std::mutex> hold(status.m);
        EXPECT_EQ(std::count(status.texts.begin(), status.texts.end(), "UDP模式播放超时改转发！"), 1);
    }
    {
        // The same for the notification: one switch to the relay gives one note, however often the
        // timeout is looked at.
        std::lock_guard<std::mutex> hold(notes.m);
        EXPECT_EQ(std::count(notes.all.begin(), notes.all.end(), key + " 11 0"), 1);
    }
    stack.CloseVideoChannel(stack, *node);
}
