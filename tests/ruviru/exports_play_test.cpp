// Plays through the exports end to end against the simulated signalling server,
// its device's media side and the simulated relay on loopback: each forced
// connection mode gives its log line, 240 frames reach the video library
// byte-identical, the notify codes come in order, the stop is answered and the
// logout reaches the server; InitP2p and LogoutServer over and over leave no
// thread or descriptor behind.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/video/kavex_video.h"
#include "platform/win/tick.h"
#include "platform/video/kavex_video_test.h"
#include "ruviru/ruviru.h"
#include "ruviru/ruviru_app.h"
#include "sim/media/device_media.h"
#include "sim/signal_server.h"
#include "tests/ruviru/p2p/p2p_test_util.h"

// Drives the client through its exports against scripted peers on loopback and judges it by what
// it leaves behind: notify texts, the video library's journal and dump, and the frames the
// signalling server saw. The fixture shortens the waits of the process-wide app and replaces its
// channel clock. The fixture's play tests then open the stack with Init, attach a screen and only
// afterwards ask for the play, so the recorders are in place before the first byte. Callbacks may
// come on other threads, hence the mutex in both recorders and the polling with WaitUntil. The
// last test runs the server as a child process instead.
extern char** environ;

using p2ptest::FakePeldor;
using p2ptest::WaitUntil;

namespace {

// With the sizes from MakeFrames, 240 frames make 71800 bytes: 34 rounds of seven frames at 2100
// bytes a round, then one frame of 180 and one of 220.
constexpr int kFrames = 240;

// Seconds added to the real time. It is a global because the clock is handed over as a plain
// function without a cookie, and atomic because a test changes it while the stack may be reading
// the clock.
std::atomic<std::int64_t> g_clockOffset{0};
std::int64_t ScaledClock()
{
    return static_cast<std::int64_t>(std::time(nullptr)) + g_clockOffset.load();
}

// Records the notify callbacks as text, in order of arrival, so that a test can compare positions
// in the list to prove which notify came first.
struct Notes {
    std::mutex m;
    std::vector<std::string> all; // "text code success"
    static void Fn(const char* text, int code, int success, void* cookie)
    {
        auto* n = static_cast<Notes*>(cookie);
        std::lock_guard<std::mutex> hold(n->m);
        // Only the low byte of success is kept, so 1 stays 1 and -1 would be written as 255. A
        // play notify for device CAMF thus reads "CAMF:0 3 1".
        n->all.push_back(std::string(text) + " " + std::to_string(code) + " " + std::to_string(success & 0xFF));
    }
    // The first such note at or after position from; -1 when none.
    int Index(const std::string& note, int from = 0)
    {
        std::lock_guard<std::mutex> hold(m);
        // A negative start counts as 0, and a start past the end finds nothing. The whole text
        // must match, so "X 3 1" does not find "X 3 10".
        for (std::size_t i = static_cast<std::size_t>(from < 0 ? 0 : from); i < all.size(); ++i)
            if (all[i] == note)
                return static_cast<int>(i);
        return -1;
    }
    std::string Text()
    {
        std::lock_guard<std::mutex> hold(m);
        std::string s;
        for (const std::string& n : all)
            s += n + "; ";
        return s;
    }
};

// Builds n distinguishable frames: each carries its number in the text and a filler letter that
// changes from frame to frame, so a lost, repeated or swapped frame shows up as a byte difference.
std::vector<std::string> MakeFrames(int n)
{
    std::vector<std::string> frames;
    for (int i = 0; i < n; ++i) {
        // The length is given because the literal begins with zero bytes; without it the string
        // would end up empty.
        std::string f("\0\0\0\x01", 4);
        f += static_cast<char>(i == 0 ? 0x67 : 0x41);
        f += "frame " + std::to_string(i) + ":";
        // Sizes run from 180 to 420 bytes in steps of 40 and start again every seventh frame;
        // frame 27 gets 180 + 6 * 40 = 420 bytes, filled with 'b'. The header and number are far
        // shorter than 180, so resize pads and does not cut them.
        f.resize(180 + static_cast<std::size_t>(i % 7) * 40, static_cast<char>('a' + i % 26));
        frames.push_back(f);
    }
    return frames;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Common ground for the play tests. The app is one object for the whole process, so settings made
// by one test would carry into the next; SetUp therefore sets them all afresh.
class ExportsPlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        p2ptest::LogRecorder::Get();
        KavexVideoTest_Reset();
        FakePeldor::Get().Reset(2, "127.0.0.1", "127.0.0.1", 0);
        CP2PClientStack_Manager& m = RuviruApp().m_p2p;
        CP2PClientStack& stack = m.Stack();
        stack.SetPeldorCalls(FakePeldor::Calls());
        // The stack gets the address of the fixture's member, not a finished choice: Force changes
        // the member later and the stack sees the new mode without being told again.
        stack.SetConnModeForce(&forced);
        P2pStackSettings st;
        st.portMapWaitMs = 1;
        st.upnpRenewStepMs = 1;
        stack.SetStackSettings(st);
        P2pSignalSettings sig;
        sig.loginRetryMs = 50;
        stack.SetSignalSettings(sig);
        // The relay fallback test leaves the offset at 61, so it goes back to 0 before the clock
        // is handed to the stack.
        g_clockOffset = 0;
        stack.SetChannelClock(ScaledClock);
        PuaSettings pua;
        pua.stackOpenWaitMs = 20;
        pua.loginRetryMs = 100;
        pua.connectWaitMs = 2000;
        pua.replyWaitMs = 2000;
        pua.playStopWaitMs = 2000;
        WorkerWaits waits;
        waits.doneWaitMs = 300;
        m.SetWorkerSettings(pua, waits);
        // mkdtemp writes the generated name over the six X, so this has to be a writable array and
        // not a pointer to a literal.
        char dir[] = "/tmp/ruviru_exports_play_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
    }
    void TearDown() override
    {
        server.Stop();
        KavexVideoTest_Reset();
        // The dump goes first because rmdir removes only an empty directory. In tests that wrote
        // no dump the remove just fails, and its result is not looked at.
        std::remove(DumpPath().c_str());
        rmdir(folder.c_str());
    }
    // Sets the connection mode by the same XML text the parser reads, for example
    // <Mode>TCP_C</Mode>. The old value is cleared first so that nothing of an earlier mode stays.
    void Force(const char* mode)
    {
        forced = ConnModeForce();
        const std::string text = std::string("<Mode>") + mode + "</Mode>";
        ASSERT_TRUE(ParseConnModeSet(text.c_str(), text.size(), &forced));
    }
    // Registers the notify callback, starts P2P and waits until the stack is open. The server has
    // to be started before this, since its port goes into the parameters, and the callback is set
    // first so that the login notify is not missed.
    bool Init()
    {
        KavexRuviru_SetP2pParameter("PUC-TEST", &Notes::Fn, &notes);
        S_P2P_INIT_PARAM p{};
        std::snprintf(p.stunHost, sizeof p.stunHost, "127.0.0.1");
        p.stunPort = 3478;
        std::snprintf(p.serverHost, sizeof p.serverHost, "%s", serverIp.c_str());
        p.serverPort = server.Port();
        // A result of 1 from InitP2p does not yet mean an open stack; opening goes on afterwards,
        // so the second half polls for up to 20 seconds.
        return KavexRuviru_InitP2p(p) == 1 &&
               WaitUntil([] { return RuviruApp().m_p2p.Stack().IsOpen(); }, 20000);
    }
    // On loopback the client's public UDP port is its socket's own.
    void PublicUdpPortIsTheSocketsOwn()
    {
        CP2PClientStack& stack = RuviruApp().m_p2p.Stack();
        S_PU_NAT_INFO nat = stack.ClientNat();
        sockaddr_in a{};
        socklen_t n = sizeof a;
        ASSERT_EQ(getsockname(stack.UdpSocket(), reinterpret_cast<sockaddr*>(&a), &n), 0);
        // getsockname gives the port in network byte order, while the record takes it in host
        // order.
        nat.gvp_udp = ntohs(a.sin_port);
        stack.SetClientNat(nat);
    }
    // Describes a device with a media side that sends the given frames. An empty list makes a
    // device that can be reached but sends no frame. Both addresses are the loopback address until
    // a UDP test moves them.
    sim::SimDevice MediaDevice(const std::string& id, const std::vector<std::string>& frames)
    {
        sim::SimDevice d;
        d.id = id;
        d.gip = d.lip = "127.0.0.1";
        d.media = true;
        d.mediaScript.frames = frames;
        return d;
    }
    // A screen of the video library whose input is written to the dump file.
    int Screen(const std::string& key)
    {
        const int id = KavexVideo_GetFreeId(key.c_str());
        EXPECT_EQ(KavexVideo_PlayWaitInputStreamX(id, nullptr), 1);
        EXPECT_EQ(KavexVideoTest_SetVideoDump(id, DumpPath().c_str()), 1);
        return id;
    }
    std::string DumpPath() const { return folder + "/play.h264"; }
    // A result of 0 from the logout call does not show that the request arrived, so this looks in
    // the server's own record for up to 10 seconds. The fromClient check leaves out frames the
    // server sent itself.
    bool LogoutRequestReachedTheServer()
    {
        return server.WaitFor(
            [](const std::vector<sim::SignalFrame>& frames) {
                for (const sim::SignalFrame& f : frames)
                    if (f.fromClient && f.Type() == "MSG_PUC_LOGOUT_REQ")
                        return true;
                return false;
            },
            10000);
    }

    ConnModeForce forced;
    // A parameterised test overwrites this before it starts the server; Init and the play call
    // then use the same value, so they name one server.
    std::string serverIp = "127.0.0.1";
    sim::SignalServer server;
    Notes notes;
    std::string folder;
};

// One forced mode with the way its frames travel. In the table below udp and relay are never both
// set; with neither, the device answers over TCP. The mode text also ends the device id and the
// test's name, so it may hold only letters, digits and underscores.
struct ModeCase {
    const char* mode;     // what ConnModeSet.Xml forces
    bool udp;             // the device answers over UDP
    bool relay;           // the frames come through the relay
    const char* serverIp; // a host of its own: the stack keeps one server record per host
};

// The parameter comes in through WithParamInterface so that the fixture itself stays without one
// and plain TEST_F tests can use it too.
class ExportsPlayMode : public ExportsPlay, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ExportsPlayMode, FramesReachTheVideoLibraryWholeAndTheNotifiesComeInOrder)
{
    const ModeCase& c = GetParam();
    const std::string id = std::string("CAM") + c.mode;
    const std::string key = id + ":0";
    const std::vector<std::string> frames = MakeFrames(kFrames);
    Force(c.mode);
    serverIp = c.serverIp;
    ASSERT_TRUE(server.Start(serverIp.c_str()));
    sim::DeviceMedia relay;
    // For the relay case the frames sit in the relay's script and the device gets none, so
    // whatever reaches the video library can only have come through the relay.
    if (c.relay) {
        sim::MediaScript script;
        script.deviceId = id;
        script.frames = frames;
        relay.SetScript(script);
        ASSERT_TRUE(relay.ListenRelay());
        server.AddDevice(MediaDevice(id, {}));
    } else {
        sim::SimDevice d = MediaDevice(id, frames);
        if (c.udp)
            d.gip = d.lip = "127.0.0.2";
        server.AddDevice(d);
    }
    ASSERT_TRUE(Init());
    if (c.udp)
        PublicUdpPortIsTheSocketsOwn();
    p2ptest::LogRecorder& log = p2ptest::FreshLog();

    // The screen and its dump exist before the play is asked for, so the dump holds the stream
    // from its first byte.
    const int screen = Screen(key);
    ASSERT_EQ(KavexRuviru_PlayDevice(screen, nullptr, id.c_str(), serverIp.c_str(), server.Port(), "127.0.0.1",
                                     c.relay ? relay.TcpPort() : 0, 0, 1),
              1);
    EXPECT_TRUE(WaitUntil([&] { return notes.Index(key + " 3 1") >= 0; }, 20000)) << notes.Text();
    EXPECT_TRUE(log.Has(std::string("ConnectMode = ")) && log.Has(std::string("(") + c.mode + ")"));
    std::string want;
    for (const std::string& f : frames)
        want += f;
    // The journal counts bytes under two headings; their sum lets one wait serve every mode,
    // whichever way the input is counted.
    auto bytesIn = [&] {
        KavexVideoJournal j{};
        KavexVideoTest_GetJournal(screen, &j);
        return static_cast<std::size_t>(j.wholeBytes + j.rtpBytes);
    };
    // Stopping before all bytes have arrived would cut the dump short, so the stop below waits for
    // the full 71800.
    EXPECT_TRUE(WaitUntil([&] { return bytesIn() >= want.size(); }, 30000))
        << bytesIn() << " of " << want.size() << " bytes";
    EXPECT_EQ(KavexRuviru_StopVideo(screen), 1);
    KavexVideo_Stop(screen); // closes the dump
    // Input beyond the expected frames is cut off, while a dump that is too short stays short and
    // fails the comparison.
    const std::string got = ReadFile(DumpPath()).substr(0, want.size());
    std::size_t differ = 0;
    // Checking got's length is enough, since the cut above makes it no longer than want. If got is
    // merely a beginning of want, differ ends at got's length.
    while (differ < got.size() && got[differ] == want[differ])
        ++differ;
    EXPECT_TRUE(got == want) << "the frames reached the video library differ from byte " << differ << " of "
                             << want.size();
    // First positions are compared, for instance 0, 1 and 2. A missing notify gives -1: the login
    // check catches it by its lower bound of 0, the other two because each must lie beyond the one
    // before.
    const int login = notes.Index("PUC-TEST 0 1");
    const int connect = notes.Index(key + " 2 1");
    const int play = notes.Index(key + " 3 1");
    EXPECT_GE(login, 0) << notes.Text();
    EXPECT_GT(connect, login) << notes.Text();
    EXPECT_GT(play, connect) << notes.Text();
    if (!c.relay) {
        // The answer to the stop may come after StopVideo has returned, so it is polled for. While
        // it is missing, -1 is not greater than play and the wait goes on.
        EXPECT_TRUE(WaitUntil([&] { return notes.Index(key + " 10 1") > play; }, 10000)) << notes.Text();
    }
    EXPECT_EQ(KavexRuviru_StopVideo(screen), 0) << "no worker plays it any more";
    EXPECT_EQ(KavexRuviru_LogoutServer(), 0);
    EXPECT_TRUE(LogoutRequestReachedTheServer());
}

INSTANTIATE_TEST_SUITE_P(Forced, ExportsPlayMode,
                         ::testing::Values(ModeCase{"TCP_C", false, false, "127.0.0.11"},
                                           ModeCase{"TCP_S", false, false, "127.0.0.12"},
                                           ModeCase{"UDP_S", true, false, "127.0.0.13"},
                                           ModeCase{"UDP_C", true, false, "127.0.0.14"},
                                           ModeCase{"FWD", false, true, "127.0.0.15"}),
                         [](const ::testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.mode); });

TEST_F(ExportsPlay, UdpPlayWithoutFramesFallsBackToTheRelayWithItsNotifiesInOrder)
{
    // Nothing forced: the cone NATs of both sides decide UDP; the device then stays silent.
    sim::SimDevice d = MediaDevice("CAMF", {});
    d.gip = d.lip = "127.0.0.2";
    server.AddDevice(d);
    ASSERT_TRUE(server.Start(serverIp.c_str()));
    // Only the relay has frames, 60 of them. The device's list is empty, so the direct channel
    // opens but never delivers a picture.
    sim::MediaScript relayScript;
    relayScript.deviceId = "CAMF";
    relayScript.frames = MakeFrames(60);
    sim::DeviceMedia relay;
    relay.SetScript(relayScript);
    ASSERT_TRUE(relay.ListenRelay());
    ASSERT_TRUE(Init());
    PublicUdpPortIsTheSocketsOwn();
    const int screen = Screen("CAMF:0");
    ASSERT_EQ(KavexRuviru_PlayDevice(screen, nullptr, "CAMF", serverIp.c_str(), server.Port(), "127.0.0.1",
                                     relay.TcpPort(), 0, 1),
              1);
    // The clock is moved only once the direct play has been reported. Moved earlier, the jump
    // could already be part of the channel's starting time, and no minute would seem to pass.
    ASSERT_TRUE(WaitUntil([&] { return notes.Index("CAMF:0 3 1") >= 0; }, 20000)) << notes.Text();
    g_clockOffset = 61; // a minute without a playable frame, on the scaled clock
    ASSERT_TRUE(WaitUntil([&] { return notes.Index("CAMF:0 11 0") >= 0; }, 20000)) << notes.Text();
    const int timeout = notes.Index("CAMF:0 11 0");
    // The relay's notify has the same text as the first one, so the search starts at the time-out.
    // With play at 2, time-out at 3 and the relay's play at 4, a search from 0 would find 2 and
    // prove nothing.
    EXPECT_TRUE(WaitUntil([&] { return notes.Index("CAMF:0 3 1", timeout) > timeout; }, 20000))
        << "the relay's play notify follows the time-out: " << notes.Text();
    KavexVideoJournal j{};
    EXPECT_TRUE(WaitUntil([&] {
        KavexVideoTest_GetJournal(screen, &j);
        return j.wholeFrames >= 60;
    }, 20000)) << j.wholeFrames << " frames came through the relay";
    const int login = notes.Index("PUC-TEST 0 1");
    const int connect = notes.Index("CAMF:0 2 1");
    const int play = notes.Index("CAMF:0 3 1");
    EXPECT_GE(login, 0) << notes.Text();
    EXPECT_GT(connect, login) << notes.Text();
    EXPECT_GT(play, connect) << notes.Text();
    EXPECT_GT(timeout, play) << notes.Text();
    EXPECT_EQ(KavexRuviru_StopVideo(screen), 1);
    EXPECT_EQ(KavexRuviru_LogoutServer(), 0);
}

// The statistics callback of a P2P screen, set through the export, reports in
// each period the bit rate of what the device sent in it (kbit/s = bytes / 128
// per whole second; over TCP the device's bytes include its 4-byte length
// headers, which the client does not count: about 1.3 % here).
struct Rates {
    // Guards seen and ticks. The server pointer and the device id are set before the callback is
    // registered and stay unchanged, so they are read without it.
    std::mutex m;
    const sim::SignalServer* server = nullptr;
    std::string device;
    std::vector<std::pair<double, std::uint64_t>> seen; // current kbit/s, bytes the device had sent then
    std::vector<std::int64_t> ticks;                    // ms of each report
    static void Fn(double current, double, double, double, void* cookie)
    {
        auto* r = static_cast<Rates*>(cookie);
        std::uint64_t sent = 0;
        // The sent count is fetched before the lock is taken, so this mutex is not held during the
        // call into the server. The count is a running total; the test subtracts neighbouring
        // entries to get one period's bytes.
        r->server->MediaSent(r->device, nullptr, &sent);
        std::lock_guard<std::mutex> hold(r->m);
        r->seen.emplace_back(current, sent);
        r->ticks.push_back(static_cast<std::int64_t>(GetTickCount64()));
    }
};

struct RateCase {
    const char* mode;
    bool udp;
    const char* serverIp;
};

class ExportsPlayRates : public ExportsPlay, public ::testing::WithParamInterface<RateCase> {};

TEST_P(ExportsPlayRates, StatisticsCallbackReportsTheBitRateTheDeviceSentInEachPeriod)
{
    const RateCase& c = GetParam();
    const std::string id = std::string("CAMK") + c.mode;
    Force(c.mode);
    serverIp = c.serverIp;
    ASSERT_TRUE(server.Start(serverIp.c_str()));
    sim::SimDevice d = MediaDevice(id, MakeFrames(2400)); // about 12 s at 5 ms a frame
    if (c.udp)
        d.gip = d.lip = "127.0.0.2";
    server.AddDevice(d);
    ASSERT_TRUE(Init());
    if (c.udp)
        PublicUdpPortIsTheSocketsOwn();
    Rates rates;
    rates.server = &server;
    rates.device = id;
    const int screen = Screen(id + ":0");
    // Registered before the play starts, so the reports are collected from the first one on; the
    // cookie's fields are already filled by then.
    ASSERT_EQ(KavexRuviru_SetCallBackKbps(static_cast<unsigned>(screen), &Rates::Fn, &rates), 1);
    ASSERT_EQ(KavexRuviru_PlayDevice(screen, nullptr, id.c_str(), serverIp.c_str(), server.Port(), "", 0, 0, 1), 1);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> hold(rates.m);
        return rates.seen.size() >= 4;
    }, 30000));
    std::lock_guard<std::mutex> hold(rates.m);
    // The first report closes the period opened at attach; judge the full ones after it.
    for (std::size_t i = 2; i < 4; ++i) {
        const double bytes = static_cast<double>(rates.seen[i].second - rates.seen[i - 1].second);
        // The client divides by the whole seconds of its own period, which is
        // over 3000 ms; this clock reads both ends a little later, so a period
        // of 2999 ms here is one just over 3000 ms there.
        const std::int64_t seconds = std::max<std::int64_t>(3, (rates.ticks[i] - rates.ticks[i - 1]) / 1000);
        // At 200 frames a second of 300 bytes on average, 3 seconds bring 180000 bytes: 180000 /
        // 128 / 3 = 468.75 kbit/s. The 4-byte headers add about 1.3 %, well inside the 5 % allowed
        // below.
        const double expected = bytes / 128 / static_cast<double>(seconds);
        // Without this a period in which nothing was sent would pass, because 0 is near 0.
        EXPECT_GT(expected, 0) << "period " << i;
        EXPECT_NEAR(rates.seen[i].first, expected, expected * 0.05) << "period " << i;
    }
    KavexRuviru_SetCallBackKbps(static_cast<unsigned>(screen), nullptr, nullptr);
    KavexRuviru_StopVideo(screen);
    KavexRuviru_LogoutServer();
}

INSTANTIATE_TEST_SUITE_P(P2p, ExportsPlayRates,
                         ::testing::Values(RateCase{"TCP_C", false, "127.0.0.16"},
                                           RateCase{"UDP_S", true, "127.0.0.17"}),
                         [](const ::testing::TestParamInfo<RateCase>& i) { return std::string(i.param.mode); });

// The signalling server as a program of its own, so that what it keeps per
// connection is not counted as ours.
class ServerProgram {
public:
    explicit ServerProgram(const std::string& script)
    {
        // A free port: bound and given back (nothing else on loopback takes it in between).
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        // The port is still 0 here, which lets the kernel choose a free one; getsockname then
        // tells which.
        bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(probe, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        close(probe);
        char path[] = "/tmp/ruviru_exports_script_XXXXXX";
        const int fd = mkstemp(path);
        scriptPath = path;
        (void)!write(fd, script.data(), script.size());
        close(fd);
        const std::string p = std::to_string(port);
        const char* argv[] = {SIM_SIGNAL_SERVER_BIN, "-p", p.c_str(), "-s", path, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends the child's standard output to /dev/null so that it does not mix with the test's
        // own; standard error stays as it is.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn(&pid, SIM_SIGNAL_SERVER_BIN, &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ready = WaitUntil(
            [&] {
                // Every try uses a new socket, because a socket whose connect has failed cannot be
                // relied on for another attempt. The first accepted connection shows that the
                // server is listening.
                const int s = socket(AF_INET, SOCK_STREAM, 0);
                a.sin_port = htons(static_cast<std::uint16_t>(port));
                const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
                close(s);
                return ok;
            },
            10000);
    }
    ~ServerProgram()
    {
        // The check matters: kill with -1 would signal every process the user may signal. waitpid
        // then collects the child so that no zombie remains.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::remove(scriptPath.c_str());
    }
    int port = 0;
    pid_t pid = -1;
    bool ready = false;
    std::string scriptPath;
};

TEST_F(ExportsPlay, InitAndLogoutTwentyTimesWithPlaysLeaveNoThreadOrDescriptor)
{
    Force("TCP_C");
    ServerProgram program("device CAMR gip=127.0.0.1 lip=127.0.0.1\nmedia CAMR frames=30\n");
    ASSERT_TRUE(program.ready);
    int threads = -1, descriptors = -1;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        KavexRuviru_SetP2pParameter("PUC-TEST", &Notes::Fn, &notes);
        S_P2P_INIT_PARAM p{};
        ASSERT_EQ(KavexRuviru_InitP2p(p), 1);
        ASSERT_TRUE(WaitUntil([] { return RuviruApp().m_p2p.Stack().IsOpen(); }, 20000));
        const int screen = KavexVideo_GetFreeId("CAMR:0");
        ASSERT_EQ(KavexRuviru_PlayDevice(screen, nullptr, "CAMR", "127.0.0.1", program.port, "", 0, 0, 1), 1);
        EXPECT_TRUE(WaitUntil([&] { return notes.Index("CAMR:0 3 1") >= 0; }, 20000)) << notes.Text();
        {
            // The list is emptied so that the next round cannot find this round's play notify. The
            // inner block releases the mutex before StopVideo, during which a notify may need it.
            std::lock_guard<std::mutex> hold(notes.m);
            notes.all.clear();
        }
        KavexRuviru_StopVideo(screen);
        KavexVideo_Stop(screen);
        EXPECT_EQ(KavexRuviru_LogoutServer(), 0);
        // Checked without waiting: the workers have to be gone by the time LogoutServer returns.
        EXPECT_EQ(RuviruApp().m_p2p.WorkerCount(), 0);
        // The first round leaves what lives as long as the library; later rounds add nothing.
        if (round == 0) {
            threads = p2ptest::ThreadCount();
            descriptors = p2ptest::DescriptorCount();
        } else {
            // Threads and descriptors may take a moment to go away, so the count is polled. Fewer
            // than after the first round is fine; one that stays higher is a leak.
            EXPECT_TRUE(WaitUntil([&] { return p2ptest::ThreadCount() <= threads; }, 10000))
                << p2ptest::ThreadCount() << " threads, " << threads << " after the first round";
            EXPECT_TRUE(WaitUntil([&] { return p2ptest::DescriptorCount() <= descriptors; }, 10000))
                << p2ptest::DescriptorCount() << " descriptors, " << descriptors << " after the first round";
        }
    }
}

} // namespace
