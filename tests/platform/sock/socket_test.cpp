/*
 * Runs the TCP client and listener classes against each other over loopback, mostly in one thread.
 * The central rule is how a non-blocking reader tells its states apart: 0 means nothing has
 * arrived yet, a positive number is waiting data, and -1 is a closed or failed connection. The
 * remaining cases cover failed connects, timeouts, waking a blocked accept and address parsing.
 */
#include "platform/sock/active_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// A connected client and server on a port the system picks, since port 0 asks for a free one. Open
// can finish before Accept is called because the kernel queues the connection, so no second thread
// is needed.
struct Pair {
    CPassiveSocket listener;
    CActiveSocket client;
    std::unique_ptr<CActiveSocket> server;
    Pair()
    {
        EXPECT_TRUE(listener.Listen("127.0.0.1", 0));
        EXPECT_TRUE(client.Open("127.0.0.1", listener.LocalPort(), 2000));
        server = listener.Accept(2000);
        EXPECT_TRUE(server);
    }
};

// Polls about once a millisecond, up to 2000 times, because loopback data still takes a moment to
// arrive. It stops early on an error or on enough bytes; after a timeout the result may be below
// atLeast.
int WaitAvailable(CActiveSocket& s, int atLeast)
{
    for (int i = 0; i < 2000; ++i) {
        int n = s.BytesAvailable();
        if (n < 0 || n >= atLeast) return n;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return s.BytesAvailable();
}

TEST(ActiveSocket, SendReceiveAndBytesWaiting)
{
    Pair p;
    ASSERT_TRUE(p.client.SetNonblocking(true));
    EXPECT_EQ(p.client.BytesAvailable(), 0);
    char buf[8];
    EXPECT_EQ(p.client.Receive(buf, sizeof buf), 0); // nothing yet, non-blocking
    ASSERT_TRUE(p.server->Send("hello", 5));
    EXPECT_EQ(WaitAvailable(p.client, 5), 5);
    // Reading 3 of the 5 bytes must leave the other 2 waiting.
    EXPECT_EQ(p.client.Receive(buf, 3), 3);
    EXPECT_EQ(std::memcmp(buf, "hel", 3), 0);
    EXPECT_EQ(p.client.BytesAvailable(), 2);
}

TEST(ActiveSocket, PeerCloseIsAnErrorNotZeroBytes)
{
    Pair p;
    p.client.SetNonblocking(true);
    p.server->Send("ab", 2);
    p.server->Close();
    // The waiting bytes are still reported and readable, then the end shows as -1.
    EXPECT_EQ(WaitAvailable(p.client, 2), 2);
    char buf[4];
    EXPECT_EQ(p.client.Receive(buf, sizeof buf), 2);
    // With atLeast 1 a reading of 0 keeps the poll going, so it lasts until the close is noticed.
    EXPECT_EQ(WaitAvailable(p.client, 1), -1);
    EXPECT_EQ(p.client.Receive(buf, sizeof buf), -1);
}

TEST(ActiveSocket, SendToClosedPeerFailsWithoutSignal)
{
    Pair p;
    p.server->Close();
    std::string big(1 << 20, 'x');
    bool ok = true;
    // The first sends may succeed into kernel buffers before the close is noticed, hence up to 20
    // tries of 1 MiB each.
    for (int i = 0; i < 20 && ok; ++i) ok = p.client.Send(big.data(), big.size(), 500);
    EXPECT_FALSE(ok); // and the process is still here: no SIGPIPE
}

TEST(ActiveSocket, ConnectFailures)
{
    CActiveSocket s;
    CPassiveSocket l;
    ASSERT_TRUE(l.Listen("127.0.0.1", 0));
    int port = l.LocalPort();
    // Closing the listener leaves a port number that was just free and now has nobody listening,
    // so the connect is refused.
    l.Close();
    EXPECT_FALSE(s.Open("127.0.0.1", port, 1000)); // refused
    // Port 0, a port above 65535 and an empty host all fail, and the same object can be tried
    // again after each failure.
    EXPECT_FALSE(s.Open("127.0.0.1", 0, 1000));
    EXPECT_FALSE(s.Open("127.0.0.1", 70000, 1000));
    EXPECT_FALSE(s.Open("", 80, 1000));
    EXPECT_FALSE(s.IsValid());
    EXPECT_EQ(s.BytesAvailable(), -1);
}

TEST(ActiveSocket, ConnectsByName)
{
    CPassiveSocket l;
    ASSERT_TRUE(l.Listen("127.0.0.1", 0));
    CActiveSocket s;
    EXPECT_TRUE(s.Open("localhost", l.LocalPort(), 2000));
}

TEST(PassiveSocket, AcceptTimesOutAndShutdownWakesIt)
{
    CPassiveSocket l;
    ASSERT_TRUE(l.Listen("127.0.0.1", 0));
    EXPECT_EQ(l.Accept(20), nullptr);
    std::thread t([&] { EXPECT_EQ(l.Accept(-1), nullptr); });
    // Gives the thread time to block in Accept, which has no timeout at -1. Shutdown wakes it, and
    // the join comes before Close so the socket is not closed under a running Accept.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    l.Shutdown();
    t.join();
    l.Close();
}

TEST(ResolveIpv4, DottedAndInvalid)
{
    in_addr a;
    EXPECT_TRUE(ResolveIpv4("127.0.0.3", &a));
    EXPECT_EQ(a.s_addr, htonl(0x7F000003));
    EXPECT_FALSE(ResolveIpv4("", &a));
    EXPECT_FALSE(ResolveIpv4(nullptr, &a));
}

} // namespace
