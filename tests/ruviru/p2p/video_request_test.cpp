// The live video request after the device's video ports, against the simulated
// signalling server: the decision picks the mode, the request carries it.
#include <gtest/gtest.h>

#include <string>

#include "p2p_test_util.h"
#include "ruviru/p2p/p2p_client_stack.h"
#include "ruviru/signal/signal_requests.h"
#include "sim/signal_server.h"
#include "tests/ruviru/signal/signalling_test_util.h"

namespace {

// Builds the exact text the client is expected to send. The tests compare it whole, so spacing,
// line ends and tag order all count. DEV1 and PUC-7 are fixed here and must match what SetUp gives
// the simulator.
std::string GetVideoReq(const char* ip, int port, const char* proto, char mode, int channel, int stream)
{
    char text[1024];
    // The record is looked up as DEV1:0, but the request carries DEV1 and channel 0 in separate
    // fields.
    std::snprintf(text, sizeof text,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER><MessageType>"
                  "MSG_TCP_P2P_REQ</MessageType></QMX_HEADER>\r\n<PUA_ID>DEV1</PUA_ID>\r\n<P2P_MSGS>\r\n<Message "
                  "Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>MSG_P2P_GET_VIDEO_REQ</MessageType>\r\n"
                  "</QMX_HEADER>\r\n<QMX_REMOTE>\r\n<IP>%s</IP>\r\n<PORT>%d</PORT>\r\n<PUC_ID>PUC-7</PUC_ID>\r\n<PROTO>%s"
                  "</PROTO>\r\n<MODE>%c</MODE>\r\n<PUA_ID>DEV1</PUA_ID><CHN>%d</CHN>\r\n<STREAM>%d</STREAM>\r\n"
                  "</QMX_REMOTE>\r\n</Message>\r\n</P2P_MSGS>\r\n</Message>\r\n",
                  ip, port, proto, mode, channel, stream);
    return text;
}

// Gives each test a connected server and a device record ready to play, so a test has only to set
// the mode or start the exchange. A failed ASSERT in SetUp keeps the test body from running.
class VideoRequest : public ::testing::Test {
protected:
    void SetUp() override
    {
        p2ptest::LogRecorder::Get(); // before any stack thread logs
        // Port 0 lets the system choose a free port, so sim.Port() is usable only after this call.
        ASSERT_TRUE(sim.Start("127.0.0.1", 0));
        sim.SetPucId("PUC-7");
        sim::SimDevice d;
        d.id = "DEV1";
        sim.AddDevice(d);
        stack.SetConnModeForce(&forced);
        rec.Attach(stack);
        server = stack.GetP2PServer("127.0.0.1", sim.Port());
        ASSERT_NE(server, nullptr);
        ASSERT_TRUE(server->conn.Connect("127.0.0.1", sim.Port(), "alice", server, &stack));
        S_PU_NAT_INFO client;
        client.type = 3;
        // The public and local addresses and the TCP and UDP ports all differ, so a request that
        // picks the wrong one cannot match.
        QoStrCopy(client.GIP, sizeof client.GIP, "203.0.113.5");
        QoStrCopy(client.LIP, sizeof client.LIP, "192.168.1.20");
        client.lvps_tcp = 21000;
        client.gvp_udp = 40001;
        stack.SetClientNat(client);
        node = stack.GetOrAddPua("DEV1:0");
        node->pServer = server;
        // A negative screen makes SendGetPuaVideo refuse, so it is set here; it does not appear in
        // the request, while nStream does, as STREAM.
        node->nScreen = 2;
        node->nStream = 1;
    }
    // The client's frames of the wrapped video request.
    std::vector<std::string> VideoRequests()
    {
        std::vector<std::string> out;
        for (const sim::SignalFrame& f : sim.Frames())
            if (f.fromClient && f.InnerType() == "MSG_P2P_GET_VIDEO_REQ")
                out.push_back(f.bytes);
        return out;
    }
    // Waits for a total since the simulator started, not for n new requests, so a caller sending
    // several must pass a running count.
    bool WaitRequests(size_t n)
    {
        return sim.WaitFor(
            [n](const std::vector<sim::SignalFrame>& fs) {
                size_t c = 0;
                for (const auto& f : fs)
                    c += f.fromClient && f.InnerType() == "MSG_P2P_GET_VIDEO_REQ";
                return c >= n;
            },
            5000);
    }

    // Members are destroyed in reverse order: the stack goes first, while the recorder and the
    // forced mode it was given by address still exist.
    sim::SignalServer sim;
    ConnModeForce forced;
    sigtest::NotifyRecorder rec;
    CP2PClientStack stack;
    To_P2P_Server* server = nullptr;
    CPuaNode* node = nullptr;
};

TEST_F(VideoRequest, EachModeSendsItsAddressPortAndProtocol)
{
    struct Case {
        int mode;
        const char* ip;
        int port;
        const char* proto;
        char m;
    };
    // Only the LAN mode uses the local address; the UDP modes take port 40001 and the TCP modes
    // 21000.
    const Case cases[] = {
        {CONN_LAN_C, "192.168.1.20", 21000, "TCP", 'C'}, {CONN_TCP_S, "203.0.113.5", 21000, "TCP", 'S'},
        {CONN_TCP_C, "203.0.113.5", 21000, "TCP", 'C'},  {CONN_UDP_C, "203.0.113.5", 40001, "UDP", 'C'},
        {CONN_UDP_S, "203.0.113.5", 40001, "UDP", 'S'},
    };
    p2ptest::LogRecorder& log = p2ptest::FreshLog();
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(ConnectModeName(c.mode));
        // The signalling thread reads the record when the device's answer arrives.
        stack.LockMap();
        node->nConnectMode = c.mode;
        stack.UnlockMap();
        EXPECT_TRUE(stack.SendGetPuaVideo(node));
        // Earlier frames stay recorded, so the first case waits for 1 and the fifth for 5; back()
        // is then the newest.
        ASSERT_TRUE(WaitRequests(++sent));
        EXPECT_EQ(VideoRequests().back(), sigtest::Framed(GetVideoReq(c.ip, c.port, c.proto, c.m, 0, 1)));
        EXPECT_TRUE(log.Has(std::string("******** ") + ConnectModeName(c.mode) + " ********"));
    }
}

TEST_F(VideoRequest, VideoPortsDecideAndRequest)
{
    // Device: cone NAT behind 203.0.113.7 with UDP port 3001; client: cone: UDP_S.
    ASSERT_TRUE(SendGetPuaReq(server, "DEV1:0")); // device information, then the video ports
    ASSERT_TRUE(WaitRequests(1));
    // Nothing here calls SendGetPuaVideo: the request follows from the device's answers, and its
    // text equals that of the CONN_UDP_S case above.
    EXPECT_EQ(VideoRequests().back(), sigtest::Framed(GetVideoReq("203.0.113.5", 40001, "UDP", 'S', 0, 1)));
    stack.LockMap();
    EXPECT_EQ(node->nConnectMode, CONN_UDP_S);
    stack.UnlockMap();
}

TEST_F(VideoRequest, NothingSentWithoutAScreenOrForTheRelay)
{
    p2ptest::LogRecorder& log = p2ptest::FreshLog();
    // A mode that can send, so the negative screen alone explains the refusal.
    node->nConnectMode = CONN_TCP_S;
    node->nScreen = -1;
    EXPECT_FALSE(stack.SendGetPuaVideo(node));
    EXPECT_TRUE(log.Has("-----------In. CP2PClientStack::SendGetPuaVideo(.) pNode->nScreen<0"));
    EXPECT_TRUE(log.Has("SendGetPuaVideo return false!"));

    // The relay without a relay host: the play fails at once.
    node->nScreen = 2;
    node->nConnectMode = CONN_FWD;
    EXPECT_FALSE(stack.SendGetPuaVideo(node));
    EXPECT_EQ(rec.WaitCode(Device_Play), (sigtest::NotifyCall{"DEV1:0", Device_Play, 0}));
    node->nConnectMode = CONN_NONE;
    // Without this, the failure notice from the relay case could satisfy the next wait.
    rec.Clear();
    EXPECT_FALSE(stack.SendGetPuaVideo(node));
    EXPECT_EQ(rec.WaitCode(Device_Play), (sigtest::NotifyCall{"DEV1:0", Device_Play, 0}));
    // Checked last, so it covers all three refusals.
    EXPECT_TRUE(VideoRequests().empty());
}

} // namespace
