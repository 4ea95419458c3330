// The signalling connection against a server host that drops every packet: a
// second network namespace behind a veth pair, whose nftables input policy is
// drop. Both namespaces are this test's own and end with its process.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ruviru/p2p/p2p_client_stack.h"
#include "ruviru/signal/tcp_to_p2p_server.h"
#include "tests/lab/netns_lab.h"

namespace {

constexpr const char* kHost = "10.203.0.2";

using lab::RunProgram;

class Blackhole : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(geteuid(), 0u) << "the namespace lab needs root";
        ASSERT_EQ(unshare(CLONE_NEWNET), 0) << std::strerror(errno);
        ASSERT_EQ(RunProgram({"ip", "link", "set", "lo", "up"}), 0);
        // The server host: a child in a namespace of its own, killed with us.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t parent = getpid();
        m_host = fork();
        ASSERT_GE(m_host, 0);
        if (m_host == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent || unshare(CLONE_NEWNET) != 0)
                _exit(1);
            char c = 1;
            if (write(ready[1], &c, 1) != 1)
                _exit(1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        const std::string pid = std::to_string(m_host);
        const std::vector<std::string> in = {"nsenter", "-t", pid, "-n"};
        auto there = [&](std::vector<std::string> args) {
            args.insert(args.begin(), in.begin(), in.end());
            return RunProgram(args);
        };
        ASSERT_EQ(RunProgram({"ip", "link", "add", "bh0", "type", "veth", "peer", "name", "bh1", "netns", pid}), 0);
        ASSERT_EQ(RunProgram({"ip", "addr", "add", "10.203.0.1/24", "dev", "bh0"}), 0);
        ASSERT_EQ(RunProgram({"ip", "link", "set", "bh0", "up"}), 0);
        ASSERT_EQ(there({"ip", "addr", "add", "10.203.0.2/24", "dev", "bh1"}), 0);
        ASSERT_EQ(there({"ip", "link", "set", "bh1", "up"}), 0);
        ASSERT_EQ(there({"nft", "add table inet blackhole"}), 0);
        ASSERT_EQ(there({"nft", "add chain inet blackhole input { type filter hook input priority 0 ; policy drop ; }"}),
                  0);
    }
    void TearDown() override
    {
        if (m_host > 0) {
            kill(m_host, SIGKILL);
            waitpid(m_host, nullptr, 0);
        }
    }

    pid_t m_host = -1;
};

TEST_F(Blackhole, SignallingConnectFailsWithinItsTimeout)
{
    EXPECT_EQ(P2pSignalSettings().connectTimeoutMs, 10000);
    P2pSignalSettings settings;
    settings.connectTimeoutMs = 1000;
    CP2PClientStack stack;
    stack.SetSignalSettings(settings);
    To_P2P_Server* server = stack.GetP2PServer(kHost, 6000);
    ASSERT_NE(server, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(server->conn.Connect(kHost, 6000, "alice", server, &stack));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Not refused or unreachable at once (the host is there and silent), and not
    // held for the kernel's retries either.
    EXPECT_GE(took, 950);
    EXPECT_LT(took, 6000);
    EXPECT_FALSE(server->conn.IsLogined());
    EXPECT_EQ(server->conn.Wait(0), -1); // no receive thread
}

// The stack's own connects (a device's TCP video port, the relay) end within the
// stack's connect time-out as well.
TEST_F(Blackhole, VideoAndRelayConnectsFailWithinTheirTimeout)
{
    EXPECT_EQ(P2pStackSettings().connectTimeoutMs, 10000);
    P2pStackSettings settings;
    settings.connectTimeoutMs = 1000;
    CP2PClientStack stack;
    stack.SetStackSettings(settings);
    const char* key = "BLACKHOLED:0";
    CPuaNode* node = stack.GetOrAddPua(key);
    ASSERT_NE(node, nullptr);
    stack.LockMap();
    std::snprintf(node->szFwdHost, sizeof node->szFwdHost, "%s", kHost);
    node->nFwdPort = 7000;
    stack.UnlockMap();
    const struct {
        const char* what;
        std::function<bool()> connect;
    } rows[] = {
        {"video", [&] { return stack.OpenTcpVideoChannel(kHost, 7001, key); }},
        {"relay", [&] { return stack.ConnectForwardServer(node); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(row.connect());
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(took, 950);
        EXPECT_LT(took, 6000);
    }
}

} // namespace
