// Opening and closing the stack with a Peldor that plays the NAT: sockets,
// threads, UPnP and the NAT record, and what a close leaves behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "p2p_test_util.h"
#include "platform/sock/active_socket.h"
#include "ruviru/p2p/p2p_client_stack.h"

namespace {
using p2ptest::FakePeldor;

int BoundPort(int s)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    return getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0 ? ntohs(a.sin_port) : -1;
}

class StackOpen : public ::testing::Test {
protected:
    void SetUp() override
    {
        p2ptest::LogRecorder::Get(); // before any stack thread logs
        FakePeldor::Get().Reset(4, "127.0.0.1", "127.0.0.1", 0);
        stack.SetPeldorCalls(FakePeldor::Calls());
        stack.SetConnModeForce(&forced);
        settings.portMapWaitMs = 1;
        settings.upnpRenewStepMs = 1;
        stack.SetStackSettings(settings);
    }
    // A random video port may be taken by another program: the login loop would
    // try again with a new one, and so does the test.
    // tries, when given, counts the opens made (each asks for the NAT record once).
    bool Open(int* tries = nullptr)
    {
        for (int i = 0; i < 5; ++i) {
            if (tries)
                ++*tries;
            if (stack.OpenStack("127.0.0.1", 3478))
                return true;
            stack.CloseStack();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    ConnModeForce forced;
    P2pStackSettings settings;
    CP2PClientStack stack;
};

TEST_F(StackOpen, FiftyCyclesLeaveNoThreadSocketOrDescriptor)
{
    // One cycle first: a sanitizer's runtime may start a thread of its own at
    // the first thread start.
    ASSERT_TRUE(Open());
    stack.CloseStack();
    const int threads = p2ptest::ThreadCount();
    const int fds = p2ptest::DescriptorCount();
    for (int cycle = 0; cycle < 50; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(Open());
        EXPECT_TRUE(stack.IsOpen());
        const S_PU_NAT_INFO nat = stack.ClientNat();
        EXPECT_EQ(nat.type, 4);
        EXPECT_GE(nat.lvps_tcp, 20000);
        EXPECT_LE(nat.lvps_tcp, 52767);
        EXPECT_EQ(nat.gvp_udp, 4321);
        // The UDP socket is bound to the TCP video port, and the listen socket takes connections.
        EXPECT_EQ(BoundPort(stack.UdpSocket()), nat.lvps_tcp);
        CActiveSocket c;
        EXPECT_TRUE(c.Open("127.0.0.1", nat.lvps_tcp, 2000));
        c.Close();
        EXPECT_GT(p2ptest::ThreadCount(), threads);
        stack.CloseStack();
        EXPECT_FALSE(stack.IsOpen());
        EXPECT_EQ(stack.UdpSocket(), -1);
        // A joined thread can stay listed for a moment while the kernel reaps it.
        EXPECT_TRUE(p2ptest::WaitUntil([&] { return p2ptest::ThreadCount() == threads; }))
            << p2ptest::ThreadCount() << " threads, " << threads << " before";
    }
    EXPECT_TRUE(p2ptest::WaitUntil([&] { return p2ptest::ThreadCount() == threads; }));
    EXPECT_EQ(p2ptest::DescriptorCount(), fds);
}

TEST_F(StackOpen, WorkerCountFollowsTheProcessors)
{
    ASSERT_TRUE(Open());
    const int cpus = static_cast<int>(std::thread::hardware_concurrency());
    EXPECT_EQ(stack.TcpWorkerCount(), std::max(1, std::min(cpus + 1, 8)));
}

TEST_F(StackOpen, ASecondOpenFailsWhileOpen)
{
    ASSERT_TRUE(Open());
    p2ptest::LogRecorder& log = p2ptest::FreshLog();
    EXPECT_FALSE(stack.OpenStack("127.0.0.1", 3478));
    EXPECT_TRUE(log.Has("OpenStack return error"));
    EXPECT_TRUE(stack.IsOpen());
}

TEST_F(StackOpen, UpnpPathsAndTheirPorts)
{
    struct Case {
        const char* name;
        int type, upnp, refuse, failSet;
        int canCalls, setCalls, portMapCalls;
        int upnpAfter;
    };
    const Case cases[] = {
        {"open client: no UPnP work, no STUN port", 0, 0, 0, 0, 0, 0, 0, 0},
        {"mapped on the first try", 4, 1, 0, 0, 1, 1, 0, 1},
        {"two refusals, then mapped", 4, 1, 2, 0, 3, 1, 0, 1},
        {"three refusals: not mapped", 4, 1, 3, 0, 3, 0, 1, 0},
        {"mapping fails", 4, 1, 0, -1, 1, 1, 1, 0},
        {"no router: the public UDP port from STUN", 3, 0, 0, 0, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePeldor& f = FakePeldor::Get();
        f.Reset(c.type, "203.0.113.5", "192.168.1.20", c.upnp);
        f.refuseCanMap = c.refuse;
        f.failSetMap = c.failSet;
        ASSERT_TRUE(Open());
        const S_PU_NAT_INFO nat = stack.ClientNat();
        EXPECT_EQ(f.canMapCalls.load(), c.canCalls);
        EXPECT_EQ(f.setMapCalls.load(), c.setCalls);
        EXPECT_EQ(f.portMapCalls.load(), c.portMapCalls);
        EXPECT_EQ(nat.upnp, c.upnpAfter);
        EXPECT_EQ(nat.gvp_udp, c.portMapCalls ? 4321 : 0);
        if (c.setCalls) {
            EXPECT_EQ(f.lastMapped.load(), nat.lvps_tcp);
        }
        stack.CloseStack();
        // Only a mapping that was made is removed.
        EXPECT_EQ(f.removeCalls.load(), c.upnpAfter);
        if (f.removeCalls.load()) {
            EXPECT_EQ(f.lastRemoved.load(), nat.lvps_tcp);
        }
        EXPECT_GE(f.clearCalls.load(), 1);
    }
}

TEST_F(StackOpen, UnknownPublicUdpPortStaysZero)
{
    FakePeldor::Get().udpPort = -1;
    settings.portMapTries = 3;
    stack.SetStackSettings(settings);
    ASSERT_TRUE(Open());
    EXPECT_EQ(FakePeldor::Get().portMapCalls.load(), 3);
    EXPECT_EQ(stack.ClientNat().gvp_udp, 0) << "-1 is no port, never 65535";
}

TEST_F(StackOpen, EmptyServiceAnswerFallsBackToTheInProcessCheck)
{
    FakePeldor& f = FakePeldor::Get();
    {
        std::lock_guard<std::mutex> hold(f.m);
        f.bySock = S_NatInfo{}; // 69 zero bytes: the service has not finished its first pass
        f.inProcess.TYPE = 3;
    }
    settings.programFolder = ::testing::TempDir() + "no_such_folder_" + std::to_string(getpid()) + "/";
    settings.serviceName = "NoSuchPeldorService" + std::to_string(getpid());
    stack.SetStackSettings(settings);
    setenv("CAMC_SERVICE_DIR", (::testing::TempDir() + "svc_none_" + std::to_string(getpid())).c_str(), 1);
    int tries = 0;
    ASSERT_TRUE(Open(&tries));
    unsetenv("CAMC_SERVICE_DIR");
    // Once per open; a loaded machine may need a second open for a free video port.
    EXPECT_EQ(f.inProcessCalls.load(), tries);
    EXPECT_EQ(stack.ClientNat().type, 3);
    EXPECT_STREQ(stack.ClientNat().GIP, "127.0.0.1");
    // Not installed, and no installer beside the program: the start fails.
    EXPECT_EQ(stack.LastServiceAction(), SVC_ACTION_FAILED);
    // The service is seen to at most once per stack.
    stack.CloseStack();
    ASSERT_TRUE(Open(&tries));
    EXPECT_EQ(f.inProcessCalls.load(), tries);
    EXPECT_EQ(stack.LastServiceAction(), SVC_ACTION_FAILED);
}

TEST_F(StackOpen, AFailedUdpSocketFailsTheOpenWhateverTheTcpSocketDid)
{
    // A UDP port that is taken, with its TCP port free.
    int blocker = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const int port = BoundPort(blocker);
    p2ptest::LogRecorder& log = p2ptest::FreshLog();
    EXPECT_FALSE(stack.CreateVideoSockets(port));
    EXPECT_TRUE(log.Has("Error in bind: "));
    EXPECT_TRUE(log.Has("InitUdpSocket return error!"));
    EXPECT_TRUE(log.Has("CreateVideoSockets return error!"));
    close(blocker);
    stack.CloseStack();
}

TEST_F(StackOpen, CloseKeepsDeviceRecordsAndClearsTheirState)
{
    ASSERT_TRUE(Open());
    CPuaNode* node = stack.GetOrAddPua("DEV1:0");
    node->nScreen = 3;
    node->bConnected = 1;
    QoStrCopy(node->szGIP, sizeof node->szGIP, "198.51.100.7");
    node->nConnectMode = CONN_UDP_S;
    ASSERT_TRUE(stack.SetPlayNode(3, node));
    EXPECT_FALSE(stack.SetPlayNode(-1, node));
    EXPECT_FALSE(stack.SetPlayNode(256, node));
    EXPECT_EQ(stack.PlayNode(256), nullptr);
    stack.CloseStack();
    EXPECT_EQ(stack.FindPua("DEV1:0"), node) << "handlers may still hold the record";
    EXPECT_STREQ(node->key, "DEV1:0");
    EXPECT_EQ(node->nScreen, -1);
    EXPECT_EQ(node->bConnected, 0);
    EXPECT_EQ(node->szGIP[0], 0);
    EXPECT_EQ(node->nNatType, 255);
    EXPECT_EQ(node->nConnectMode, 0);
    EXPECT_EQ(node->puaInfo.stream[0], -1);
    EXPECT_EQ(stack.PlayNode(3), nullptr);
}

TEST_F(StackOpen, PortMapCheckStoresAChangedPort)
{
    settings.portMapTries = 2;
    stack.SetStackSettings(settings);
    ASSERT_TRUE(Open());
    FakePeldor& f = FakePeldor::Get();
    EXPECT_TRUE(stack.CheckPortMap("127.0.0.1", 3478));
    f.udpPort = 5555;
    EXPECT_FALSE(stack.CheckPortMap("127.0.0.1", 3478));
    EXPECT_EQ(stack.ClientNat().gvp_udp, 5555);
    EXPECT_TRUE(stack.CheckPortMap("127.0.0.1", 3478));
    f.udpPort = -1;
    EXPECT_TRUE(stack.CheckPortMap("127.0.0.1", 3478)) << "nothing found is no change";
    EXPECT_EQ(stack.ClientNat().gvp_udp, 5555);
    // An open client has no mapping to check.
    S_PU_NAT_INFO open = stack.ClientNat();
    open.type = 0;
    stack.SetClientNat(open);
    const int calls = f.portMapCalls.load();
    EXPECT_TRUE(stack.CheckPortMap("127.0.0.1", 3478));
    EXPECT_EQ(f.portMapCalls.load(), calls);
}

TEST_F(StackOpen, NatChangeKeepsTheVideoPorts)
{
    ASSERT_TRUE(Open());
    const S_PU_NAT_INFO before = stack.ClientNat();
    FakePeldor& f = FakePeldor::Get();
    stack.NatChangeCheck();
    const S_PU_NAT_INFO same = stack.ClientNat();
    EXPECT_EQ(std::memcmp(&same, &before, sizeof before), 0) << "nothing changed";
    {
        std::lock_guard<std::mutex> hold(f.m);
        QoStrCopy(f.bySock.GIP, sizeof f.bySock.GIP, "203.0.113.9");
        f.bySock.TYPE = 5;
    }
    p2ptest::LogRecorder& log = p2ptest::FreshLog();
    stack.NatChangeCheck();
    const S_PU_NAT_INFO after = stack.ClientNat();
    EXPECT_TRUE(log.Has("NAT 信息已经发生变化"));
    EXPECT_STREQ(after.GIP, "203.0.113.9");
    EXPECT_EQ(after.type, 5);
    EXPECT_EQ(after.lvps_tcp, before.lvps_tcp);
    EXPECT_EQ(after.gvp_udp, before.gvp_udp);
}

TEST_F(StackOpen, SameNatInfoRenewsTheMappingUpToFiveTimes)
{
    S_PU_NAT_INFO old;
    old.type = 4;
    old.upnp = 1;
    QoStrCopy(old.GIP, sizeof old.GIP, "203.0.113.5");
    QoStrCopy(old.LIP, sizeof old.LIP, "192.168.1.20");
    old.lvps_tcp = 23456;
    ASSERT_TRUE(Open()); // the renewal waits only while the stack is open
    struct Case {
        const char* name;
        int failSet, calls;
        bool same;
    };
    const Case cases[] = {{"renewed at once", 0, 1, true}, {"renewed on the fourth try", 3, 4, true},
                          {"never renewed", -1, 5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePeldor& f = FakePeldor::Get();
        f.setMapCalls = 0;
        f.failSetMap = c.failSet;
        S_PU_NAT_INFO fresh = old;
        EXPECT_EQ(stack.SameNatInfo(old, &fresh), c.same);
        EXPECT_EQ(f.setMapCalls.load(), c.calls);
        EXPECT_EQ(f.lastMapped.load(), 23456);
    }
    S_PU_NAT_INFO moved = old;
    QoStrCopy(moved.GIP, sizeof moved.GIP, "0.0.0.0");
    EXPECT_FALSE(stack.SameNatInfo(old, &moved));
    moved = old;
    moved.type = 5;
    EXPECT_FALSE(stack.SameNatInfo(old, &moved));
}

} // namespace
