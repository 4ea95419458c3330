// The LAN manager's screen table, its export results, and direct TCP play, talk,
// audio and card download through it against the simulated camera on loopback.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "ruviru/lan/multicast_manager.h"
#include "ruviru/ruviru_app.h"
#include "ruviru/ruviru.h"
#include "sim/camera/lan_camera.h"
#include "tests/ruviru/lan/lan_play_test_util.h"
#include "tests/ruviru/rtp/rtp_test_packets.h"

using lanplay_test::WaitUntil;

// Tests the LAN manager from its screen table up to the exported library calls. The first tests
// use the manager alone: return codes, refused arguments, and a multicast play whose packets are
// put into the queue by hand. LanCameraTest adds a simulated camera on loopback and the play
// threads, then follows video, sound, talk, reconnects and card downloads through the journal, the
// camera's statistics or a progress callback. The last group goes through the exports, with the
// camera in a separate process so that this process's thread list shows only what the library and
// the test itself started.
extern char** environ;

namespace {

// Brings the manager's waits down to test length. The 100 ms reconnect wait lets a channel find a
// new camera well inside the 5 second limit of the address change test; the helper of the same
// name in lanplay_test waits 10 seconds instead, and only WaitUntil is imported from there.
MulticastTimes ShortTimes()
{
    MulticastTimes t;
    t.pollMs = 20;
    t.channel.reconnectWaitMs = 100;
    t.channel.recvTimeoutMs = 2000;
    t.channel.safeLoginRetryMs = 100;
    return t;
}

class MulticastManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KavexVideoTest_Reset();
        m.SetTimes(ShortTimes());
    }
    void TearDown() override { KavexVideoTest_Reset(); }

    // A play id from the video library for the key, as the viewer gets one.
    static int FreeId(const char* key) { return KavexVideo_GetFreeId(key); }

    CMan_KavexMulticast m;
};

TEST_F(MulticastManagerTest, AddNodeResults)
{
    const std::string key63(63, 'k');
    const std::string key64(64, 'k');
    // Screens run from 0 to 127, so 128 is the first number past the end.
    EXPECT_EQ(m.LockAddNode(128, "A:0"), -1);
    EXPECT_EQ(m.LockAddNode(-1, "A:0"), -1);
    EXPECT_EQ(m.LockAddNode(0, key64.c_str()), -3) << "64 characters are refused, not cut";
    EXPECT_EQ(m.LockAddNode(0, nullptr), -3);
    EXPECT_EQ(m.LockAddNode(0, key63.c_str()), 1);
    EXPECT_EQ(m.LockAddNode(1, key63.c_str()), -2) << "the key is in use on screen 0";
    EXPECT_EQ(m.LockAddNode(1, "A:0"), 1);
    // Screens 0 and 1 are taken; the refused calls before this have left nothing behind in the
    // table.
    EXPECT_EQ(m.ScreensInUse(), 2);
    EXPECT_STREQ(m.Node(0).m_key, key63.c_str());

    // The _Ex form gives its codes the other way round: -1 is a bad key and -3 a bad screen
    // number, while LockAddNode uses -1 for the number and -3 for the key.
    EXPECT_EQ(m.LockAddNode_Ex(5, key64.c_str()), -1);
    EXPECT_EQ(m.LockAddNode_Ex(128, "B"), -3);
    EXPECT_EQ(m.LockAddNode_Ex(-3, "B"), -3);
    EXPECT_EQ(m.LockAddNode_Ex(1, "B"), -2) << "screen 1 is in use";
    EXPECT_EQ(m.LockAddNode_Ex(5, "A:0"), 1) << "the _Ex form does not look at other keys";

    EXPECT_EQ(m.LockDelNode(128), -1);
    EXPECT_EQ(m.LockDelNode(-1), -1);
    EXPECT_EQ(m.LockDelNode(7), -2);
    EXPECT_EQ(m.LockDelNode(1), 1);
    EXPECT_EQ(m.LockDelNode(1), -2);
    EXPECT_EQ(m.Node(1).m_key[0], 0);
    // Screens 0 and 5 remain. Screen 5 still holds the key A:0, so it has to be removed as well
    // before LockAddNode accepts that key again.
    EXPECT_EQ(m.ScreensInUse(), 2);
    EXPECT_EQ(m.LockDelNode(5), 1);
    EXPECT_EQ(m.LockAddNode(2, "A:0"), 1) << "a removed screen's key is free again";
}

TEST_F(MulticastManagerTest, InitRefusesBadGroupsAndPortsAndStartsNothing)
{
    EXPECT_EQ(m.Init("234.1.1", 13001), 0) << "6 characters";
    EXPECT_EQ(m.Init("234.10.10.1", 0), 0);
    EXPECT_EQ(m.Init("234.10.10.1", -5), 0);
    EXPECT_EQ(m.Init(nullptr, 13001), 0);
    EXPECT_EQ(m.Init(std::string(64, '1').c_str(), 13001), 0);
    // Checked after all five refusals together: none of them may have opened the receiver or left
    // a play link running.
    EXPECT_FALSE(m.IsReceiving());
    EXPECT_EQ(m.PlayPool().RunningLinks(), 0);
    // A group that is no address fails in the socket set-up, and says so.
    EXPECT_EQ(m.Init("not.an.address", 13001), 0);
    EXPECT_FALSE(m.IsReceiving());
}

TEST_F(MulticastManagerTest, OutOfRangePlayIds)
{
    EXPECT_EQ(m.Stop(128), 0);
    EXPECT_EQ(m.Stop(-1), 0);
    m.AudioOpenClose(128, 1);
    EXPECT_EQ(m.PlayPool().AudioRing().m_ScreenId.load(), -1) << "ignored";
    // The 0 does not tell a refusal from a success, since a valid change of address also returns 0
    // in the camera test further down.
    EXPECT_EQ(m.ChangeIPPort(128, "127.0.0.9", 1), 0);
    EXPECT_EQ(m.LanSpeak(-1, "x", 1), 0);
    // The video library refuses an id it never handed out; that is the result.
    EXPECT_EQ(m.LanPlay(128, nullptr, "DEV", "127.0.0.6", 1, "u", "p", 0, 1), 0);
}

TEST_F(MulticastManagerTest, MulticastPlayAttachesAnRtpRing)
{
    const int id = FreeId("MC:0");
    ASSERT_GE(id, 0);
    // Init is not called here, so the play threads are started by hand before the ring is
    // attached.
    m.PlayPool().StartPlayThread(LanFrameSink, KbpsForward, nullptr);
    // The window value is only a non-null number; no real window stands behind it.
    EXPECT_EQ(m.Play(id, reinterpret_cast<KAVEX_HWND>(0x1234), "MC:0"), 1);
    EXPECT_EQ(m.Node(id).m_list.m_kind.load(), 4);
    EXPECT_EQ(m.Node(id).m_list.m_ScreenId.load(), id);
    KavexVideoJournal j{};
    ASSERT_EQ(KavexVideoTest_GetJournal(id, &j), 1);
    EXPECT_STREQ(j.message, "") << "the waiting text is cleared before returning";
    const int other = FreeId("MC:1");
    // The key decides, not the play id: a second id asking for MC:0 gets the table's own -2 passed
    // through.
    EXPECT_EQ(m.Play(other, nullptr, "MC:0"), -2) << "key in use";
    EXPECT_EQ(m.Stop(id), 1);
    EXPECT_EQ(m.Node(id).m_list.m_ScreenId.load(), -1);
    KavexVideoTest_RefuseWindows(1);
    const int refused = FreeId("MC:2");
    EXPECT_EQ(m.Play(refused, nullptr, "MC:2"), 0);
    KavexVideoTest_RefuseWindows(0);
    // When the video library refuses the window, Play must give its table entry back, or the
    // screen would stay taken with nothing playing on it.
    EXPECT_FALSE(m.Node(refused).m_inUse.load());
}

// A sink that holds the play thread inside the first pack until it is opened,
// and counts the frame ends it is given.
struct GateSink {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
    int ends = 0;

    static void Sink(int, int, int marker, const u8*, int, void* cookie)
    {
        auto* g = static_cast<GateSink*>(cookie);
        std::unique_lock<std::mutex> hold(g->m);
        g->entered = true;
        g->cv.notify_all();
        // The wait releases the mutex, so the test can see entered and set open while the play
        // thread is held here. The 20 second limit lets the thread go on even if a failed test
        // never opens the gate.
        g->cv.wait_for(hold, std::chrono::seconds(20), [g] { return g->open; });
        g->ends += marker ? 1 : 0;
        g->cv.notify_all();
    }
    template <class F> bool WaitFor(F done)
    {
        // The condition runs with the mutex held, so it may read the fields directly but must not
        // lock the mutex again.
        std::unique_lock<std::mutex> hold(m);
        return cv.wait_for(hold, std::chrono::seconds(20), [&] { return done(); });
    }
};

// A frame that completes while the play thread still plays the frame before it
// is played once nothing more comes: the end of a stream is not lost.
TEST_F(MulticastManagerTest, LastFrameOfAStreamIsPlayed)
{
    ASSERT_EQ(m.Init("234.10.10.62", 13062), 1);
    const int id = FreeId("END:0");
    ASSERT_GE(id, 0);
    GateSink gate;
    // The sink is replaced before Play, so that the very first pack already stops at the gate.
    m.Node(id).m_rtp.SetSink(&GateSink::Sink, &gate);
    ASSERT_EQ(m.Play(id, reinterpret_cast<KAVEX_HWND>(0x1234), "END:0"), 1);
    CRtpPackPool pool;
    ASSERT_TRUE(pool.Create(16));
    // Builds one RTP packet, parses it and queues it on the screen as the receiver would. An
    // ASSERT in here leaves only the lambda, not the test.
    auto insert = [&](int seq, bool key, bool end, std::uint32_t ts) {
        rtptest::RtpSpec spec;
        spec.seq = seq;
        spec.ts = ts;
        spec.marker = end;
        spec.payload = key ? rtptest::Bytes{0x67, 0x42, 0x00} : rtptest::Bytes{0x41, 0x9A, 0x00};
        const rtptest::Bytes b = rtptest::Build(spec);
        CRtpPack* pack = pool.GetFreePack();
        ASSERT_NE(pack, nullptr);
        std::memcpy(pack->m_data, b.data(), b.size());
        ASSERT_TRUE(ParseRtp(pack, static_cast<int>(b.size())));
        InsertRtpPack(&m.Node(id).m_rtp.m_queue, pack);
    };
    // The first frame is packets 1 and 2: same timestamp 1000, with the marker on the second to
    // end it.
    insert(1, true, false, 1000);
    insert(2, false, true, 1000);
    ASSERT_TRUE(gate.WaitFor([&] { return gate.entered; })) << "the first frame is not played";
    // The second frame completes while the first is still being played; then
    // the stream ends.
    insert(3, false, false, 4600);
    // Packet 4 completes the second frame and no packet 5 follows, so nothing arriving later can
    // prompt the play thread to look at the queue again.
    insert(4, false, true, 4600);
    {
        std::lock_guard<std::mutex> hold(gate.m);
        gate.open = true;
        gate.cv.notify_all();
    }
    // One end is counted for each marker, from packets 2 and 4. A count stuck at 1 means the frame
    // that completed during the hold was left in the queue.
    EXPECT_TRUE(gate.WaitFor([&] { return gate.ends == 2; })) << gate.ends << " of 2 frames played";
    EXPECT_EQ(m.Stop(id), 1);
    EXPECT_EQ(m.Terminal(), 1);
    // The gate is a local of this test, so the sink is pointed away from it, and only after
    // Terminal, when no play thread is using it.
    m.Node(id).m_rtp.SetSink(LanFrameSink, nullptr);
}

class LanCameraTest : public MulticastManagerTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first: it resets the video library and sets the short times before
        // any channel is opened.
        MulticastManagerTest::SetUp();
        sim::LanCameraConfig config;
        config.address = "127.0.0.6";
        config.safeLoginPort = 0;
        config.frames = sim::SplitAnnexB(lanplay_test::ReadMedia("testsrc.h264"));
        ASSERT_FALSE(config.frames.empty()) << "test media missing";
        config.audio = true;
        config.cardDir = lanplay_test::TempDir();
        m_cardDir = config.cardDir;
        // The file is 100000 bytes long, the same size that the download test passes as the length
        // and expects as the final progress.
        std::ofstream(m_cardDir + "/rec1.avi", std::ios::binary) << std::string(100000, 'r');
        camera = std::make_unique<sim::LanCamera>(config);
        std::string error;
        ASSERT_TRUE(camera->Start(&error)) << error;
        m.PlayPool().StartPlayThread(LanFrameSink, KbpsForward, nullptr);
    }
    void TearDown() override
    {
        // The list also holds ids that a test has already stopped or that never got a stream, so
        // the result of Stop is ignored here.
        for (int id : m_ids)
            m.Stop(id);
        camera->Stop();
        std::system(("rm -rf " + m_cardDir).c_str());
        MulticastManagerTest::TearDown();
    }
    int Play(const char* key, const char* device, int channel)
    {
        const int id = FreeId(key);
        // The id is noted before the play is tried, so that TearDown stops it whatever the
        // outcome. A failed play returns -1, which the callers' checks for 0 or more catch.
        m_ids.push_back(id);
        const int r = m.LanPlay(id, reinterpret_cast<KAVEX_HWND>(0x99), device, "127.0.0.6", camera->VideoPort(),
                                "admin", "secret", channel, 1);
        EXPECT_EQ(r, 1) << key;
        return r == 1 ? id : -1;
    }
    static std::int64_t WholeFrames(int id)
    {
        KavexVideoJournal j{};
        KavexVideoTest_GetJournal(id, &j);
        return j.wholeFrames;
    }
    static std::int64_t AudioFrames(int id)
    {
        KavexVideoJournal j{};
        KavexVideoTest_GetJournal(id, &j);
        return j.audioFrames;
    }

    std::unique_ptr<sim::LanCamera> camera;
    std::vector<int> m_ids;
    std::string m_cardDir;
};

TEST_F(LanCameraTest, SameChannelTwiceIsRefusedAnotherChannelPlays)
{
    const int a = Play("SIMCAM0001:0", "SIMCAM0001", 0);
    ASSERT_GE(a, 0);
    ASSERT_TRUE(WaitUntil([&] { return WholeFrames(a) >= 10; }, 5000));
    // Same device and channel on another play id: the key is in use.
    const int dup = FreeId("other");
    m_ids.push_back(dup);
    // The id came from the key "other", yet the call is refused: the manager's key depends on
    // device and channel. The different user and password do not change that.
    EXPECT_EQ(m.LanPlay(dup, nullptr, "SIMCAM0001", "127.0.0.6", camera->VideoPort(), "u", "p", 0, 1), -2);
    const int b = Play("SIMCAM0001:1", "SIMCAM0001", 1);
    ASSERT_GE(b, 0);
    EXPECT_TRUE(WaitUntil([&] { return WholeFrames(b) >= 10; }, 5000));
    // The password goes nowhere: not in the answers the camera got.
    for (const auto& answer : camera->Stats().answers)
        EXPECT_EQ(answer.find("secret"), std::string::npos);
    EXPECT_EQ(m.Stop(a), 1);
    // The count is read after Stop has returned, so a single frame delivered during the next 200
    // ms fails the test.
    const std::int64_t after = WholeFrames(a);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(WholeFrames(a), after) << "a stopped screen gets nothing more";
}

TEST_F(LanCameraTest, SoundFollowsTheLastScreenOpened)
{
    const int s3 = Play("SIMCAM0001:0", "SIMCAM0001", 0);
    const int s5 = Play("SIMCAM0001:2", "SIMCAM0001", 2);
    ASSERT_GE(s3, 0);
    ASSERT_GE(s5, 0);
    // There is one audio ring for the whole pool. Opening sound on a screen moves the ring to it,
    // and no close of the previous screen is needed.
    m.AudioOpenClose(s5, 1);
    ASSERT_TRUE(WaitUntil([&] { return AudioFrames(s5) >= 5; }, 5000));
    m.AudioOpenClose(s3, 1);
    EXPECT_EQ(m.PlayPool().AudioRing().m_ScreenId.load(), s3);
    ASSERT_TRUE(WaitUntil([&] { return AudioFrames(s3) >= 5; }, 5000));
    const std::int64_t five = AudioFrames(s5);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // At most the first audio frame of the video ring and one in flight.
    EXPECT_LE(AudioFrames(s5) - five, 2) << "only screen 3 feeds the audio ring";
    m.AudioOpenClose(s3, 0);
    EXPECT_EQ(m.PlayPool().AudioRing().m_ScreenId.load(), -1);
}

TEST_F(LanCameraTest, TalkGoesOutOnTheScreensChannel)
{
    const int id = Play("SIMCAM0001:0", "SIMCAM0001", 0);
    ASSERT_GE(id, 0);
    // Three whole frames show that the channel is connected and logged in before talk is sent on
    // it.
    ASSERT_TRUE(WaitUntil([&] { return WholeFrames(id) >= 3; }, 5000));
    const std::string talk(400, '\x55');
    // The result alone proves little, as LanSpeak also returns 0 for a play id out of range. The
    // 400 bytes counted by the camera are the real check.
    EXPECT_EQ(m.LanSpeak(id, talk.data(), static_cast<int>(talk.size())), 0);
    EXPECT_TRUE(camera->WaitFor([&](const sim::LanCameraStats& s) { return s.talkBytes >= 400; }, 3000));
}

TEST_F(LanCameraTest, ChangedAddressIsUsedAtTheNextConnect)
{
    sim::LanCameraConfig config;
    config.address = "127.0.0.7";
    config.safeLoginPort = 0;
    config.frames = sim::SplitAnnexB(lanplay_test::ReadMedia("testsrc.h264"));
    sim::LanCamera second(config);
    ASSERT_TRUE(second.Start());
    const int id = Play("SIMCAM0001:0", "SIMCAM0001", 0);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(WaitUntil([&] { return WholeFrames(id) >= 3; }, 5000));
    // The new address alone does not move the running stream; it is read at the next connect,
    // which stopping the first camera brings about.
    EXPECT_EQ(m.ChangeIPPort(id, "127.0.0.7", second.VideoPort()), 0);
    camera->Stop(); // the channel reconnects, now to the second camera
    EXPECT_TRUE(second.WaitFor([](const sim::LanCameraStats& s) { return s.framesSent >= 3; }, 5000));
    m.Stop(id);
    second.Stop();
}

TEST_F(LanCameraTest, CardDownloadThroughTheSlots)
{
    // The callback writes here while the test polls, so both take the mutex. It is a local, so it
    // has to outlive the download.
    struct Progress {
        std::mutex mutex;
        int lastState = 0;
        int done = 0;
    } progress;
    auto callback = [](const char*, int bytes, int, int state, void* cookie) {
        auto* p = static_cast<Progress*>(cookie);
        std::lock_guard<std::mutex> hold(p->mutex);
        p->lastState = state;
        p->done = bytes;
    };
    const std::string local = m_cardDir + "/copy.avi";
    EXPECT_EQ(m.SDLanDownFile("", "127.0.0.6", camera->VideoPort(), "u", "p", "cid", "rec1.avi", local.c_str(),
                              100000, callback, &progress),
              0);
    EXPECT_EQ(m.SDLanDownFile("SIMCAM0001", "127.0.0.6", camera->VideoPort(), nullptr, "p", "cid", "rec1.avi",
                              local.c_str(), 100000, callback, &progress),
              0)
        << "a user name must be given";
    // The result 1 only says that the download was accepted. The transfer goes on afterwards and
    // reports its end through the callback.
    ASSERT_EQ(m.SDLanDownFile("SIMCAM0001", "127.0.0.6", camera->VideoPort(), "u", "p", "cid", "rec1.avi",
                              local.c_str(), 100000, callback, &progress),
              1);
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::lock_guard<std::mutex> hold(progress.mutex);
            return progress.lastState == CLanPlay::kDownFinished;
        },
        5000));
    EXPECT_EQ(progress.done, 100000);
    EXPECT_EQ(m.SDCancelDown(nullptr), -1);
    EXPECT_EQ(m.SDCancelDown("SIMCAM0001"), 0);
    // A device without a download is no error: it gives 0 just like a known one, and only a null
    // name gives -1.
    EXPECT_EQ(m.SDCancelDown("NOBODY"), 0);
}

// The thread ids of this process.
std::set<int> ThreadIds()
{
    // A set of ids rather than a count, so that one thread ending while another starts still shows
    // as a difference.
    std::set<int> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.')
                ids.insert(std::atoi(e->d_name));
        closedir(dir);
    }
    return ids;
}

// The simulated camera as a program of its own, so that its threads are not ours.
class CameraProcess {
public:
    CameraProcess(const char* address, const std::string& h264)
    {
        char name[] = "/tmp/simcameraXXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0)
            return;
        // Only the unique name is needed; the child opens the file again as its own standard
        // output.
        close(fd);
        m_out = name;
        std::vector<std::string> args = {SIMCAMERA_BIN, "--address", address, "--port", "0",
                                         "--safe-port", "0", "--h264", h264};
        std::vector<char*> argv;
        // The pointers refer to the strings in args, so args must neither change nor go out of
        // scope before the spawn call.
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_TRUNC, 0600);
        if (posix_spawn(&m_pid, SIMCAMERA_BIN, &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~CameraProcess()
    {
        if (m_pid > 0) {
            // The child is asked to end and then waited for, so that it is not left as a zombie; a
            // wait broken by a signal is repeated.
            kill(m_pid, SIGTERM);
            int status = 0;
            while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (!m_out.empty())
            std::remove(m_out.c_str());
    }
    // The video port from the program's first line; 0 when it did not start.
    int VideoPort()
    {
        int port = 0;
        WaitUntil(
            [&] {
                // The file is opened afresh on each poll, since the child may not have written its
                // line yet.
                std::ifstream in(m_out);
                std::string line;
                std::getline(in, line);
                // The text searched for is 11 characters long, so for "video port 40123" the
                // number is read from offset 11 and gives 40123.
                const size_t at = line.find("video port ");
                if (at != std::string::npos)
                    port = std::atoi(line.c_str() + at + 11);
                return port > 0;
            },
            10000);
        return port;
    }

private:
    pid_t m_pid = -1;
    std::string m_out;
};

// Terminal with streams open ends every thread the library started, channels
// included; the screens stay in use without a channel until they are stopped.
// The first round lets the video library start the decode workers it keeps for
// the life of the process; the second is compared with the list before its Init.
TEST(RuviruLibrary, TerminalWithStreamsOpenLeavesNoThreadRunning)
{
    KavexVideoTest_Reset();
    CameraProcess camera("127.0.0.61", lanplay_test::MediaPath("testsrc.h264"));
    const int port = camera.VideoPort();
    ASSERT_GT(port, 0) << "the simulated camera did not start";
    auto frames = [](int id) {
        KavexVideoJournal j{};
        KavexVideoTest_GetJournal(id, &j);
        return j.wholeFrames;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Taken before Init in each round, so the second round's list already includes the decode
        // workers that the first one left.
        const std::set<int> before = ThreadIds();
        ASSERT_EQ(Kavex_Multicast_Init("234.10.10.61", 13061), 1);
        std::vector<int> ids;
        for (int channel = 0; channel < 16; ++channel) {
            const std::string key = "TERMCAM:" + std::to_string(channel);
            const int id = KavexVideo_GetFreeId(key.c_str());
            ASSERT_GE(id, 0);
            ids.push_back(id);
            ASSERT_EQ(Kavex_Multicast_LanPlay_Ex(id, reinterpret_cast<RUVIRU_HWND>(0x99), "TERMCAM", "127.0.0.61",
                                                 port, "admin", "secret", channel, 1),
                      1);
        }
        for (int id : ids)
            ASSERT_TRUE(WaitUntil([&] { return frames(id) >= 2; }, 20000)) << "screen " << id;
        // More than 16 new threads: at least one for each of the 16 channels, and the library's
        // shared ones on top.
        EXPECT_GT(ThreadIds().size(), before.size() + 16);

        EXPECT_EQ(Kavex_Multicast_Terminal(), 1);
        if (round == 1) {
            // A thread just joined may linger in the list for a moment.
            EXPECT_TRUE(WaitUntil([&] { return ThreadIds() == before; }, 5000))
                << ThreadIds().size() << " threads, " << before.size() << " before Init";
        }
        // Terminal ends the channels but does not empty the screen table, so each Stop still finds
        // its screen and returns 1.
        for (int id : ids)
            EXPECT_EQ(Kavex_Multicast_Stop(id), 1) << "the screen is still in use";
        KavexVideoTest_Reset();
    }
}

TEST(RuviruLibrary, ExportResults)
{
    EXPECT_EQ(Kavex_Multicast_Getversion(), 10062401);
    EXPECT_EQ(Kavex_Multicast_Init("1.2.3", 13001), 0);
    // Screen 200 is out of range, yet the export returns 1, so its result says nothing about
    // whether sound was switched.
    EXPECT_EQ(Kavex_Multicast_AudioOpenClose(200, 1), 1);
    EXPECT_EQ(Kavex_Multicast_ChangeIPPort(3, "127.0.0.1", 80), 0);
    EXPECT_EQ(Kavex_Multicast_LanSpeak(3, "x", 1), 0);
    EXPECT_EQ(Kavex_Multicast_Stop(128), 0);
    EXPECT_EQ(Kavex_Multicast_SDCancelDown(nullptr), -1);
    // Init was refused above, so nothing was started; Terminal still returns 1.
    EXPECT_EQ(Kavex_Multicast_Terminal(), 1);
    EXPECT_EQ(KavexRuviru_SetCallBackKbps(256, nullptr, nullptr), 1);
}

} // namespace
