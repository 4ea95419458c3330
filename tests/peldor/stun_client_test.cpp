/*
 * Drives StunClient against a scripted loopback peer and, where they are installed, real STUN
 * servers, checking its sends, its waits and its verdict on the NAT. Most tests use the short
 * waits of Fast(), which keep the run quick and give the elapsed time a known lower bound.
 * ClassifyNat gets its candidate local addresses from a replaceable provider, which LocalAddresses
 * swaps for the length of a test. The tests that need a server program skip themselves when it is
 * absent.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "peldor/local_addresses.h"
#include "peldor/stun_client.h"
#include "tests/peldor/fake_stun_server.h"
#include "tests/peldor/stund_process.h"

namespace {
using Clock = std::chrono::steady_clock;

StunTimings Fast()
{
    // The three waits add up to 250 ms in place of the default 2500 ms; the other timings keep
    // their defaults.
    StunTimings t;
    t.waitMs[0] = 30;
    t.waitMs[1] = 70;
    t.waitMs[2] = 150;
    return t;
}

sockaddr_in Loopback(int port = 0)
{
    // With port 0 a bind lets the kernel choose a free port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The provider takes no arguments, so the list it returns has to live outside the LocalAddresses
// object.
std::vector<in_addr> g_locals;
std::vector<in_addr> Locals() { return g_locals; }

// Makes the given addresses the host's local ones for one scope and puts the earlier provider back
// at its end. Use one at a time: the list is shared, and a nested object would overwrite it
// without restoring the outer one's addresses.
class LocalAddresses {
public:
    explicit LocalAddresses(std::vector<const char*> texts)
    {
        g_locals.clear();
        for (const char* t : texts) {
            in_addr a{};
            inet_pton(AF_INET, t, &a);
            g_locals.push_back(a);
        }
        m_previous = SetLocalAddressProvider(&Locals);
    }
    ~LocalAddresses() { SetLocalAddressProvider(m_previous); }

private:
    LocalAddressProvider m_previous;
};

std::string Text(const sockaddr_in& a)
{
    char t[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a.sin_addr, t, sizeof t);
    return t;
}
}

TEST(StunClient, DefaultScheduleIsTheClassicTable)
{
    StunTimings t;
    EXPECT_EQ(t.waitMs[0] + t.waitMs[1] + t.waitMs[2], 2500);
    EXPECT_EQ(t.writableTries, 5);
    EXPECT_EQ(t.writableWaitMs, 10);
}

TEST(StunClient, NeverAnsweringServerCostsTheWholeScheduleAndFourSends)
{
    FakeStunServer server(FakeStunServer::Silent);
    StunClient client("127.0.0.1", server.Port(), Fast());
    ASSERT_TRUE(client.IsReady());
    auto start = Clock::now();
    EXPECT_FALSE(client.StunTest(0, Loopback()));
    // One send comes before the waits and one after each of them, so three waits make four sends
    // and at least 250 ms.
    EXPECT_GE(MsSince(start), 30 + 70 + 150);
    EXPECT_EQ(client.LastSendCount(), 4);
    // The server counts on its own thread, so the last datagram gets a moment to arrive before the
    // count is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(server.Requests(), 4);
    EXPECT_EQ(client.Response(), nullptr);
}

TEST(StunClient, AnsweringServerIsAskedOnceMoreAfterTheFirstWait)
{
    FakeStunServer server(FakeStunServer::Answer);
    StunClient client("127.0.0.1", server.Port(), Fast());
    auto start = Clock::now();
    ASSERT_TRUE(client.StunTest(0, Loopback()));
    // An early answer does not shorten the first wait: the client sits out the 30 ms and sends
    // again before it accepts one, hence two sends.
    EXPECT_GE(MsSince(start), 30);
    EXPECT_EQ(client.LastSendCount(), 2);
    EXPECT_EQ(server.Requests(), 2);
    ASSERT_NE(client.Response(), nullptr);
    EXPECT_EQ(client.Response()->MessageType(), STUN_BINDING_RESPONSE);
}

TEST(StunClient, AnswersOfAnotherTransactionAreIgnored)
{
    FakeStunServer server(FakeStunServer::WrongId);
    StunClient client("127.0.0.1", server.Port(), Fast());
    EXPECT_FALSE(client.StunTest(0, Loopback()));
    // The peer flips the last byte of the id, so its answers count as silence and the whole
    // schedule is spent.
    EXPECT_EQ(client.LastSendCount(), 4);
}

TEST(StunClient, ErrorAnswerToAChangeRequestIsNoAnswer)
{
    FakeStunServer server(FakeStunServer::Error);
    StunClient client("127.0.0.1", server.Port(), Fast());
    EXPECT_FALSE(client.StunTest(STUN_CHANGE_BOTH, Loopback()));
    // Test I takes the error answer; classification then has no mapped address.
    ASSERT_TRUE(client.StunTest(0, Loopback()));
    // The peer's error attribute carries class 4 and number 0x14, which is 4 * 100 + 20 = 420.
    EXPECT_EQ(client.Response()->ErrorCode(), 420);
    LocalAddresses locals({"127.0.0.1"});
    sockaddr_in mapped{}, local{};
    EXPECT_EQ(client.ClassifyNat(&mapped, &local), STUN_NAT_ERROR);
    EXPECT_EQ(mapped.sin_addr.s_addr, 0u);
}

TEST(StunClient, PortTestUsesAndKeepsTheCallersSocket)
{
    FakeStunServer answering(FakeStunServer::Answer);
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in own = Loopback();
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&own), sizeof own), 0);
    socklen_t n = sizeof own;
    // The kernel chose the port at the bind, so it must be read back before it can be compared
    // with the mapped one.
    getsockname(s, reinterpret_cast<sockaddr*>(&own), &n);

    StunClient client("127.0.0.1", answering.Port(), Fast());
    sockaddr_in mapped{};
    ASSERT_TRUE(client.StunPortTest(s, &mapped));
    // The peer reports the address a request came from, so equal ports show that the request left
    // through the caller's socket.
    EXPECT_EQ(mapped.sin_port, own.sin_port);
    EXPECT_EQ(Text(mapped), "127.0.0.1");
    EXPECT_NE(fcntl(s, F_GETFD), -1) << "the caller's socket was closed";

    FakeStunServer failing(FakeStunServer::Error);
    StunClient refused("127.0.0.1", failing.Port(), Fast());
    EXPECT_FALSE(refused.StunPortTest(s, &mapped));
    // The port from the earlier success is gone: a failed test clears the result.
    EXPECT_EQ(mapped.sin_port, 0);
    close(s);
}

TEST(StunClient, UnresolvableServerIsNotReady)
{
    // The .invalid domain is reserved and never resolves.
    StunClient client("no-such-host.invalid", 3478, Fast());
    EXPECT_FALSE(client.IsReady());
    EXPECT_FALSE(client.StunTest(0, Loopback()));
    // Port 0 makes the client not ready even though the address is good.
    StunClient noPort("127.0.0.1", 0);
    EXPECT_FALSE(noPort.IsReady());
}

TEST(StunClient, NextLocalPortCounter)
{
    SetNextLocalPortCounter(60000);
    EXPECT_EQ(NextLocalPort(), 60001);
    int fresh = NextLocalPort(); // 60001 is above the limit: a new random start
    // A fresh start lies between 10000 and 42767, and later calls count up from it.
    EXPECT_GE(fresh, 10000);
    EXPECT_LE(fresh, 10000 + 32767);
    EXPECT_EQ(NextLocalPort(), fresh + 1);
    // Zero also leads to a random start, not to port 1.
    SetNextLocalPortCounter(0);
    int start = NextLocalPort();
    EXPECT_GE(start, 10000);
    EXPECT_LE(start, 10000 + 32767);
}

TEST(StunClient, NoLocalAddressIsAnError)
{
    // With no candidate address the verdict is an error, whereas a silent server below gives
    // blocked. No server is needed here.
    LocalAddresses none({});
    StunClient client("127.0.0.1", 9, Fast());
    sockaddr_in mapped{}, local{};
    EXPECT_EQ(client.ClassifyNat(&mapped, &local), STUN_NAT_ERROR);
}

TEST(StunClient, SilentServerMeansBlocked)
{
    FakeStunServer server(FakeStunServer::Silent);
    LocalAddresses locals({"127.0.0.1"});
    StunClient client("127.0.0.1", server.Port(), Fast());
    sockaddr_in mapped{}, local{};
    EXPECT_EQ(client.ClassifyNat(&mapped, &local), STUN_NAT_BLOCKED);
    EXPECT_EQ(NatTypeFromResult(STUN_NAT_BLOCKED, mapped.sin_addr.s_addr != 0), NAT_TYPE_UNKNOWN);
}

class StundTest : public ::testing::Test {
protected:
    // A skip or a failed assertion in SetUp keeps the test body from running, so the bodies can
    // rely on a server that answers.
    void SetUp() override
    {
        if (StundPath().empty())
            GTEST_SKIP() << "stund is not installed (scripts/setup installs stun-server)";
        ASSERT_TRUE(m_stund.Start());
    }
    StundProcess m_stund;
};

TEST_F(StundTest, LoopbackIsOpenInternet)
{
    LocalAddresses locals({"127.0.0.1"});
    StunClient client("127.0.0.1", m_stund.Port());
    sockaddr_in mapped{}, local{};
    int result = client.ClassifyNat(&mapped, &local);
    EXPECT_EQ(result, STUN_NAT_OPEN);
    EXPECT_EQ(NatTypeFromResult(result, mapped.sin_addr.s_addr != 0), NAT_TYPE_OPEN);
    EXPECT_EQ(Text(mapped), "127.0.0.1");
    // Without translation the server sees the very port the client bound.
    EXPECT_EQ(mapped.sin_port, local.sin_port);
}

TEST_F(StundTest, SecondAddressIsUsedWhenOnlyItReachesTheServer)
{
    // The first address is not on this host: its socket cannot bind, no answer.
    LocalAddresses locals({"198.51.100.77", "127.0.0.1"});
    StunClient client("127.0.0.1", m_stund.Port(), Fast());
    sockaddr_in mapped{}, local{};
    EXPECT_EQ(client.ClassifyNat(&mapped, &local), STUN_NAT_OPEN);
    // The address reported back is the one that got an answer, not the first in the list.
    EXPECT_EQ(Text(local), "127.0.0.1");
}

// coturn follows the newer rules (padded attributes, XOR-MAPPED-ADDRESS and
// more beside the classic ones); with two addresses and its alternate port it
// must classify this host as stund does.
TEST(StunPeers, CoturnClassifiesAsStund)
{
    if (StundPath().empty() || TurnserverPath().empty())
        GTEST_SKIP() << "stund or coturn is not installed (scripts/setup installs stun-server and coturn)";
    LocalAddresses locals({"127.0.0.1"});
    struct Got {
        int result;
        int type;
        std::string mapped;
    };
    auto classify = [](StunPeer peer) {
        StundProcess server(peer);
        // This is EXPECT and not ASSERT because ASSERT returns without a value, which a lambda
        // returning Got does not allow.
        EXPECT_TRUE(server.Start());
        StunClient client("127.0.0.1", server.Port());
        sockaddr_in mapped{}, local{};
        int result = client.ClassifyNat(&mapped, &local);
        return Got{result, NatTypeFromResult(result, mapped.sin_addr.s_addr != 0), Text(mapped)};
    };
    const Got stund = classify(StunPeer::Stund);
    const Got coturn = classify(StunPeer::Coturn);
    EXPECT_EQ(stund.result, STUN_NAT_OPEN);
    EXPECT_EQ(coturn.result, stund.result);
    EXPECT_EQ(coturn.type, stund.type);
    EXPECT_EQ(coturn.mapped, "127.0.0.1");
}
