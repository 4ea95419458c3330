// NAT use against real peers on loopback: the public port of the UDP video
// socket from Debian's stund, and the keep-alive on the worker's tick.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "p2p_test_util.h"
#include "platform/win/sync.h"
#include "ruviru/p2p/p2p_client_stack.h"
#include "ruviru/signal/p2p_server.h"
#include "tests/peldor/stund_process.h"

#ifndef KEEPALIVE_TICK_MS
#define KEEPALIVE_TICK_MS 1000 // a scaled tick; the slow build uses the real 10 s
#endif

namespace {
using Clock = std::chrono::steady_clock;
using p2ptest::FakePeldor;

#if KEEPALIVE_TICK_MS < 10000
int BoundPort(int s)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    return getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0 ? ntohs(a.sin_port) : -1;
}

TEST(VideoPortMap, StundGivesTheSocketsOwnPort)
{
    StundProcess stund;
    ASSERT_TRUE(stund.Start()) << "stund (package stun-server) must be installed";
    FakePeldor::Get().Reset(4, "127.0.0.1", "127.0.0.1", 0);
    PeldorCalls calls = FakePeldor::Calls();
    calls.GetUdpPortMap = LinkedPeldorCalls().GetUdpPortMap; // the real STUN test
    CP2PClientStack stack;
    stack.SetPeldorCalls(calls);
    ConnModeForce none;
    stack.SetConnModeForce(&none);
    bool open = false;
    for (int i = 0; i < 3 && !open; ++i)
        if (!(open = stack.OpenStack("127.0.0.1", stund.Port())))
            stack.CloseStack();
    ASSERT_TRUE(open);
    const S_PU_NAT_INFO nat = stack.ClientNat();
    // Loopback has no NAT: the mapped port is the socket's own.
    EXPECT_EQ(nat.gvp_udp, BoundPort(stack.UdpSocket()));
    EXPECT_EQ(nat.gvp_udp, nat.lvps_tcp);
    // With the UDP thread running it may read the answer itself; either way the port is the same.
    EXPECT_EQ(stack.GetVideoPortMap("127.0.0.1", stund.Port()), nat.lvps_tcp);
    EXPECT_TRUE(stack.CheckPortMap("127.0.0.1", stund.Port()));
    EXPECT_EQ(stack.ClientNat().gvp_udp, nat.lvps_tcp);
}
#endif

// A listener on UDP port 3388 of every loopback address.
class KeepAliveListener {
public:
    KeepAliveListener()
    {
        m_s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(3388);
        // The port is fixed, so the tick tests of the two builds of this file take
        // turns: wait for the other to let it go.
        for (int waited = 0; waited < 90000 && !m_bound; waited += 100) {
            m_bound = bind(m_s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            if (!m_bound)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ~KeepAliveListener() { close(m_s); }
    bool Bound() const { return m_bound; }
    // The first datagram within ms, with where it went.
    bool Receive(int ms, std::string* bytes, in_addr* source)
    {
        pollfd p{m_s, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return false;
        char buffer[64];
        sockaddr_in from{};
        socklen_t n = sizeof from;
        ssize_t got = recvfrom(m_s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
        if (got < 0)
            return false;
        bytes->assign(buffer, static_cast<size_t>(got));
        *source = from.sin_addr;
        return true;
    }

private:
    int m_s = -1;
    bool m_bound = false;
};

// The stack opened and ticked by the real keep-alive worker.
class KeepAlive : public ::testing::Test {
protected:
    void Run(int natType)
    {
        FakePeldor::Get().Reset(natType, "127.0.0.1", "127.0.0.1", 0);
        stack.SetPeldorCalls(FakePeldor::Calls());
        stack.SetConnModeForce(&none);
        P2pStackSettings s;
        s.keepAliveBlock = "127.0.0.0/16";
        stack.SetStackSettings(s);
        P2pSignalSettings signal;
        signal.tickMs = KEEPALIVE_TICK_MS;
        signal.loginRetryMs = 50;
        stack.SetSignalSettings(signal);
        worker = std::make_unique<CP2pServer>(&stack);
        ASSERT_TRUE(worker->StartWorker());
        ASSERT_TRUE(p2ptest::WaitUntil([&] { return stack.IsOpen(); }, 20000));
        opened = Clock::now();
    }
    void TearDown() override
    {
        if (worker)
            worker->StopWorker();
    }
    ConnModeForce none;
    CP2PClientStack stack;
    std::unique_ptr<CP2pServer> worker;
    Clock::time_point opened;
};

TEST_F(KeepAlive, PortRestrictedClientSendsHelloWithinATick)
{
    KeepAliveListener listener;
    ASSERT_TRUE(listener.Bound()) << "UDP port 3388 is taken";
    Run(4);
    std::string bytes;
    in_addr to{};
    ASSERT_TRUE(listener.Receive(KEEPALIVE_TICK_MS * 12 / 10, &bytes, &to));
    EXPECT_LE(Clock::now() - opened, std::chrono::milliseconds(KEEPALIVE_TICK_MS * 12 / 10));
    EXPECT_EQ(bytes, "Hello :)");
    EXPECT_EQ(ntohl(to.s_addr) >> 16, 0x7F00u) << "inside 127.0.0.0/16";
}

TEST_F(KeepAlive, OpenClientSendsNothing)
{
    KeepAliveListener listener;
    ASSERT_TRUE(listener.Bound()) << "UDP port 3388 is taken";
    Run(0);
    std::string bytes;
    in_addr to{};
    EXPECT_FALSE(listener.Receive(KEEPALIVE_TICK_MS * 25 / 10, &bytes, &to)) << bytes;
}

#if KEEPALIVE_TICK_MS < 10000
TEST(KeepAliveSetting, NoBlockNoDatagram)
{
    KeepAliveListener listener;
    ASSERT_TRUE(listener.Bound()) << "UDP port 3388 is taken";
    FakePeldor::Get().Reset(4, "127.0.0.1", "127.0.0.1", 0);
    for (const char* block : {"", "127.0.0.0/8", "127.0.1.0/16", "127.300.0.0/16", "localhost"}) {
        SCOPED_TRACE(block);
        CP2PClientStack stack;
        stack.SetPeldorCalls(FakePeldor::Calls());
        ConnModeForce none;
        stack.SetConnModeForce(&none);
        P2pStackSettings s;
        s.keepAliveBlock = block;
        stack.SetStackSettings(s);
        bool open = false;
        for (int i = 0; i < 3 && !open; ++i)
            if (!(open = stack.OpenStack("127.0.0.1", 3478)))
                stack.CloseStack();
        ASSERT_TRUE(open);
        EXPECT_TRUE(stack.UdpKeepAlive());
        std::string bytes;
        in_addr to{};
        EXPECT_FALSE(listener.Receive(200, &bytes, &to));
    }
}
#endif

} // namespace
