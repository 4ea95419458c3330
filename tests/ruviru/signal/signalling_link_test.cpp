// The client's signalling connection against the simulated server on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/win/sync.h"
#include "ruviru/p2p/p2p_client_stack.h"
#include "ruviru/signal/p2p_server.h"
#include "ruviru/signal/signal_requests.h"
#include "signalling_test_util.h"
#include "sim/signal_server.h"

namespace {

using sigtest::Framed;
using sigtest::NotifyCall;

using sigtest::kLogin;
using sigtest::kLogout;
// The golden requests are compared byte for byte, line breaks included. This one has a space
// before "?>" and no break after QMX_HEADER, unlike the three below, so the texts can't be built
// from one shared head.
const char kCnt[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER><MessageType>"
    "MSG_TCP_CNT_REQ</MessageType></QMX_HEADER>\r\n<PUA_ID>DEV1</PUA_ID>\r\n<EXTEND><CHN>0</CHN></EXTEND></Message>\r\n";
// A request for the device travels as a complete inner Message inside P2P_MSGS of an outer
// MSG_TCP_P2P_REQ. PUC-7 is the id SetUp gives the simulator, so these bytes match only when the
// client uses the id it got from the server.
const char kGetPua[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>"
    "MSG_TCP_P2P_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUA_ID>DEV1</PUA_ID>\r\n<P2P_MSGS>\r\n<Message Version=\"1.0.0\">"
    "\r\n<QMX_HEADER>\r\n<MessageType>MSG_PUC_GETPUA_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUC_ID>PUC-7</PUC_ID>\r\n"
    "<PUA_ID>DEV1</PUA_ID>\r\n<CHN>0</CHN>\r\n</Message>\r\n</P2P_MSGS>\r\n</Message>\r\n";
// The play chain sends this on its own once the device information has arrived. It carries no
// PUC_ID, unlike the requests before and after it.
const char kVPort[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>"
    "MSG_TCP_P2P_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUA_ID>DEV1</PUA_ID>\r\n<P2P_MSGS>\r\n<Message Version=\"1.0.0\">"
    "\r\n<QMX_HEADER>\r\n<MessageType>MSG_P2P_GET_VPORT_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUA_ID>DEV1</PUA_ID>\r\n"
    "<CHN>0</CHN>\r\n</Message>\r\n</P2P_MSGS>\r\n</Message>\r\n";
// STREAM is 1 because the test passes 1 as the last argument of SendStopVideoReq.
const char kStop[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>"
    "MSG_TCP_P2P_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUA_ID>DEV1</PUA_ID>\r\n<P2P_MSGS>\r\n<Message Version=\"1.0.0\">"
    "\r\n<QMX_HEADER>\r\n<MessageType>MSG_P2P_STOP_VIDEO_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUC_ID>PUC-7</PUC_ID>\r\n"
    "<CHN>0</CHN>\r\n<STREAM>1</STREAM>\r\n</Message>\r\n</P2P_MSGS>\r\n</Message>\r\n";

// Text for SendXmlToDevice, already wrapped for the server. The tests set their faults under the
// inner type, MSG_PUA_GET_PARAM_REQ, not under the outer one that all wrapped requests share.
std::string WrappedParamReq()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n"
           "<MessageType>MSG_TCP_P2P_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUA_ID>DEV1</PUA_ID>\r\n<P2P_MSGS>\r\n"
           "<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>MSG_PUA_GET_PARAM_REQ</MessageType>\r\n"
           "</QMX_HEADER>\r\n<PUA_ID>DEV1</PUA_ID>\r\n</Message>\r\n</P2P_MSGS>\r\n</Message>\r\n";
}

// Polls every 5 ms on the test's own thread, so the condition must only read state that may be
// read while the receive thread or the worker runs. Only the sleeps count towards ms: 5000 means
// up to 1000 sleeps, and a slow condition stretches the real wait.
bool WaitUntil(const std::function<bool()>& done, int ms = 5000)
{
    for (int waited = 0; waited < ms; waited += 5) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more look after the last sleep, so a change during it still counts. With ms at 0 this is
    // the only check.
    return done();
}

// Each test starts with a running simulator that knows DEV1 and a server entry that is not
// connected yet. Connecting is left to the tests, because many must set a fault or a shorter
// timeout before the login.
class Link : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port; sim.Port() then tells which one.
        ASSERT_TRUE(sim.Start("127.0.0.1", 0));
        sim.SetPucId("PUC-7");
        sim::SimDevice d;
        d.id = "DEV1";
        sim.AddDevice(d);
        // Time stands still until a test moves sigtest::g_clock, so heartbeat checks need no real
        // waiting.
        settings.clock = &sigtest::TestClock;
        settings.loginRecvTimeoutMs = 2000;
        settings.recvTimeoutMs = 5000;
        stack.SetSignalSettings(settings);
        stack.SetHandover(&handover);
        rec.Attach(stack);
        server = stack.GetP2PServer("127.0.0.1", sim.Port());
        ASSERT_NE(server, nullptr);
    }
    // Covers the socket, the login exchange and the start of the receive thread. A false result
    // can therefore mean no listener, a refusal, or a bad or late reply; the tests tell these
    // apart by the notifications.
    bool Connect() { return server->conn.Connect("127.0.0.1", sim.Port(), "alice", server, &stack); }
    // The frames the client sent, as bytes.
    std::vector<std::string> ClientFrames()
    {
        // Keeps the order in which the simulator recorded the frames and includes heartbeats,
        // which appear as three zero bytes.
        std::vector<std::string> out;
        for (const sim::SignalFrame& f : sim.Frames())
            if (f.fromClient)
                out.push_back(f.bytes);
        return out;
    }
    size_t ClientFrameCount() { return ClientFrames().size(); }
    // n is the total since the simulator started, not the number of new frames, so callers pass an
    // earlier count plus one. The wait is needed because a send can return before the simulator
    // has read the frame.
    bool WaitClientFrames(size_t n)
    {
        return sim.WaitFor(
            [n](const std::vector<sim::SignalFrame>& fs) {
                size_t c = 0;
                for (const auto& f : fs)
                    c += f.fromClient;
                return c >= n;
            },
            5000);
    }

    // The stack goes first, so that no receive thread outlives the recorder and the fake.
    sim::SignalServer sim;
    P2pSignalSettings settings;
    sigtest::NotifyRecorder rec;
    sigtest::FakeHandover handover;
    CP2PClientStack stack;
    // Obtained from the stack and not deleted here; it must not be used once the stack is gone.
    To_P2P_Server* server = nullptr;
};

// Runs one whole session and compares all its frames at the end. Waiting for the outcome of each
// request before sending the next keeps their order fixed.
TEST_F(Link, LoginRequestsHeartbeatLogoutGoldenBytes)
{
    ASSERT_TRUE(Connect());
    EXPECT_TRUE(server->conn.IsLogined());
    EXPECT_EQ(server->PucId(), "PUC-7");
    EXPECT_EQ(rec.WaitCode(Server_Login), (NotifyCall{"PUC-7", Server_Login, 1}));

    EXPECT_TRUE(SendTcpCntReq(server, "DEV1:0"));
    EXPECT_EQ(rec.WaitCode(Device_Connect), (NotifyCall{"DEV1:0", Device_Connect, 1}));
    ASSERT_NE(stack.FindPua("DEV1:0"), nullptr);

    // Device information, then the play chain asks for the video ports by itself.
    EXPECT_TRUE(SendGetPuaReq(server, "DEV1:0"));
    EXPECT_TRUE(handover.WaitCall("OnVideoPorts DEV1:0"));
    // The receive thread can update device records, so the fields are read under the map lock,
    // through the lookup meant for a caller that already holds it.
    stack.LockMap();
    EXPECT_EQ(stack.FindPuaLocked("DEV1:0")->nVTcpPort, 3000);
    EXPECT_EQ(stack.FindPuaLocked("DEV1:0")->puaInfo.stream[2], 2);
    stack.UnlockMap();

    EXPECT_TRUE(SendStopVideoReq(server, "DEV1:0", 1));
    EXPECT_EQ(rec.WaitCode(Device_Stop), (NotifyCall{"DEV1:0", Device_Stop, 1}));

    // Heartbeat: not after 51 s of quiet, once after 52 s.
    const size_t before = ClientFrameCount();
    // Set relative to the last send, so the time taken by the requests above has no effect on the
    // result.
    sigtest::g_clock = server->conn.LastSendTime() + 51;
    EXPECT_TRUE(SendHeart000(&server->conn));
    EXPECT_EQ(ClientFrameCount(), before);
    sigtest::g_clock = server->conn.LastSendTime() + 52;
    EXPECT_TRUE(SendHeart000(&server->conn));
    ASSERT_TRUE(WaitClientFrames(before + 1));
    // The heartbeat itself moves the last send time up to the current clock, so the quiet time for
    // the next call is 0 s.
    EXPECT_EQ(server->conn.LastSendTime(), sigtest::g_clock.load());
    EXPECT_TRUE(SendHeart000(&server->conn)); // just sent: nothing goes out
    // The server answers the heartbeat with one; the link stays up.
    ASSERT_TRUE(sim.WaitFor([](const auto& fs) { return !fs.back().fromClient && fs.back().IsHeartbeat(); }, 5000));
    EXPECT_TRUE(server->conn.IsLogined());

    EXPECT_TRUE(PUCLogout(&stack));
    EXPECT_FALSE(server->conn.IsLogined());
    EXPECT_EQ(rec.WaitCode(Server_Logout), (NotifyCall{"PUC-7", Server_Logout, 1}));

    // The heartbeat is a header with no body. It is built by count because a literal of zero bytes
    // would convert to an empty string. It stands here once although SendHeart000 was called three
    // times.
    const std::vector<std::string> want = {Framed(kLogin), Framed(kCnt),    Framed(kGetPua), Framed(kVPort),
                                           Framed(kStop),  std::string(3, '\0'), Framed(kLogout)};
    EXPECT_EQ(ClientFrames(), want);
}

// An empty frame is a normal heartbeat later on, but in place of the login reply it fails the
// login. Nothing is notified, since no reply text was received.
TEST_F(Link, ZeroLengthFrameDuringLoginLeavesTheLinkDown)
{
    sim::SignalFault f;
    f.zeroFrame = true;
    sim.SetFault("MSG_PUC_LOGIN_REQ", f);
    EXPECT_FALSE(Connect());
    EXPECT_FALSE(server->conn.IsLogined());
    EXPECT_EQ(server->conn.Wait(0), -1); // no receive thread was started
    EXPECT_TRUE(rec.Calls().empty());
}

TEST_F(Link, RefusedLoginLeavesTheLinkDown)
{
    sim.SetLoginError(7);
    EXPECT_FALSE(Connect());
    EXPECT_FALSE(server->conn.IsLogined());
    EXPECT_EQ(server->conn.Wait(0), -1);
    // Unlike an empty or late reply, a refusal is a complete answer, so it is notified, with
    // success 0.
    EXPECT_EQ(rec.Calls(), (std::vector<NotifyCall>{{"PUC-7", Server_Login, 0}}));
}

TEST_F(Link, NoServerListening)
{
    // Read while the simulator still runs, then used to connect to a port where nobody listens any
    // more.
    const int port = sim.Port();
    sim.Stop();
    EXPECT_FALSE(server->conn.Connect("127.0.0.1", port, "alice", server, &stack));
    EXPECT_FALSE(server->conn.IsLogined());
}

TEST_F(Link, LargeFramesGrowTheBuffer)
{
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(SendTcpCntReq(server, "DEV1:0"));
    ASSERT_EQ(rec.WaitCode(Device_Connect).success, 1);
    // The buffer must hold the text, its NUL and one spare byte, and it grows by doubling. 8190 +
    // 2 = 8192 just fits; 8191 + 2 = 8193 needs 16384; 65535, the largest 16-bit length, needs
    // 65537 and so 131072. The cases share one connection, so they run from small to large.
    const struct {
        int size;
        int buffer;
    } cases[] = {{8190, 8192}, {8191, 16384}, {65535, 131072}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Drops the previous case's notification, which WaitCode could otherwise take for this
        // one.
        rec.Clear();
        sim::SignalFault f;
        f.frameSize = c.size;
        sim.SetFault("MSG_PUA_GET_PARAM_REQ", f);
        ASSERT_TRUE(SendXmlToDevice(WrappedParamReq().c_str(), "DEV1:0", &stack));
        NotifyCall got = rec.WaitCode(Device_Get);
        EXPECT_EQ(got.text.size(), static_cast<size_t>(c.size));
        EXPECT_EQ(server->conn.RecvBufSize(), c.buffer);
    }
    EXPECT_TRUE(server->conn.IsLogined());
}

// The record for DEV1:0 comes from the reply to SendTcpCntReq, which is left out here, so being
// logged in is not enough to send.
TEST_F(Link, SendXmlToDeviceNeedsARecord)
{
    ASSERT_TRUE(Connect());
    EXPECT_FALSE(SendXmlToDevice(WrappedParamReq().c_str(), "DEV1:0", &stack));
    EXPECT_FALSE(SendXmlToDevice(nullptr, "DEV1:0", &stack));
}

TEST_F(Link, FrameCutShortEndsTheLinkAtTheReceiveTimeout)
{
    settings.recvTimeoutMs = 300;
    // The connection already exists from SetUp, so the shorter timeout is handed to it directly,
    // before the login.
    server->conn.SetSettings(settings);
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(SendTcpCntReq(server, "DEV1:0"));
    ASSERT_EQ(rec.WaitCode(Device_Connect).success, 1);
    sim::SignalFault f;
    f.cutShort = true;
    sim.SetFault("MSG_PUA_GET_PARAM_REQ", f);
    // The device connect was notified above; clearing it lets the last check see only what the cut
    // frame causes.
    rec.Clear();
    ASSERT_TRUE(SendXmlToDevice(WrappedParamReq().c_str(), "DEV1:0", &stack));
    EXPECT_TRUE(WaitUntil([&] { return !server->conn.IsLogined(); }));
    EXPECT_TRUE(rec.Calls().empty()); // the piece is never dispatched
}

TEST_F(Link, PeerClosingMidFrameEndsTheLink)
{
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(SendTcpCntReq(server, "DEV1:0"));
    ASSERT_EQ(rec.WaitCode(Device_Connect).success, 1);
    sim::SignalFault f;
    f.closeMidFrame = true;
    // The longest possible frame, so the close comes while much of the body is still due.
    f.frameSize = 65535;
    sim.SetFault("MSG_PUA_GET_PARAM_REQ", f);
    rec.Clear();
    ASSERT_TRUE(SendXmlToDevice(WrappedParamReq().c_str(), "DEV1:0", &stack));
    EXPECT_TRUE(WaitUntil([&] { return !server->conn.IsLogined(); }));
    EXPECT_TRUE(rec.Calls().empty());
    // A later connect starts over on a new socket.
    sim.ClearFaults();
    EXPECT_TRUE(Connect());
}

TEST_F(Link, HeaderCutShortDuringLogin)
{
    // The login has a receive timeout of its own; the 5000 ms from SetUp does not apply until it
    // is over.
    settings.loginRecvTimeoutMs = 200;
    server->conn.SetSettings(settings);
    sim::SignalFault f;
    f.cutShort = true;
    sim.SetFault("MSG_PUC_LOGIN_REQ", f);
    EXPECT_FALSE(Connect());
    EXPECT_FALSE(server->conn.IsLogined());
    EXPECT_TRUE(rec.Calls().empty());
}

TEST_F(Link, LoginReplyLaterThanTheLoginTimeout)
{
    settings.loginRecvTimeoutMs = 100;
    server->conn.SetSettings(settings);
    sim::SignalFault f;
    // Under the ordinary 5000 ms timeout this reply would still be in time; only the login limit
    // of 100 ms makes it late.
    f.delayMs = 3000; // cut short when the client hangs up
    sim.SetFault("MSG_PUC_LOGIN_REQ", f);
    EXPECT_FALSE(Connect());
    EXPECT_FALSE(server->conn.IsLogined());
    EXPECT_EQ(server->conn.Wait(0), -1);
}

TEST_F(Link, ServerClosingTheLinkClearsTheFlag)
{
    ASSERT_TRUE(Connect());
    sim::SignalFault f;
    f.close = true;
    sim.SetFault("HEARTBEAT", f);
    // 60 s is past the 52 s at which a heartbeat falls due, so this call really sends one and
    // triggers the fault.
    sigtest::g_clock = server->conn.LastSendTime() + 60;
    EXPECT_TRUE(SendHeart000(&server->conn)); // the send itself works
    EXPECT_TRUE(WaitUntil([&] { return !server->conn.IsLogined(); }));
    // The result tells whether the link works, not whether a frame went out: on a live link it is
    // true even when no heartbeat is due.
    EXPECT_FALSE(SendHeart000(&server->conn));
    // Nothing reconnects by itself; a new connect does.
    sim.ClearFaults();
    EXPECT_TRUE(Connect());
    EXPECT_EQ(sim.ConnectionCount(), 2);
}

TEST_F(Link, ServerErrorsAndUnknownReplies)
{
    ASSERT_TRUE(Connect());
    // A device the server does not know.
    ASSERT_TRUE(SendTcpCntReq(server, "NOPE:0"));
    EXPECT_EQ(rec.WaitCode(Device_Connect), (NotifyCall{"NOPE:0", Device_Connect, 0}));
    ASSERT_TRUE(SendTcpCntReq(server, "DEV1:0"));
    ASSERT_TRUE(WaitUntil([&] { return stack.FindPua("DEV1:0") != nullptr; }));
    rec.Clear();

    sim::SignalFault unknown;
    unknown.unknownType = true;
    sim.SetFault("MSG_P2P_GET_VPORT_REQ", unknown);
    ASSERT_TRUE(SendGetVPortReq(server, "DEV1:0"));
    // A reply of unknown type is notified as a failed play, with a fixed text where the device id
    // would be.
    EXPECT_EQ(rec.WaitCode(Device_Play), (NotifyCall{"In ProcessP2PMsg()", Device_Play, 0}));

    sim::SignalFault error;
    error.errorCode = 5;
    sim.SetFault("MSG_PUC_GETPUA_REQ", error);
    rec.Clear();
    ASSERT_TRUE(SendGetPuaReq(server, "DEV1:0"));
    // An error in the device information reply uses the same code as a failed device connect.
    // Neither kind of error takes the link down.
    EXPECT_EQ(rec.WaitCode(Device_Connect), (NotifyCall{"DEV1:0", Device_Connect, 0}));
    EXPECT_TRUE(server->conn.IsLogined());
}

TEST_F(Link, CloseWhileTheReceiveThreadWaits)
{
    ASSERT_TRUE(Connect());
    stack.CloseStack(); // stops every server connection's thread
    EXPECT_FALSE(server->conn.IsLogined());
    EXPECT_EQ(server->conn.Wait(0), -1);
}

// --- the keep-alive worker ----------------------------------------------------

class FakeWork : public IP2PStackWork {
public:
    // The first failOpens calls fail: with 2, calls 1 and 2 return false and call 3 returns true.
    bool OpenStack(const char*, int) override { return ++opens > failOpens; }
    void CloseStack() override
    {
        ++closes;
        if (stack) // what a close does to the server connections
            stack->ReleaseStackResources();
    }
    // Counts the worker's ticks; the two checks below note this count to show when they ran.
    bool UdpKeepAlive() override
    {
        ++ticks;
        return true;
    }
    bool CheckPortMap(const char*, int) override
    {
        std::lock_guard<std::mutex> lock(m);
        portMapTicks.push_back(ticks.load());
        return true;
    }
    void NatChangeCheck() override
    {
        std::lock_guard<std::mutex> lock(m);
        natTicks.push_back(ticks.load());
    }
    int failOpens = 2;
    // While this is null, a close is only counted and the server connections stay up.
    CP2PClientStack* stack = nullptr;
    // Atomic because the test polls them while the worker counts; the vectors are guarded by m
    // instead.
    std::atomic<int> opens{0}, closes{0}, ticks{0};
    std::mutex m;
    std::vector<int> portMapTicks, natTicks;
};

std::atomic<std::int64_t> g_racingClock{0};
// Two readings differ by at least 100, well over the 52 s period, so a heartbeat is due whenever
// one is considered.
std::int64_t RacingClock()
{
    return g_racingClock += 100; // every reading is far past the heartbeat period
}

TEST_F(Link, KeepAliveWorkerOpensTheStackAndTicks)
{
    settings.tickMs = 2;
    settings.loginRetryMs = 5;
    settings.clock = &RacingClock;
    stack.SetSignalSettings(settings);
    server->conn.SetSettings(settings);
    FakeWork work;
    work.stack = &stack;
    stack.SetStackWork(&work);
    ASSERT_TRUE(Connect());

    CP2pServer worker(&stack);
    EXPECT_STREQ(worker.Name(), "CP2pServer");
    ASSERT_TRUE(worker.StartWorker());
    // 130 lies just past tick 128, which brings the fourth port map check (every 32 ticks) and the
    // second NAT check (every 64).
    ASSERT_TRUE(WaitUntil([&] { return work.ticks.load() >= 130; }, 20000));
    worker.StopWorker();

    EXPECT_EQ(work.opens.load(), 3); // two failures, then open
    EXPECT_EQ(work.closes.load(), 4); // the stack is closed before every open, and by the stop
    // The close stopped the connection that was up before the worker began.
    EXPECT_FALSE(server->conn.IsLogined());
    {
        std::lock_guard<std::mutex> lock(work.m);
        // Ticks go on until the worker stops, so there may be more entries; only the first ones
        // are compared.
        ASSERT_GE(work.portMapTicks.size(), 4u);
        EXPECT_EQ(std::vector<int>(work.portMapTicks.begin(), work.portMapTicks.begin() + 4),
                  (std::vector<int>{32, 64, 96, 128}));
        ASSERT_GE(work.natTicks.size(), 2u);
        EXPECT_EQ(std::vector<int>(work.natTicks.begin(), work.natTicks.begin() + 2), (std::vector<int>{64, 128}));
    }
    // work is destroyed at the end of the test, before the fixture's stack, so the stack must let
    // go of it first.
    stack.SetStackWork(nullptr);
}

TEST_F(Link, KeepAliveWorkerSendsHeartbeatsOnEvenTicks)
{
    settings.tickMs = 2;
    settings.clock = &RacingClock;
    stack.SetSignalSettings(settings);
    server->conn.SetSettings(settings);
    FakeWork work;
    // The first open succeeds, and work.stack stays null so that the worker's closes leave the
    // login alone.
    work.failOpens = 0;
    stack.SetStackWork(&work);

    CP2pServer worker(&stack);
    ASSERT_TRUE(worker.StartWorker());
    // Log in once the worker has opened (and closed) the stack.
    ASSERT_TRUE(WaitUntil([&] { return work.opens.load() == 1; }));
    ASSERT_TRUE(Connect());
    const int from = work.ticks.load();
    ASSERT_TRUE(WaitUntil([&] { return work.ticks.load() >= from + 40; }, 20000));
    worker.StopWorker();
    const int ticks = work.ticks.load() - from;
    int beats = 0;
    for (const std::string& f : ClientFrames())
        beats += f == std::string(3, '\0');
    // The count of ticks starts after the login, and the server may not have read
    // the last frames yet: allow two beats either way.
    EXPECT_GE(beats, ticks / 2 - 2);
    EXPECT_LE(beats, ticks / 2 + 2);
    stack.SetStackWork(nullptr);
}

// A failed login wakes the worker: the tick loop leaves and the login loop
// closes and reopens the stack. A successful login's done event does not.
TEST_F(Link, KeepAliveLoopLeavesOnWakeOnly)
{
    settings.tickMs = 20;
    settings.loginRetryMs = 5;
    stack.SetSignalSettings(settings);
    FakeWork work;
    work.failOpens = 0;
    stack.SetStackWork(&work);

    CP2pServer worker(&stack);
    ASSERT_TRUE(worker.StartWorker());
    ASSERT_TRUE(WaitUntil([&] { return work.ticks.load() >= 3; }, 20000));
    EXPECT_EQ(work.opens.load(), 1);

    // Three more ticks after the event show that the loop had time to react to it and did not
    // leave.
    SetEvent(worker.DoneEvent());
    int from = work.ticks.load();
    ASSERT_TRUE(WaitUntil([&] { return work.ticks.load() >= from + 3; }, 20000));
    EXPECT_EQ(work.opens.load(), 1) << "done leaves the stack open";
    // The one close is the one made before the first open.
    EXPECT_EQ(work.closes.load(), 1);

    SetEvent(worker.WakeEvent());
    EXPECT_TRUE(WaitUntil([&] { return work.opens.load() == 2; }, 20000)) << "wake reopens the stack";
    EXPECT_EQ(work.closes.load(), 2);
    // Read again after the reopening, so that the ticks counted next come from the new loop.
    from = work.ticks.load();
    EXPECT_TRUE(WaitUntil([&] { return work.ticks.load() >= from + 2; }, 20000)) << "and the ticks go on";
    EXPECT_EQ(work.opens.load(), 2);

    worker.StopWorker();
    stack.SetStackWork(nullptr);
}

} // namespace
