/*
 * Runs QoSocket and QoThread against real loopback connections inside one process. A typical test
 * opens a Listener, connects a socket to its port, accepts the other end as a plain descriptor,
 * then sends, closes or resets there to see what the socket reports. Connecting before accepting
 * works on one thread because the kernel completes the handshake from the listen queue. The thread
 * tests use a worker that stays in a receive until stopping it shuts its socket down.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include "platform/win/sync.h"
#include "platform/win/tick.h"
#include "util/socket.h"
#include "util/thread.h"

namespace {

// A listening socket on 127.0.0.1 with an ephemeral port.
class Listener {
public:
    Listener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The zeroed address leaves the port at 0, so bind picks a free one and getsockname has to
        // ask which.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_fd, 4);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~Listener() { close(m_fd); }
    int Port() const { return m_port; }
    int Accept() { return accept(m_fd, nullptr, nullptr); }

private:
    int m_fd;
    int m_port;
};

TEST(QoSocket, ConnectSendReceive)
{
    Listener l;
    QoSocket s;
    EXPECT_FALSE(s.IsValid());
    ASSERT_TRUE(s.Connect("127.0.0.1", l.Port()));
    int peer = l.Accept();
    ASSERT_GE(peer, 0);
    DWORD before = GetTickCount();
    EXPECT_TRUE(s.SendAll("hello", 5));
    const DWORD after = GetTickCount();
    // Unsigned differences stay right when the tick count wraps. A tick older than "before" would
    // give a huge value and fail.
    EXPECT_LE(s.LastSendTick() - before, after - before) << "the send's tick lies between before and after";
    char buf[8] = {};
    // MSG_WAITALL gathers the 5 bytes even if they come in pieces; the zeroed buffer ends the
    // string.
    ASSERT_EQ(recv(peer, buf, 5, MSG_WAITALL), 5);
    EXPECT_STREQ(buf, "hello");
    send(peer, "world!", 6, 0);
    char in[6];
    EXPECT_TRUE(s.RecvAll(in, 6));
    EXPECT_EQ(std::string(in, 6), "world!");
    close(peer);
    s.Close();
    EXPECT_FALSE(s.IsValid());
    EXPECT_FALSE(s.SendAll("x", 1));
    EXPECT_FALSE(s.RecvAll(in, 1));
}

TEST(QoSocket, ConnectTakesDottedAddressesOnly)
{
    QoSocket s;
    EXPECT_FALSE(s.Connect("localhost", 80));
    EXPECT_FALSE(s.Connect("127.0.0.1.5", 80));
    EXPECT_FALSE(s.Connect(nullptr, 80));
    // An address that cannot be used leaves no socket held, unlike a refused connection, after
    // which the caller still has to Close.
    EXPECT_FALSE(s.IsValid());
}

TEST(QoSocket, FailedConnectKeepsTheSocket)
{
    int port;
    {
        // The listener closes at the end of this block, so its port then refuses connections.
        Listener gone;
        port = gone.Port();
    }
    QoSocket s;
    EXPECT_FALSE(s.Connect("127.0.0.1", port));
    EXPECT_TRUE(s.IsValid());
    s.Close();
}

// A listener whose accept queue is full drops further SYNs, as a blackholed
// host does: the connect ends at its time-out, not at the kernel's.
TEST(QoSocket, ConnectEndsAtItsTimeout)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 0), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    std::vector<std::unique_ptr<QoSocket>> queued;
    bool timedOut = false;
    // Even a backlog of 0 can let a connection or so through, so sockets are added, and kept open,
    // until one finds the queue full.
    for (int i = 0; i < 8 && !timedOut; ++i) {
        auto s = std::make_unique<QoSocket>();
        const DWORD start = GetTickCount();
        if (s->Connect("127.0.0.1", port, 300)) {
            queued.push_back(std::move(s));
            continue;
        }
        const DWORD took = GetTickCount() - start;
        EXPECT_EQ(errno, ETIMEDOUT);
        // 290 instead of 300 leaves room for the tick's rounding, and 5000 for a slow machine.
        EXPECT_GE(took, 290u);
        EXPECT_LT(took, 5000u);
        EXPECT_TRUE(s->IsValid()) << "the socket stays held after a failed connect";
        s->Close();
        timedOut = true;
    }
    EXPECT_TRUE(timedOut);
    for (auto& s : queued)
        s->Close();
    close(fd);
}

TEST(QoSocket, RecvAllFailsWhenThePeerClosesAfterPartOfTheData)
{
    Listener l;
    QoSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", l.Port()));
    int peer = l.Accept();
    send(peer, "abc", 3, 0);
    close(peer);
    char buf[10];
    // The stream ends after 3 of the 10 bytes. RecvAll is all or nothing, and its false does not
    // tell how much arrived.
    EXPECT_FALSE(s.RecvAll(buf, 10));
    s.Close();
}

TEST(QoSocket, RecvTimeoutEndsAReceive)
{
    Listener l;
    QoSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", l.Port()));
    int peer = l.Accept();
    EXPECT_EQ(s.SetRecvTimeout(100), 0);
    EXPECT_EQ(s.SetSendTimeout(100), 0);
    char buf[4];
    std::uint64_t start = GetTickCount64();
    // The peer stays open and silent, so the 100 ms time-out is what ends this receive.
    EXPECT_FALSE(s.RecvAll(buf, 4));
    EXPECT_LT(GetTickCount64() - start, 2000u);
    close(peer);
    s.Close();
}

TEST(QoSocket, SendToAResetPeerFailsWithoutSigpipe)
{
    Listener l;
    QoSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", l.Port()));
    int peer = l.Accept();
    // Linger on with zero seconds makes close send a reset instead of an orderly end.
    linger hard{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(peer); // RST
    std::vector<char> block(64 * 1024, 'z');
    bool failed = false;
    // The first sends may still succeed before the reset is noticed, hence up to 50 blocks. A
    // SIGPIPE would end the whole test program.
    for (int i = 0; i < 50 && !failed; ++i)
        failed = !s.SendAll(block.data(), static_cast<int>(block.size()));
    EXPECT_TRUE(failed);
    s.Close();
}

TEST(QoSocket, AttachTakesAHandle)
{
    QoSocket s;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_TRUE(s.Attach(fds[0]));
    EXPECT_EQ(s.GetHandle(), fds[0]);
    EXPECT_TRUE(s.SendAll("p", 1));
    char c;
    EXPECT_EQ(read(fds[1], &c, 1), 1);
    s.Close();
    // The test closes its own end here; fds[0] was left to s.Close.
    close(fds[1]);
}

// A worker blocked in a receive that only a socket shutdown can wake.
class BlockedReader : public QoThread {
public:
    // Connects on the creating thread, so m_connected is settled before Start.
    explicit BlockedReader(int port) { m_connected = m_sock.Connect("127.0.0.1", port); }
    void Run() override
    {
        while (IsRunning()) {
            char buf[16];
            if (!m_sock.RecvAll(buf, sizeof buf))
                break;
        }
        m_runEnded = true;
    }
    // Shutdown wakes the blocked receive but keeps the descriptor open while Run may still use it;
    // the destructor closes it. Call Stop before destroying a started reader, because m_sock goes
    // before the QoThread part does.
    void OnStop() override { m_sock.Shutdown(); }
    ~BlockedReader() override { m_sock.Close(); }

    bool m_connected = false;
    // Written by the worker and read by the test's thread, hence atomic.
    std::atomic<bool> m_runEnded{false};

private:
    QoSocket m_sock;
};

TEST(QoThread, WaitWithoutAThreadIsMinusOne)
{
    BlockedReader r(1);
    EXPECT_EQ(r.Wait(1000), -1);
}

TEST(QoThread, StopWithShutdownWakesABlockedRun)
{
    Listener l;
    BlockedReader r(l.Port());
    ASSERT_TRUE(r.m_connected);
    int peer = l.Accept();
    ASSERT_NE(r.Start(), nullptr);
    EXPECT_TRUE(r.IsRunning());
    // The time-out shows Run still blocked: the peer sends nothing, so IsRunning is not looked at
    // again until RecvAll returns.
    EXPECT_EQ(r.Wait(100), static_cast<int>(WAIT_TIMEOUT));
    std::uint64_t start = GetTickCount64();
    r.Stop();
    EXPECT_LT(GetTickCount64() - start, 1000u);
    EXPECT_TRUE(r.m_runEnded.load()) << "Stop returns after Run";
    EXPECT_FALSE(r.IsRunning());
    // Once stopped, the object answers as one that was not started.
    EXPECT_EQ(r.Wait(0), -1);
    close(peer);
}

} // namespace
