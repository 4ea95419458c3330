// The P2P manager and its device workers against the simulated signalling
// server and its devices' media side on loopback: a TCP play's notify order
// and frames, the UDP play that falls back to the relay on a scaled clock, the
// quota stop, the device information's waiting form, notify routing by key,
// a logout with eight busy workers, a set request's secret kept out of
// every log, and memory-card requests answered, lost, unsendable or sent back
// to back.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/video/kavex_video_test.h"
#include "ruviru/p2p/p2p_manager.h"
#include "sim/media/device_media.h"
#include "sim/signal_server.h"
#include "tests/ruviru/p2p/p2p_test_util.h"

using p2ptest::FakePeldor;
using p2ptest::WaitUntil;
using Clock = std::chrono::steady_clock;

namespace {
// Seconds added to the channel clock. Atomic because a test sets it while the stack's threads may
// be reading the clock.
std::atomic<std::int64_t> g_clockOffset{0};
// The clock handed to the stack in place of the real one. Setting the offset to 61 makes a minute
// pass at once, while real time keeps running underneath.
std::int64_t ScaledClock()
{
    return static_cast<std::int64_t>(std::time(nullptr)) + g_clockOffset.load();
}

// Where InitP2p puts its log files: a folder of this test run only.
const std::string& LogFolder()
{
    // A function-local static is initialised once, even with several threads, so later calls
    // return the same folder. The variable has to be set before InitP2p runs, which is why SetUp
    // calls this first.
    static const std::string folder = [] {
        // A writable array and not a literal, since mkdtemp replaces the X characters in place.
        char path[] = "/tmp/ruviru_worker_logs_XXXXXX";
        const char* made = mkdtemp(path);
        std::string f = made ? made : "/tmp";
        setenv("RUVIRU_WORKER_TEST_HOME", f.c_str(), 1);
        return f;
    }();
    return folder;
}

// Collects what the manager tells its caller. The notes come in on other threads than the test's,
// so the list is touched under m alone. Arrival order is kept, which lets a test compare
// positions.
struct Notes {
    std::mutex m;
    std::condition_variable cv; // told of every note
    std::vector<std::string> all; // "text code success"
    static void Fn(const char* text, int code, int success, void* cookie)
    {
        // The callback is a plain function, so the object travels through the cookie that SetUp
        // registers with it.
        auto* n = static_cast<Notes*>(cookie);
        {
            std::lock_guard<std::mutex> hold(n->m);
            // Just the low byte of success is kept, so 0x101 would be written as 1. A note reads
            // like "CAMT:0 3 1": key or text, code, success.
            n->all.push_back(std::string(text) + " " + std::to_string(code) + " " + std::to_string(success & 0xFF));
        }
        // Notified after the lock is released, so a woken test does not run straight into a mutex
        // still held here.
        n->cv.notify_all();
    }
    // Gives the position of the first equal note, or -1. A repeated note therefore counts by its
    // earliest arrival.
    int Index(const std::string& note)
    {
        std::lock_guard<std::mutex> hold(m);
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i] == note)
                return static_cast<int>(i);
        return -1;
    }
    bool Has(const std::string& note) { return Index(note) >= 0; }
    // The match runs with m held. It must not call Index, Has or Any itself, because the mutex is
    // not recursive and the call would block for good.
    bool Any(const std::function<bool(const std::string&)>& match)
    {
        std::lock_guard<std::mutex> hold(m);
        for (const std::string& s : all)
            if (match(s))
                return true;
        return false;
    }
};

// Aborts a test that outlives its bound, so a hang fails instead of blocking the run.
class Watchdog {
public:
    // The timer starts with the object. As a local of a test body it bounds that body, not the
    // fixture's set-up and tear-down.
    explicit Watchdog(int seconds)
        : m_thread([this, seconds] {
              std::unique_lock<std::mutex> hold(m_m);
              // Waiting with the predicate ignores spurious wake-ups and also covers a test that
              // finished before this thread began to wait. False means the time ran out with
              // m_done still unset.
              if (!m_cv.wait_for(hold, std::chrono::seconds(seconds), [this] { return m_done; })) {
                  std::fprintf(stderr, "watchdog: the test ran longer than %d s\n", seconds);
                  // A blocked test thread cannot be failed from here, so the whole process is
                  // ended.
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            // Set under the mutex, so the change cannot fall between the thread's check of m_done
            // and its wait, where the notify would be lost and the join would last the full time.
            std::lock_guard<std::mutex> hold(m_m);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_m;
    std::condition_variable m_cv;
    bool m_done = false;
    // Declared last on purpose: members are built in declaration order, and the thread uses the
    // other three as soon as it starts.
    std::thread m_thread;
};

// Builds n distinguishable frames. The running number keeps their contents apart even though the
// filler letter repeats every 26 frames, so frame 26 is filled with 'a' again. Frame 0 is 4 + 1 +
// 7 + 100 = 112 bytes long. With n = 0 the list is empty, which the silent-device test uses.
std::vector<std::string> MakeFrames(int n)
{
    std::vector<std::string> frames;
    for (int i = 0; i < n; ++i) {
        // The explicit length is needed: without it the string would end at the first zero byte
        // and be empty.
        std::string f("\0\0\0\x01", 4);
        // The first frame carries a different byte after the start code than the rest.
        f += static_cast<char>(i == 0 ? 0x67 : 0x41);
        f += "frame " + std::to_string(i) + std::string(100, static_cast<char>('a' + i % 26));
        frames.push_back(f);
    }
    return frames;
}

// Takes a snapshot for polling. The record starts zeroed, so its counters are defined before the
// library fills it in.
KavexVideoJournal Journal(int playId)
{
    KavexVideoJournal j{};
    KavexVideoTest_GetJournal(playId, &j);
    return j;
}

// Gives each test a manager already open against a local server, with waits cut to milliseconds.
// Replacements and settings go in first, then InitP2p, then the wait for the open stack; a test
// body may start workers right away.
class WorkerLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        LogFolder();
        p2ptest::LogRecorder::Get();
        FakePeldor::Get().Reset(2, "127.0.0.1", "127.0.0.1", 0);
        CP2PClientStack& stack = manager.Stack();
        stack.SetPeldorCalls(FakePeldor::Calls());
        // The stack gets a pointer to a record with nothing forced, so a mode file on the machine
        // cannot steer the connection choice.
        stack.SetConnModeForce(&none);
        P2pStackSettings st;
        st.portMapWaitMs = 1;
        st.upnpRenewStepMs = 1;
        stack.SetStackSettings(st);
        P2pSignalSettings sig;
        sig.loginRetryMs = 50;
        stack.SetSignalSettings(sig);
        // The offset is global and the relay test leaves it at 61, so it is put back before the
        // stack uses the clock.
        g_clockOffset = 0;
        stack.SetChannelClock(ScaledClock);
        ASSERT_TRUE(server.Start());
        // The tests lean on some of these values: the silent-device test measures against
        // infoExWaitMs, and the logout test wants to finish well before its workers could wait out
        // their connects in turn.
        pua.stackOpenWaitMs = 20;
        pua.loginRetryMs = 100;
        pua.connectWaitMs = 2000;
        pua.replyWaitMs = 2000;
        pua.infoExWaitMs = 1500;
        pua.playStopWaitMs = 500;
        waits.doneWaitMs = 300;
        manager.SetWorkerSettings(pua, waits);
        // Registered before InitP2p, because the note of the first login is one the TCP test looks
        // for. The name given here is the text of that note.
        manager.SetP2pParameter("PUC-TEST", &Notes::Fn, &notes);
        S_P2P_INIT_PARAM p{};
        std::snprintf(p.stunHost, sizeof p.stunHost, "127.0.0.1");
        p.stunPort = 3478;
        std::snprintf(p.serverHost, sizeof p.serverHost, "127.0.0.1");
        p.serverPort = server.Port();
        ASSERT_TRUE(manager.InitP2p(p));
        // InitP2p returns before the stack is open, so the fixture polls for it; otherwise a test
        // could race the login.
        ASSERT_TRUE(WaitUntil([&] { return stack.IsOpen(); }, 20000));
    }
    void TearDown() override
    {
        // The client goes first, so its workers end while the server can still answer. Tests that
        // log out themselves reach this call a second time, so LogoutServer has to cope with a
        // manager already logged out.
        manager.LogoutServer();
        server.Stop();
    }

    // A device on the client's own loopback address with n scripted frames. Tests change the
    // returned copy before adding it to the server.
    sim::SimDevice MediaDevice(const std::string& id, int frames)
    {
        sim::SimDevice d;
        d.id = id;
        d.gip = d.lip = "127.0.0.1";
        d.media = true;
        d.mediaScript.frames = MakeFrames(frames);
        return d;
    }
    // Fetches the worker for a device and channel. Its notes carry the key made of both, so
    // channel 0 of CAMT is "CAMT:0".
    CPuaOperate* Worker(const std::string& id, int channel = 0)
    {
        return manager.GetWorker(id.c_str(), channel, "127.0.0.1", server.Port());
    }
    int Screen(const std::string& key)
    {
        const int id = KavexVideo_GetFreeId(key.c_str());
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return the id.
        EXPECT_EQ(KavexVideo_PlayWaitInputStreamX(id, nullptr), 1);
        return id;
    }

    // The order of these members matters. They are destroyed from the bottom up, so the manager
    // goes before the notes, the server and the forced-mode record that it holds pointers to or
    // talks to.
    ConnModeForce none;
    sim::SignalServer server;
    Notes notes;
    PuaSettings pua;
    WorkerWaits waits;
    CP2PClientStack_Manager manager;
};
} // namespace

TEST_F(WorkerLab, TcpPlayNotifiesLoginConnectPlayInOrderAndFramesFlow)
{
    Watchdog dog(60);
    server.AddDevice(MediaDevice("CAMT", 40));
    const int screen = Screen("CAMT:0");
    ASSERT_TRUE(Worker("CAMT")->SetPlayRequest(screen, "", nullptr, 0, 0, 0, 0));
    // Waits for the last note of the sequence; the earlier ones must then be in the list already,
    // and their positions can be read without more waiting.
    ASSERT_TRUE(WaitUntil([&] { return notes.Has("CAMT:0 3 1"); }, 20000));
    const int login = notes.Index("PUC-TEST 0 1");
    const int connect = notes.Index("CAMT:0 2 1");
    const int play = notes.Index("CAMT:0 3 1");
    // Login is checked against 0 first because a missing note gives -1. The strict comparisons
    // after it then also fail for a missing connect or play note.
    EXPECT_GE(login, 0);
    EXPECT_GT(connect, login);
    EXPECT_GT(play, connect);
    EXPECT_TRUE(WaitUntil([&] { return Journal(screen).wholeFrames >= 40; }, 20000))
        << Journal(screen).wholeFrames << " frames reached the video library";
    // The whole log is compared, so a second attempt or a change of mode on the way would fail
    // here too.
    EXPECT_EQ(server.MediaLog(), std::vector<std::string>{"CAMT TCP_C"});
    // The play ends on its own thread; nothing is left running.
    EXPECT_TRUE(WaitUntil([&] { return !manager.FindWorker("CAMT:0")->Running(); }, 10000));
    EXPECT_TRUE(manager.StopVideo(screen));
    EXPECT_TRUE(WaitUntil([&] { return notes.Has("CAMT:0 10 1"); }, 10000)) << "the stop was answered";
    // A play id of -1 means the worker has no play, which is also why the second StopVideo finds
    // nobody to stop.
    EXPECT_EQ(manager.FindWorker("CAMT:0")->PlayId(), -1);
    EXPECT_FALSE(manager.StopVideo(screen)) << "no worker plays it any more";
    KavexVideo_Stop(screen);
}

TEST_F(WorkerLab, UdpPlayWithoutFramesFallsBackToTheRelay)
{
    Watchdog dog(90);
    sim::SimDevice d = MediaDevice("CAMU", 0); // the UDP side binds and then stays silent
    // Differs from the client's public 127.0.0.1. With equal public addresses the connection
    // choice could settle on LAN_C, and the UDP path would never be tried.
    d.gip = d.lip = "127.0.0.2";
    d.vudpPort = 3001;
    server.AddDevice(d);
    sim::MediaScript relayScript;
    relayScript.deviceId = "CAMU";
    relayScript.frames = MakeFrames(30);
    sim::DeviceMedia relay;
    relay.SetScript(relayScript);
    // Listening starts before the play request, since the request has to carry the relay's port.
    ASSERT_TRUE(relay.ListenRelay());
    // The client's public UDP port is its socket's own on loopback.
    CP2PClientStack& stack = manager.Stack();
    // Works on a copy and changes just the UDP port. With port 0 the choice would fall on the
    // relay at once, and there would be no UDP play to fall back from.
    S_PU_NAT_INFO nat = stack.ClientNat();
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ASSERT_EQ(getsockname(stack.UdpSocket(), reinterpret_cast<sockaddr*>(&a), &n), 0);
    // getsockname gives the port in network byte order.
    nat.gvp_udp = ntohs(a.sin_port);
    stack.SetClientNat(nat);

    const int screen = Screen("CAMU:0");
    ASSERT_TRUE(Worker("CAMU")->SetPlayRequest(screen, "127.0.0.1", nullptr, relay.TcpPort(), 0, 0, 0));
    ASSERT_TRUE(WaitUntil([&] { return notes.Has("CAMU:0 3 1"); }, 20000)) << "the UDP channel binds";
    // An ASSERT, because back() on an empty log is undefined.
    ASSERT_FALSE(server.MediaLog().empty());
    // rfind with start 0 finds the text at the very beginning or not at all, so it works as a
    // prefix test. The rest of the entry may vary.
    EXPECT_EQ(server.MediaLog().back().rfind("CAMU UDP ", 0), 0u) << server.MediaLog().back();
    // The play was reported as successful although nothing has arrived: binding the channel is
    // enough for that note. The missing frames are what the next step reacts to.
    EXPECT_EQ(Journal(screen).wholeFrames + Journal(screen).rtpPayloads, 0);
    // A minute without a playable frame, on the scaled clock.
    g_clockOffset = 61;
    ASSERT_TRUE(WaitUntil([&] { return notes.Has("CAMU:0 11 0"); }, 20000));
    ASSERT_TRUE(relay.WaitFor([&] { return relay.Answered(); }, 20000)) << "the worker replays through the relay";
    EXPECT_NE(relay.Request().find("<PUA_ID>CAMU</PUA_ID>"), std::string::npos);
    EXPECT_TRUE(WaitUntil([&] { return Journal(screen).wholeFrames >= 30; }, 20000))
        << Journal(screen).wholeFrames << " frames came through the relay";
    // The replay asks for channel 0 and stream 1 through the relay.
    CPuaNode* node = stack.FindPua("CAMU:0");
    // Checked before the map is locked, because a failing ASSERT leaves the function and would
    // leave the lock held. For the same reason the locked part uses EXPECT.
    ASSERT_NE(node, nullptr);
    // The node's fields can change on other threads, so they are read under the map's lock.
    stack.LockMap();
    EXPECT_EQ(node->nChannel, 0);
    EXPECT_EQ(node->nStream, 1);
    EXPECT_EQ(node->bFwd, 1);
    EXPECT_EQ(node->nConnectMode, CONN_FWD);
    stack.UnlockMap();
    KavexVideo_Stop(screen);
}

TEST_F(WorkerLab, DeviceAboveItsQuotaStopsTheWorkerWithTheQuotaText)
{
    Watchdog dog(60);
    sim::SimDevice d = MediaDevice("CAMQ", 20);
    // The device reports six clients through its media side; the worker draws the conclusion about
    // the quota by itself.
    d.mediaScript.pucCount = 6;
    server.AddDevice(d);
    const int screen = Screen("CAMQ:0");
    CPuaOperate* w = Worker("CAMQ");
    ASSERT_TRUE(w->SetPlayRequest(screen, "", nullptr, 0, 0, 0, 0));
    ASSERT_TRUE(WaitUntil([&] { return notes.Has("CAMQ:0 8 0"); }, 20000));
    EXPECT_TRUE(WaitUntil([&] { return std::string(Journal(screen).message) == "Connected exceed the quota."; },
                          10000))
        << Journal(screen).message;
    // Both conditions matter: the thread has ended and the play is forgotten, so a later wake
    // would find nothing to play.
    EXPECT_TRUE(WaitUntil([&] { return !w->Running() && w->PlayId() == -1; }, 10000));
    // The stop went to the server, and no new play is asked for.
    EXPECT_TRUE(server.WaitFor(
        [](const std::vector<sim::SignalFrame>& f) {
            // The stop may travel as a message of its own or wrapped inside another one, so either
            // type counts. Frames sent by the server are skipped.
            for (const sim::SignalFrame& x : f)
                if (x.fromClient && (x.Type() == "MSG_P2P_STOP_VIDEO_REQ" || x.InnerType() == "MSG_P2P_STOP_VIDEO_REQ"))
                    return true;
            return false;
        },
        10000));
    KavexVideo_Stop(screen);
}

TEST_F(WorkerLab, DeviceInformationWaitingFormReturnsAfterItsTimeOutWhenTheDeviceIsSilent)
{
    Watchdog dog(60);
    sim::SimDevice d;
    d.id = "CAMI";
    server.AddDevice(d);
    CPuaOperate* w = Worker("CAMI");

    S_PUA_INFO info;
    // The answered case comes first and shows that the request works, so the zero further down can
    // be put down to the dropped message.
    ASSERT_EQ(w->GetPuaInfoWait(&info), 1) << "an answering device fills the record";
    EXPECT_EQ(info.stream[0], 0);
    EXPECT_EQ(info.stream[2], 2);
    EXPECT_TRUE(WaitUntil([&] { return notes.Has("CAMI:0 26 1"); }));

    // The server swallows the request, so the device stays online and simply never answers.
    sim::SignalFault drop;
    drop.drop = true;
    server.SetFault("MSG_PUC_GETPUA_REQ", drop);
    // A fill pattern makes any write visible, including one that would only store zeros.
    std::memset(&info, 0x5A, sizeof info);
    const auto start = Clock::now();
    EXPECT_EQ(w->GetPuaInfoWait(&info), 0);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // With the wait at 1500 ms the call has to last between 1450 and 6500 ms. The small margin
    // below allows for timer rounding, the large one above for a busy machine.
    EXPECT_GE(ms, pua.infoExWaitMs - 50);
    EXPECT_LT(ms, pua.infoExWaitMs + 5000);
    for (std::size_t i = 0; i < sizeof info; ++i)
        ASSERT_EQ(reinterpret_cast<const unsigned char*>(&info)[i], 0x5A) << "byte " << i << " changed";
    // The caller's wait and the worker's run end separately, so the return of the call does not
    // yet mean that the thread is idle.
    EXPECT_TRUE(WaitUntil([&] { return !w->Running(); }, 10000)) << "the worker gave up on the reply";
}

TEST_F(WorkerLab, RepliesReachTheWorkerOfTheirKey)
{
    Watchdog dog(60);
    // One id is the tail of the other, so a routing that merely searches for "dev" would hit both
    // devices.
    for (const char* id : {"dev", "xdev"}) {
        sim::SimDevice d;
        d.id = id;
        server.AddDevice(d);
    }
    CPuaOperate* w0 = Worker("dev", 0);
    CPuaOperate* w1 = Worker("dev", 1);
    CPuaOperate* x0 = Worker("xdev", 0);
    struct Case {
        const char* text;
        int code;
        bool reachesCaller;
    };
    // The worker copies a reply and hands it to the caller; without a worker it is dropped.
    const Case replies[] = {
        {"<MessageType>MSG_PUA_GET_PARAM_RESP</MessageType><PUA_ID>dev</PUA_ID><CHN>1</CHN><A>1</A>", 5, true},
        {"<MessageType>MSG_PUA_SET_PARAM_RESP</MessageType><PUA_ID>dev</PUA_ID><CHN>1</CHN><A>2</A>", 6, true},
        {"<MessageType>MSG_PUA_SET_PARAM_RESP</MessageType><PUA_ID>dev</PUA_ID><CHN>7</CHN><A>3</A>", 6, false},
        {"<MessageType>MSG_SD_DIRLIST_RESP</MessageType><PUA_ID>nodev</PUA_ID><A>4</A>", 12, false},
        {"<MessageType>MSG_SD_FILELIST_RESP</MessageType> about xdev:0 <A>5</A>", 13, true},
        {"<MessageType>MSG_SD_FILELIST_RESP</MessageType> about axdev:01 <A>6</A>", 13, false},
    };
    // Channel 7 and "nodev" have no worker, so their replies are dropped. The last two rows carry
    // the key in free text: "xdev:0" stands alone and counts, while "axdev:01" contains the same
    // characters inside a longer word and does not.
    for (const Case& c : replies) {
        // Called directly on the test's thread; the caller is told before the call returns, so the
        // notes can be checked without waiting.
        CP2PClientStack_Manager::OnNotify(c.text, c.code, 1, &manager);
        EXPECT_EQ(notes.Has(std::string(c.text) + " " + std::to_string(c.code) + " 1"), c.reachesCaller) << c.text;
    }

    // A failed connect wakes the workers it names: a bare id all of that
    // device's, a key its own; a text that only contains a key none.
    ASSERT_TRUE(WaitUntil([&] { return !w0->Running() && !w1->Running() && !x0->Running(); }));
    // The expected rise of each worker's run count after one failed connect.
    struct Wake {
        const char* text;
        int w0, w1, x0;
    };
    // The row "dev" raises dev:0 and dev:1 by one and leaves xdev:0 alone. "ev:0" is the tail of
    // both "dev:0" and "xdev:0" and wakes neither.
    const Wake wakes[] = {{"dev", 1, 1, 0}, {"dev:1", 0, 1, 0}, {"xdev:0", 0, 0, 1}, {"ev:0", 0, 0, 0}};
    for (const Wake& k : wakes) {
        // Runs are counted instead of watched, because a short run could be over before the test
        // looks at Running.
        const int r0 = w0->RunCount(), r1 = w1->RunCount(), rx = x0->RunCount();
        CP2PClientStack_Manager::OnNotify(k.text, Device_Connect, 0, &manager);
        ASSERT_TRUE(WaitUntil([&] { return !w0->Running() && !w1->Running() && !x0->Running(); }));
        EXPECT_EQ(w0->RunCount() - r0, k.w0) << k.text;
        EXPECT_EQ(w1->RunCount() - r1, k.w1) << k.text;
        EXPECT_EQ(x0->RunCount() - rx, k.x0) << k.text;
    }
}

TEST_F(WorkerLab, FailedLoginWakesTheLoginWorkerWhichReopensTheStack)
{
    Watchdog dog(60);
    p2ptest::LogRecorder& log = p2ptest::FreshLog();
    // Reports the failure by hand; the server itself stays up, so the login that follows can
    // succeed.
    CP2PClientStack_Manager::OnNotify("PUC-TEST", Server_Login, 0, &manager);
    // The log line is waited for first. The stack is open from the fixture already, so IsOpen
    // alone could hold without the worker having done anything.
    EXPECT_TRUE(WaitUntil([&] { return log.Has("Begin Login Server ..."); }, 10000));
    EXPECT_TRUE(WaitUntil([&] { return manager.Stack().IsOpen(); }, 20000));
    EXPECT_TRUE(notes.Has("PUC-TEST 0 0")) << "the caller hears of it too";
}

TEST_F(WorkerLab, LogoutWithEightBusyWorkersIsQuickAndLeavesNoThread)
{
    Watchdog dog(60);
    // Taken after the set-up, so it includes the threads of the server and of the open stack. The
    // logout may end some of those as well, hence the comparison with "at most" below.
    const int before = p2ptest::ThreadCount();
    std::vector<CPuaOperate*> workers;
    for (int i = 0; i < 8; ++i) {
        sim::SimDevice d;
        d.id = "OFF" + std::to_string(i);
        d.online = false; // the connect is refused, so each worker keeps trying
        server.AddDevice(d);
        CPuaOperate* w = Worker(d.id);
        // The play ids are plain numbers with no screen behind them, as no picture can arrive from
        // a device that is offline.
        ASSERT_TRUE(w->SetPlayRequest(10 + i, "", nullptr, 0, 0, 0, 0));
        workers.push_back(w);
    }
    // Waits until the worker added last has been refused once, so the logout meets workers in the
    // middle of their retries and not before their start.
    ASSERT_TRUE(WaitUntil([&] { return notes.Has("OFF7:0 2 0"); }, 20000));
    for (CPuaOperate* w : workers)
        EXPECT_TRUE(w->Running());
    const auto start = Clock::now();
    manager.LogoutServer();
    // Eight workers waiting out connectWaitMs of 2000 ms one after the other would need 16 s, so 5
    // s can be met only if the logout interrupts them or their waits overlap.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 5000);
    EXPECT_EQ(manager.WorkerCount(), 0);
    EXPECT_FALSE(manager.LoginWorker().Running());
    // Polled, since a thread that has finished can remain in the count for a moment.
    EXPECT_TRUE(WaitUntil([&] { return p2ptest::ThreadCount() <= before; }, 10000))
        << p2ptest::ThreadCount() << " threads, " << before << " before";
}

TEST_F(WorkerLab, SetRequestWithAWifiKeyLeavesNoTraceInAnyLog)
{
    Watchdog dog(60);
    // An unusual text, so a hit in a log cannot be chance.
    const std::string secret = "wifi-secret-7Q2v9";
    sim::SimDevice d;
    d.id = "CAMW";
    server.AddDevice(d);
    const std::string request =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>"
        "MSG_TCP_P2P_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUA_ID>CAMW</PUA_ID>\r\n<P2P_MSGS>\r\n<Message "
        "Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>MSG_PUA_SET_PARAM_REQ</MessageType>\r\n</QMX_HEADER>\r\n"
        "<WIFI><SSID>home</SSID><KEY>" +
        secret + "</KEY></WIFI>\r\n</Message>\r\n</P2P_MSGS>\r\n</Message>\r\n";
    ASSERT_TRUE(Worker("CAMW")->SetParamRequest(6, request.c_str()));
    ASSERT_TRUE(WaitUntil([&] {
        return notes.Any([](const std::string& s) { return s.find("MSG_PUA_SET_PARAM_RESP") != std::string::npos; });
    }, 20000));
    // Shows that the key really went out. Without this, logs free of it would prove nothing,
    // because the request might never have been sent.
    EXPECT_TRUE(server.WaitFor(
        [&](const std::vector<sim::SignalFrame>& f) {
            for (const sim::SignalFrame& x : f)
                if (x.fromClient && x.Text().find(secret) != std::string::npos)
                    return true;
            return false;
        },
        5000))
        << "the request reached the device whole";
    // Logs out before the search, so lines written while the workers shut down are searched too.
    manager.LogoutServer();
    EXPECT_FALSE(p2ptest::LogRecorder::Get().Has(secret));
    // Every file the logs wrote, ours and the NAT library's.
    int files = 0;
    for (const std::string& folder : {LogFolder(), std::string("/tmp/ruviru_p2p_test_logs_") + std::to_string(getpid())}) {
        DIR* dir = opendir(folder.c_str());
        // A folder that does not exist is skipped; the count at the end makes sure that the search
        // did not pass for want of files.
        if (!dir)
            continue;
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream in(folder + "/" + e->d_name, std::ios::binary);
            std::stringstream all;
            all << in.rdbuf();
            ++files;
            EXPECT_EQ(all.str().find(secret), std::string::npos) << e->d_name;
            // Looks for the tail as well, so a key that was cut or partly masked is still found.
            EXPECT_EQ(all.str().find("7Q2v9"), std::string::npos) << e->d_name;
        }
        closedir(dir);
    }
    EXPECT_GT(files, 0);
}

// A memory-card request: the answer goes to the caller; a lost answer and a
// request that can never be sent each end in one failure notify (key, type, 0).
TEST_F(WorkerLab, MemoryCardRequestAnsweredLostOrUnsendable)
{
    Watchdog dog(60);
    sim::SimDevice d;
    d.id = "CAMS";
    server.AddDevice(d);
    CPuaOperate* w = Worker("CAMS");
    const std::string request =
        "<Message><QMX_HEADER><MessageType>MSG_TCP_P2P_REQ</MessageType></QMX_HEADER><PUA_ID>CAMS</PUA_ID><P2P_MSGS>"
        "<Message><QMX_HEADER><MessageType>MSG_SD_FILELIST_REQ</MessageType></QMX_HEADER></Message></P2P_MSGS>"
        "</Message>";
    // The size is tested first because size() - 5 is unsigned and would wrap for a shorter note. "
    // 13 1" is five characters: the code for a file list and success.
    auto answered = [&] {
        return notes.Any([](const std::string& s) {
            return s.find("MSG_SD_FILELIST_RESP") != std::string::npos && s.size() > 5 &&
                   s.compare(s.size() - 5, 5, " 13 1") == 0;
        });
    };
    ASSERT_TRUE(w->SetSdCardRequest(SD_GetFileList, request.c_str()));
    ASSERT_TRUE(WaitUntil(answered, 20000));
    // The next request waits for an idle worker, so each of the three cases has a run of its own.
    // The test after this one covers requests that overlap a run.
    ASSERT_TRUE(WaitUntil([&] { return !w->Running(); }, 10000));
    EXPECT_FALSE(notes.Has("CAMS:0 13 0"));

    sim::SignalFault drop;
    drop.drop = true;
    server.SetFault("MSG_SD_FILELIST_REQ", drop);
    ASSERT_TRUE(w->SetSdCardRequest(SD_GetFileList, request.c_str()));
    EXPECT_TRUE(WaitUntil([&] { return notes.Has("CAMS:0 13 0"); }, 20000)) << "no answer within the wait";
    ASSERT_TRUE(WaitUntil([&] { return !w->Running(); }, 10000));

    // Longer than a signalling frame carries: every send fails.
    const std::string huge = request + std::string(70000, ' ');
    // Uses the other request type, so its failure is noted under 12 and cannot be mistaken for the
    // lost answer's 13.
    ASSERT_TRUE(w->SetSdCardRequest(SD_GetDirList, huge.c_str()));
    EXPECT_TRUE(WaitUntil([&] { return notes.Has("CAMS:0 12 0"); }, 20000)) << "the unsent request fails once Run ends";
    ASSERT_TRUE(WaitUntil([&] { return !w->Running(); }, 10000));
    // The list is read directly from here on. Has and Any take the same lock and must not be
    // called before the end of this scope.
    std::lock_guard<std::mutex> hold(notes.m);
    // Has would be content with a duplicate; the count shows that each failed request was reported
    // once and not again by a later run.
    EXPECT_EQ(std::count(notes.all.begin(), notes.all.end(), "CAMS:0 12 0"), 1);
    EXPECT_EQ(std::count(notes.all.begin(), notes.all.end(), "CAMS:0 13 0"), 1);
}

// Requests sent the moment the previous answer arrives, while the worker is
// still finishing the run that carried it: each one goes out and is answered,
// none is failed unsent.
TEST_F(WorkerLab, MemoryCardRequestsBackToBackAreAllSentAndAnswered)
{
    Watchdog dog(120);
    sim::SimDevice d;
    d.id = "CAMB";
    server.AddDevice(d);
    const std::string request =
        "<Message><QMX_HEADER><MessageType>MSG_TCP_P2P_REQ</MessageType></QMX_HEADER><PUA_ID>CAMB</PUA_ID><P2P_MSGS>"
        "<Message><QMX_HEADER><MessageType>MSG_SD_FILELIST_REQ</MessageType></QMX_HEADER></Message></P2P_MSGS>"
        "</Message>";
    // The overlap depends on thread timing, so many rounds are played to meet it.
    const int rounds = 300;
    // Counted under the notes' lock; the notes outlive the worker (the
    // fixture's logout joins it), whatever ends the test.
    auto count = [&](int* answers, int* failures) {
        *answers = *failures = 0;
        // Counts from the start of the list on each call, so the totals cover all rounds so far.
        // The caller must hold the notes' lock.
        for (const std::string& s : notes.all) {
            if (s.find("MSG_SD_FILELIST_RESP") != std::string::npos && s.size() > 5 &&
                s.compare(s.size() - 5, 5, " 13 1") == 0)
                ++*answers;
            else if (s == "CAMB:0 13 0")
                ++*failures;
        }
    };
    CPuaOperate* w = Worker("CAMB");
    // The test thread sends the next request as soon as it hears of the
    // answer, while the notify thread still has to wake the worker.
    for (int i = 0; i < rounds; ++i) {
        // Sent before the lock is taken. Fn needs that lock to store a note, so holding it across
        // the request could block the threads that carry the request out.
        ASSERT_TRUE(w->SetSdCardRequest(SD_GetFileList, request.c_str()));
        int answers = 0, failures = 0;
        std::unique_lock<std::mutex> hold(notes.m);
        // Round i is finished once i + 1 outcomes exist; the first round, i = 0, needs one.
        // Failures count as outcomes too, so a failed request ends the wait at once instead of
        // using up the 20 s. The wait releases the lock, which lets Fn add its note.
        ASSERT_TRUE(notes.cv.wait_for(hold, std::chrono::seconds(20), [&] {
            count(&answers, &failures);
            return answers + failures > i;
        })) << "request " << i << " got neither an answer nor a failure";
        // Holds the total from the predicate's last run, so a failure of an earlier round would
        // show here as well.
        ASSERT_EQ(failures, 0) << "request " << i << " failed";
    }
    ASSERT_TRUE(WaitUntil([&] { return !w->Running(); }, 10000));
    int sent = 0;
    for (const sim::SignalFrame& f : server.Frames())
        sent += f.fromClient && f.InnerType() == "MSG_SD_FILELIST_REQ";
    // Equality checks both directions: no request was left unsent, and none was sent twice to get
    // its answer.
    EXPECT_EQ(sent, rounds);
}
