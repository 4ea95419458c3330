/*
 * Exercises the exported Peldor_ calls: starting and stopping the check engine, querying its
 * record over a local socket, looking up a UDP port through STUN, keeping a UPnP controller, and
 * logging. The fixture gives each test a free query port, a configuration file of its own,
 * loopback as the only address and a router library that finds nothing. TearDown stops the engine
 * before it restores the shared settings. Tests that need another router replace the UpnpApi table
 * after SetUp has run.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "peldor/check_engine.h"
#include "peldor/debug_sink.h"
#include "peldor/local_addresses.h"
#include "peldor/peldor.h"
#include "peldor/query_service.h"
#include "peldor/upnp_mapping.h"
#include "platform/win/debug_output.h"
#include "util/log.h"
#include "tests/peldor/fake_stun_server.h"
#include "tests/peldor/free_port.h"
#include "tests/peldor/stund_process.h"

namespace {
using Clock = std::chrono::steady_clock;

std::vector<in_addr> LoopbackOnly()
{
    in_addr a{};
    a.s_addr = htonl(INADDR_LOOPBACK);
    return {a};
}

int NoDiscover(LNatUpnpController** c)
{
    *c = nullptr;
    return -1;
}
int NoCall(int) { return 0; }
const UpnpApi kNoUpnp = {NoDiscover, nullptr, nullptr, nullptr, nullptr, NoCall};

class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetNatState();
        m_settings = NatSettings();
        m_provider = SetLocalAddressProvider(&LoopbackOnly);
        m_api = SetUpnpApi(&kNoUpnp);
        NatSettings().queryPort = FreeTcpPort();
        NatSettings().configPath = ::testing::TempDir() + "PeldorConfig_" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".xml";
        // Removes any leftover file, so a test that writes no configuration really starts without
        // one.
        std::remove(NatSettings().configPath.c_str());
        setenv("PELDOR_EXPORTS_TEST_HOME", ::testing::TempDir().c_str(), 1); // logs go there
    }
    void TearDown() override
    {
        // Runs after a failed assertion too, and comes first, so that the engine has been stopped
        // before the settings and the function tables change back.
        Peldor_Stop();
        ResetNatState();
        std::remove(NatSettings().configPath.c_str());
        NatSettings() = m_settings;
        SetUpnpApi(m_api);
        SetLocalAddressProvider(m_provider);
    }
    void WriteConfig(const std::string& servers, int count)
    {
        std::ofstream(NatSettings().configPath) << "<StunCount>" << count << "</StunCount>" << servers;
    }
    static std::string Server(int i, int port)
    {
        // Servers count from 1 in the file but from 0 in currentIndex: Stun1 is index 0.
        std::string n = std::to_string(i);
        return "<Stun" + n + "><Host>127.0.0.1</Host><Port>" + std::to_string(port) + "</Port></Stun" + n + ">";
    }

    PeldorSettings m_settings;
    LocalAddressProvider m_provider = nullptr;
    const UpnpApi* m_api = nullptr;
};
}

TEST_F(ExportsTest, StartServesZerosThenTheRecordAndRestarts)
{
    if (StundPath().empty())
        GTEST_SKIP() << "stund is not installed";
    StundProcess stund;
    ASSERT_TRUE(stund.Start());
    WriteConfig(Server(1, stund.Port()), 1);

    auto start = Clock::now();
    ASSERT_EQ(Peldor_Start(), 0);
    S_NatInfo n;
    // Filled with a nonzero pattern, so the zeros checked below must have been written by the
    // query.
    std::memset(&n, 0x5a, sizeof n);
    ASSERT_TRUE(Peldor_GetNatInfoBySock(&n));
    const S_NatInfo zero{};
    EXPECT_EQ(std::memcmp(&n, &zero, sizeof n), 0) << "before the first pass the record is all zero";
    // The direct call reports false as long as there is no result, while the socket query succeeds
    // with a zero record.
    EXPECT_FALSE(Peldor_GetNatInfo2(&n));

    bool got = false;
    while (!got && Clock::now() - start < std::chrono::seconds(8)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Success of the query is not enough, since it also succeeds before the first pass; a
        // public address in GIP shows that the pass has finished.
        got = Peldor_GetNatInfoBySock(&n) && n.GIP[0];
    }
    ASSERT_TRUE(got);
    EXPECT_STREQ(n.GIP, "127.0.0.1");
    EXPECT_STREQ(n.LIP, "127.0.0.1");
    EXPECT_EQ(n.TYPE, 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(7)) << "first pass about 2 s after start, record within 5 s";
    S_NatInfo direct{};
    EXPECT_TRUE(Peldor_GetNatInfo2(&direct));
    // The record that went over the socket must match the one read directly, byte for byte.
    EXPECT_EQ(std::memcmp(&direct, &n, sizeof n), 0);
    EXPECT_GT(Peldor_Test(), 0);

    // Times a stop, a restart and a second stop together; the restart must be able to take the
    // same query port again.
    auto cycle = Clock::now();
    EXPECT_EQ(Peldor_Stop(), 0);
    EXPECT_FALSE(Peldor_GetNatInfoBySock(&n)) << "the listener is gone after stop";
    EXPECT_EQ(Peldor_Start(), 0);
    EXPECT_TRUE(Peldor_GetNatInfoBySock(&n));
    EXPECT_EQ(Peldor_Stop(), 0);
    EXPECT_LT(Clock::now() - cycle, std::chrono::seconds(5));
}

TEST_F(ExportsTest, StartFailures)
{
    EXPECT_EQ(Peldor_Start(), -2) << "no configuration";
    EXPECT_FALSE(NatState().running.load());

    // A configuration with no servers is accepted, so this start gets past the -2 above and fails
    // only at the occupied port.
    WriteConfig("", 0);
    // Someone else holds the query port.
    int blocker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(NatSettings().queryPort));
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(blocker, 1), 0);
    EXPECT_EQ(Peldor_Start(), -5);
    EXPECT_FALSE(NatState().running.load());
    close(blocker);
    // The same call works once the port is free, so the failed start has left nothing behind that
    // blocks another.
    EXPECT_EQ(Peldor_Start(), 0);
}

// The listener sends 69 bytes of 'A' with no terminator anywhere: two texts of 32 bytes, a type of
// 4 and a flag of 1. The reader has to end each text inside its own field, which leaves 31
// characters.
TEST_F(ExportsTest, QueryRecordTextsAreTerminatedInTheirFields)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(NatSettings().queryPort));
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    // Started after listen, so the query can connect even if this thread has not reached accept
    // yet.
    std::thread server([listener] {
        int c = accept(listener, nullptr, nullptr);
        char junk[69];
        std::memset(junk, 'A', sizeof junk);
        // MSG_NOSIGNAL turns a closed connection into an error return; without it SIGPIPE would
        // end the test program.
        send(c, junk, sizeof junk, MSG_NOSIGNAL);
        close(c);
    });
    S_NatInfo n{};
    EXPECT_TRUE(Peldor_GetNatInfoBySock(&n));
    server.join();
    close(listener);
    EXPECT_EQ(std::strlen(n.GIP), 31u);
    EXPECT_EQ(std::strlen(n.LIP), 31u);
}

TEST(NatInfoWire, FieldsAtTheirOffsetsTypeLittleEndian)
{
    S_NatInfo n = UnknownNatInfo();
    std::strcpy(n.GIP, "203.0.113.1");
    std::strcpy(n.LIP, "10.77.0.2");
    // Four different bytes make the order visible: the lowest, 0x04, must be at offset 64 and the
    // highest, 0x01, at offset 67.
    n.TYPE = 0x01020304;
    n.UPNP = 1;
    std::uint8_t wire[kNatInfoWireSize];
    EncodeNatInfo(n, wire);
    // The lengths include the terminator: 11 characters and a zero here, 9 and a zero for the next
    // text.
    EXPECT_EQ(std::memcmp(wire, "203.0.113.1", 12), 0);
    EXPECT_EQ(std::memcmp(wire + 32, "10.77.0.2", 10), 0);
    EXPECT_EQ(wire[64], 0x04);
    EXPECT_EQ(wire[67], 0x01);
    EXPECT_EQ(wire[68], 1);
    S_NatInfo back = DecodeNatInfo(wire);
    EXPECT_EQ(std::memcmp(&back, &n, sizeof n), 0);
}

TEST_F(ExportsTest, UdpPortMapMovesToTheNextServerOnFailure)
{
    NatSettings().stun.waitMs[0] = 20;
    NatSettings().stun.waitMs[1] = 20;
    NatSettings().stun.waitMs[2] = 20;
    FakeStunServer s0(FakeStunServer::Silent), s1(FakeStunServer::Silent), s2(FakeStunServer::Silent);
    WriteConfig(Server(1, s0.Port()) + Server(2, s1.Port()) + Server(3, s2.Port()), 3);
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    // The first lookup asks index 2, fails and leaves 3. That is past the list of three, so the
    // second asks index 0 and leaves 1. Server 1 is therefore never asked, and the other two hear
    // four requests each.
    NatState().currentIndex = 2;
    EXPECT_EQ(Peldor_GetUdpPortMap("", 0, udp), -1);
    EXPECT_EQ(NatState().currentIndex.load(), 3);
    EXPECT_EQ(Peldor_GetUdpPortMap(nullptr, 0, udp), -1); // index 3 is out of range: server 0
    EXPECT_EQ(NatState().currentIndex.load(), 1);
    // Gives the fake servers time to count datagrams that are still queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(s0.Requests(), 4);
    EXPECT_EQ(s1.Requests(), 0);
    EXPECT_EQ(s2.Requests(), 4);

    // The answering server gets waits long enough for a loaded machine.
    for (int i = 0; i < 3; ++i)
        NatSettings().stun.waitMs[i] = 1000;
    FakeStunServer answering(FakeStunServer::Answer);
    // A host and port given by the caller are used instead of the configured list.
    int port = Peldor_GetUdpPortMap("127.0.0.1", answering.Port(), udp);
    sockaddr_in own{};
    socklen_t length = sizeof own;
    // The socket was never bound by hand; the system chose its port at the first send, so it can
    // be read only now. With no NAT on loopback, the mapped port is this same port.
    getsockname(udp, reinterpret_cast<sockaddr*>(&own), &length);
    EXPECT_EQ(port, ntohs(own.sin_port));
    close(udp);
}

TEST_F(ExportsTest, SecondStartIsRefusedAndLeavesTheEngineRunning)
{
    FakeStunServer server(FakeStunServer::Answer);
    WriteConfig(Server(1, server.Port()), 1);
    ASSERT_EQ(Peldor_Start(), 0);
    // The refusal must not clean up what the first start made: the started flag stays set and the
    // listener keeps answering.
    EXPECT_EQ(Peldor_Start(), -5);
    EXPECT_TRUE(NatState().started.load());
    S_NatInfo n{};
    EXPECT_TRUE(Peldor_GetNatInfoBySock(&n)) << "the first engine still answers";
    EXPECT_EQ(Peldor_Stop(), 0);
    EXPECT_FALSE(Peldor_GetNatInfoBySock(&n));
    EXPECT_EQ(Peldor_Start(), 0) << "after a stop the engine starts again";
}

// An in-process check (the stack's fallback) runs its full STUN schedule
// against a silent server; a stop ends it, whether or not the engine runs.
TEST_F(ExportsTest, StopDuringAnInProcessCheckReturnsPromptly)
{
    FakeStunServer silent(FakeStunServer::Silent);
    WriteConfig(Server(1, silent.Port()), 1);
    for (bool engine : {false, true}) {
        SCOPED_TRACE(engine ? "engine started" : "engine not started");
        if (engine) {
            ASSERT_EQ(Peldor_Start(), 0);
        }
        // Both rounds share one server, so the second begins with a count above zero and has to
        // compare with this value.
        const int before = silent.Requests();
        std::atomic<bool> returned{false};
        std::thread check([&] {
            Peldor_GetNatInfo();
            returned = true;
        });
        // The check is under way once the server has heard it.
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (silent.Requests() == before && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GT(silent.Requests(), before);
        // The server never answers, so the check is still in its waits when the stop comes.
        EXPECT_FALSE(returned.load());
        auto start = Clock::now();
        EXPECT_EQ(Peldor_Stop(), 0);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
        check.join();
        EXPECT_FALSE(NatState().started.load());
        // The stop must leave no engine thread to join, also in the round where the engine was
        // never started.
        EXPECT_FALSE(NatState().checkThread.joinable());
        S_NatInfo n{};
        EXPECT_FALSE(Peldor_GetNatInfoBySock(&n));
    }
}

namespace {
// Atomic because the check's thread sets it while the test's thread polls it.
std::atomic<bool> g_discovering{false};
// A router search that takes seconds, as a real one on a quiet network does.
int SlowDiscover(LNatUpnpController** c)
{
    *c = nullptr;
    // Set before the sleep, so the test calls stop while the search is still going on.
    g_discovering = true;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return -1;
}
const UpnpApi kSlowUpnp = {SlowDiscover, nullptr, nullptr, nullptr, nullptr, NoCall};
}

TEST_F(ExportsTest, StopDoesNotWaitForTheRouterSearchOfAnInProcessCheck)
{
    // Error answers give no mapped address (NAT type 255), so the check goes on
    // to look for a UPnP router.
    FakeStunServer refusing(FakeStunServer::Error);
    WriteConfig(Server(1, refusing.Port()), 1);
    // Takes the place of the table from SetUp; TearDown restores the one from before the test.
    SetUpnpApi(&kSlowUpnp);
    g_discovering = false;
    std::thread check([] { Peldor_GetNatInfo(); });
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!g_discovering.load() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(g_discovering.load());
    auto start = Clock::now();
    EXPECT_EQ(Peldor_Stop(), 0);
    // The search sleeps for 3 seconds and is seen within moments of its start, so a stop that
    // waited for it could not finish in under 2.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    check.join();
}

TEST_F(ExportsTest, FirstConfigurationLoadOnManyThreadsLoadsOnce)
{
    FakeStunServer silent(FakeStunServer::Silent);
    WriteConfig(Server(1, silent.Port()), 1);
    // The counter is compared with its earlier value, since it need not be zero when the test
    // begins.
    const int before = Peldor_Test();
    std::vector<std::thread> threads;
    // Eight threads race for the first load; those that lose must find the configuration loaded
    // and not load it again.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([] { EnsureConfig(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(Peldor_Test(), before + 1) << "one load (each load counts once)";
    EXPECT_EQ(ConfigSnapshot().stunCount, 1);
}

namespace {
std::vector<std::string> g_pieces;
// Keeps a copy of each piece, so the checks do not depend on how long the caller's buffer lives.
void Capture(const char* text, void*) { g_pieces.emplace_back(text); }
}

TEST(DebugOutputSink, LongLinesGoOutInPiecesOf1023)
{
    DebugOutputHandler previous = SetDebugOutputHandler(Capture, nullptr);
    g_pieces.clear();
    // 2500 characters make two full pieces of 1023 and a rest of 454.
    std::string line(2500, 'x');
    DebugOutputSink(line.c_str(), nullptr);
    // Restored before the checks, because a failed ASSERT_EQ returns at once and would leave
    // Capture installed for later tests.
    SetDebugOutputHandler(previous, nullptr);
    ASSERT_EQ(g_pieces.size(), 3u);
    EXPECT_EQ(g_pieces[0].size(), 1023u);
    EXPECT_EQ(g_pieces[1].size(), 1023u);
    EXPECT_EQ(g_pieces[2].size(), 454u);
}

namespace {
// A scripted UPnP library: records what is asked of it.
struct FakeUpnp {
    int discoverResult = 0;
    const char* publicIp = "11.0.0.1";
    int mapResult = 0;
    int discovers = 0, frees = 0, external = 0, internal = 0;
} g_fake;
// Only a non-null marker: the fake functions never read through it, and nothing may dereference
// it.
LNatUpnpController* const kController = reinterpret_cast<LNatUpnpController*>(0x1000);
int FakeDiscover(LNatUpnpController** c)
{
    ++g_fake.discovers;
    *c = g_fake.discoverResult == 0 ? kController : nullptr;
    return g_fake.discoverResult;
}
int FakePublicIp(LNatUpnpController*, char* ip) { std::strcpy(ip, g_fake.publicIp); return 0; }
int FakeMap(LNatUpnpController*, const char*, int ext, int in, const char*)
{
    // Recorded in the library's argument order, external before internal, so the test can see how
    // the export passes its two ports.
    g_fake.external = ext;
    g_fake.internal = in;
    return g_fake.mapResult;
}
int FakeRemove(LNatUpnpController*, int ext, const char*)
{
    g_fake.external = ext;
    return g_fake.mapResult;
}
int FakeFree(LNatUpnpController** c)
{
    ++g_fake.frees;
    *c = nullptr;
    return 0;
}
const UpnpApi kFake = {FakeDiscover, FakePublicIp, FakeMap, FakeRemove, FakeFree, NoCall};
}

// Follows one controller by its counts. The router with the wrong address is found and freed, the
// second search is kept, and the mapping reuses it, so discovers stays at 2. The failed removal
// frees it, the next call searches a third time, and clearing frees that one.
TEST_F(ExportsTest, UpnpControllerIsKeptOnlyForOurRouter)
{
    SetUpnpApi(&kFake);
    // The counts and scripted results are global, so they start afresh here.
    g_fake = FakeUpnp{};
    NatState().running = true;
    EXPECT_FALSE(Peldor_UpnpAvailable("1.2.3.4")) << "a router with another public address";
    EXPECT_EQ(g_fake.frees, 1);
    EXPECT_TRUE(Peldor_UpnpAvailable("11.0.0.1"));
    EXPECT_TRUE(Peldor_UpnpAvailable("ignored")) << "a cached controller answers at once";
    EXPECT_EQ(g_fake.discovers, 2);

    EXPECT_TRUE(Peldor_UpnpSetTcpPortMap(7000, 8000));
    EXPECT_EQ(g_fake.external, 8000) << "the export's second port goes first";
    EXPECT_EQ(g_fake.internal, 7000);
    EXPECT_EQ(g_fake.discovers, 2);
    g_fake.mapResult = 718;
    EXPECT_FALSE(Peldor_UpnpRemoveTcpPortMap(8000));
    EXPECT_EQ(g_fake.frees, 2) << "a failed call frees the controller";
    g_fake.mapResult = 0;
    EXPECT_TRUE(Peldor_UpnpRemoveTcpPortMap(8000));
    EXPECT_EQ(g_fake.discovers, 3);
    Peldor_UpnpClearController();
    EXPECT_EQ(g_fake.frees, 3);
    g_fake.discoverResult = -3;
    EXPECT_FALSE(Peldor_UpnpSetTcpPortMap(1, 1));
    EXPECT_TRUE(Peldor_UpnpCanTcpPortMap("10.0.0.2", 1, 1));
}

// A process of another user holds the query port and sends a full-sized record with a made-up
// address. The query must return false and leave the caller's record empty, although connecting
// works.
TEST_F(ExportsTest, QueryRefusesAListenerOfAnotherUser)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    // The child writes one byte when it is listening; the parent waits for it, so the query cannot
    // run before the port is taken.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    int port = NatSettings().queryPort;
    pid_t child = fork();
    if (child == 0) {
        // The group goes first: once setuid has given up root, the process may no longer change
        // its group.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(1);
        prctl(PR_SET_PDEATHSIG, SIGKILL); // after setuid, which clears it: ends with the test
        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 4) != 0)
            _exit(2);
        char one = 1;
        (void)!write(ready[1], &one, 1);
        for (;;) {
            int c = accept(l, nullptr, nullptr);
            char fake[69] = "6.6.6.6";
            send(c, fake, sizeof fake, MSG_NOSIGNAL);
            close(c);
        }
    }
    // With the parent's write end closed, read returns 0 if the child exits early, and the test
    // fails instead of blocking forever.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    S_NatInfo n{};
    EXPECT_FALSE(Peldor_GetNatInfoBySock(&n));
    EXPECT_EQ(n.GIP[0], '\0');
    kill(child, SIGKILL);
    // Reaps the killed child, so it does not stay behind as a zombie.
    waitpid(child, nullptr, 0);
}

TEST(PeldorSetLogFile, InstallsTheDebuggerSink)
{
    DebugOutputHandler previous = SetDebugOutputHandler(Capture, nullptr);
    g_pieces.clear();
    // The process id gives the log a folder of its own, which is removed whole at the end.
    std::string prefix = ::testing::TempDir() + "peldor_setlog_" + std::to_string(getpid()) + "/Peldor";
    EXPECT_EQ(Peldor_SetLogFile(prefix.c_str(), 1, 1), 0);
    QoWriteLog(QoLogI, "to the debugger %d", 42);
    // The hook goes before g_pieces is read, so that later log lines no longer reach Capture.
    QoGlobalLog().SetLineHook(nullptr, nullptr);
    SetDebugOutputHandler(previous, nullptr);
    bool seen = false;
    // Looks through all pieces, as other log lines may have been captured too.
    for (const auto& p : g_pieces)
        seen = seen || p.find("to the debugger 42") != std::string::npos;
    EXPECT_TRUE(seen);
    std::error_code ignored;
    std::filesystem::remove_all(::testing::TempDir() + "peldor_setlog_" + std::to_string(getpid()), ignored);
}
