// Live play over the LAN channel, against the simulated camera: into a screen's
// ring and on through the play threads, or after the safe login straight to the
// video library; and stopping a channel whatever the camera does.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include <unistd.h>

#include "sim/camera/lan_camera.h"
#include "tests/ruviru/lan/lan_play_test_util.h"

using namespace lanplay_test;

namespace {

std::string LiveAnswer(const std::string& clientId, int channel, int stream)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n"
           "<MessageType>MSG_P2P_REPORTID_RESP</MessageType>\r\n</QMX_HEADER>\r\n<QMX_RESULT>\r\n"
           "<ErrorCode>0</ErrorCode>\r\n<PUC_ID>" +
           clientId + "</PUC_ID>\r\n<CHN>" + std::to_string(channel) + "</CHN><STREAM>" + std::to_string(stream) +
           "</STREAM></QMX_RESULT>\r\n</Message>\r\n";
}

std::string KeepAlive(const std::string& clientId, int channel, int stream)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><Message Verison=\"1.0.0\"><QMX_HEADER><MessageType>"
           "MSG_P2P_ACK_REQ</MessageType></QMX_HEADER><PUC_ID>" +
           clientId + "</PUC_ID><CHN>" + std::to_string(channel) + "</CHN><STREAM>" + std::to_string(stream) +
           "</STREAM></Message>";
}

// The whole 10-second stream arrives byte for byte, paced at the source's 40 ms.
TEST(LanPlayLive, StreamReachesTheVideoLibraryWholeAndPaced)
{
    std::vector<std::uint8_t> source = ReadMedia("testsrc10.h264");
    ASSERT_FALSE(source.empty()) << "CAMC_MEDIA must hold testsrc10.h264";
    sim::LanCameraConfig config;
    config.address = "127.0.0.21";
    config.safeLoginPort = 0;
    config.frames = sim::SplitAnnexB(source);
    ASSERT_EQ(config.frames.size(), 250u);
    config.liveLimit = static_cast<int>(config.frames.size());
    sim::LanCamera camera(config);
    ASSERT_TRUE(camera.Start());

    Screen screen("SIMCAM0001:0");
    const std::string dumpDir = TempDir();
    const std::string dump = dumpDir + "/play.h264";
    ASSERT_EQ(KavexVideoTest_SetVideoDump(screen.playId, dump.c_str()), 1);

    CLanPlay channel;
    LanPlayTimes times = ShortTimes();
    times.keepAliveMs = 2000;
    channel.SetTimes(times);
    channel.InitPlay(screen.Ring(), screen.playId, "127.0.0.21", camera.VideoPort(), "admin", "secret", 0, 1);
    ASSERT_TRUE(channel.Start(&CLanPlay::Start_Process));
    ASSERT_TRUE(WaitUntil([&] { return Journal(screen.playId).wholeFrames >= 250; }, 20000))
        << Journal(screen.playId).wholeFrames << " frames";
    channel.Stop();
    KavexVideoTest_SetVideoDump(screen.playId, nullptr);

    KavexVideoJournal j = Journal(screen.playId);
    EXPECT_EQ(j.wholeFrames, 250);
    EXPECT_EQ(j.wholeBytes, static_cast<std::int64_t>(source.size()));
    EXPECT_EQ(j.opens, 1);
    EXPECT_EQ(j.orderErrors, 0);
    std::vector<std::uint8_t> played;
    ASSERT_TRUE(sim::ReadFileBytes(dump, played));
    EXPECT_TRUE(played == source) << "the played stream differs from the source";

    // Gaps between the video library's inputs follow the 40 ms of the source.
    std::vector<KavexVideoInput> inputs(300);
    int n = KavexVideoTest_GetInputs(screen.playId, 0, inputs.data(), static_cast<int>(inputs.size()));
    ASSERT_EQ(n, 250);
    std::vector<long> gaps;
    for (int i = 1; i < n; ++i)
        gaps.push_back(static_cast<long>(inputs[i].tick - inputs[i - 1].tick));
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    const long median = gaps[gaps.size() / 2];
    EXPECT_GE(median, 36);
    EXPECT_LE(median, 44);

    // The answer and the keep-alives, byte for byte.
    const std::string id = channel.ClientId();
    const std::string prefix = "LAN_" + std::to_string(screen.playId) + "_";
    ASSERT_EQ(id.compare(0, prefix.size(), prefix), 0) << id;
    const std::string rest = id.substr(prefix.size()); // the channel's number and the clock, in hex
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '_'), 1) << id;
    EXPECT_EQ(rest.find_first_not_of("0123456789ABCDEF_"), std::string::npos) << id;
    sim::LanCameraStats stats = camera.Stats();
    ASSERT_EQ(stats.answers.size(), 1u);
    EXPECT_EQ(stats.answers[0], LiveAnswer(id, 0, 1));
    ASSERT_GE(stats.keepAlives.size(), 3u);
    EXPECT_LE(stats.keepAlives.size(), 5u);
    for (auto& k : stats.keepAlives)
        EXPECT_EQ(k, KeepAlive(id, 0, 1));
    EXPECT_EQ(stats.talkBytes, 0) << "nothing but the answer and keep-alives is sent";
    std::remove(dump.c_str());
    rmdir(dumpDir.c_str());
}

// Audio frames reach the audio ring (and its play thread) only while the
// channel's sound is on; the screen's own ring keeps just the first one.
TEST(LanPlayLive, AudioFollowsTheAudioSwitch)
{
    for (bool open : {false, true}) {
        SCOPED_TRACE(open ? "sound on" : "sound off");
        const char* address = open ? "127.0.0.40" : "127.0.0.41";
        sim::LanCameraConfig config;
        config.address = address;
        config.safeLoginPort = 0;
        config.frames = sim::SplitAnnexB(ReadMedia("testsrc.h264"));
        ASSERT_FALSE(config.frames.empty());
        config.liveLimit = 20;
        config.audio = true;
        sim::LanCamera camera(config);
        ASSERT_TRUE(camera.Start());
        Screen screen("SIMCAM0001:0");
        CFrameList& audioRing = PlayThreads().AudioRing();
        audioRing.m_ScreenId.store(open ? screen.playId : -1);

        CLanPlay channel;
        channel.SetTimes(ShortTimes());
        channel.InitPlay(screen.Ring(), screen.playId, address, camera.VideoPort(), "admin", "pw", 0, 1);
        channel.SetAudioRing(&audioRing);
        channel.SetAudioOpen(open);
        ASSERT_TRUE(channel.Start(&CLanPlay::Start_Process));
        const int audio = open ? 21 : 1; // the screen's ring plays the first audio frame too
        EXPECT_TRUE(WaitUntil([&] {
            KavexVideoJournal j = Journal(screen.playId);
            return j.wholeFrames == 20 && j.audioFrames >= audio;
        }, 10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        channel.Stop();
        audioRing.m_ScreenId.store(-1);
        EXPECT_EQ(Journal(screen.playId).audioFrames, audio);
    }
}

// A camera that goes silent after the handshake: Stop wakes the blocked receive.
TEST(LanPlayLive, StopReturnsPromptlyWhileWaitingForAFrame)
{
    sim::LanCameraConfig config;
    config.address = "127.0.0.22";
    config.safeLoginPort = 0;
    config.frames = {{0, 0, 0, 1, 0x67, 0x42, 0, 0}};
    config.liveLimit = 0;
    sim::LanCamera camera(config);
    ASSERT_TRUE(camera.Start());
    Screen screen("SIMCAM0001:0");

    CLanPlay channel;
    channel.SetTimes(ShortTimes());
    channel.InitPlay(screen.Ring(), screen.playId, "127.0.0.22", camera.VideoPort(), "admin", "secret", 0, 1);
    ASSERT_TRUE(channel.Start(&CLanPlay::Start_Process));
    ASSERT_TRUE(camera.WaitFor([](const sim::LanCameraStats& s) { return s.answers.size() == 1; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // into the frame receive
    auto begin = std::chrono::steady_clock::now();
    channel.Stop();
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    EXPECT_TRUE(channel.WaitThreadEnd());
    EXPECT_TRUE(camera.WaitFor([](const sim::LanCameraStats& s) { return s.clientCloses == 1; }, 2000));
}

// No camera at all: the channel sits in its reconnect wait, and Stop ends it too.
TEST(LanPlayLive, StopReturnsPromptlyBetweenReconnects)
{
    LogCapture log;
    Screen screen("NOCAMERA:0");
    CLanPlay channel;
    channel.SetTimes(ShortTimes());
    channel.InitPlay(screen.Ring(), screen.playId, "127.0.0.23", 9, "admin", "secret", 0, 1);
    ASSERT_TRUE(channel.Start(&CLanPlay::Start_Process));
    ASSERT_TRUE(log.WaitFor("Connect(p->m_ip(127.0.0.23), p->m_port(9)) false err=", 3000));
    auto begin = std::chrono::steady_clock::now();
    channel.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1000));
    EXPECT_FALSE(log.Has("secret")) << "the password is never logged";
}

// The safe login goes to 14000 + 4 x the last address byte and names the video
// port; frames then go straight to the video library.
TEST(LanPlayLive, SafeLoginThenDirectPlay)
{
    std::vector<std::uint8_t> source = ReadMedia("testsrc.h264");
    ASSERT_FALSE(source.empty());
    sim::LanCameraConfig config;
    config.address = "127.0.0.20";
    config.frames = sim::SplitAnnexB(source);
    config.liveLimit = 50;
    config.audio = true;
    sim::LanCamera camera(config);
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    ASSERT_EQ(camera.SafeLoginPort(), 14080);

    Screen screen("ocx-key", false);
    CLanPlay channel;
    channel.SetTimes(ShortTimes());
    channel.InitPlay(screen.Ring(), screen.playId, "127.0.0.20", -1, "admin", "secret", 0, 1);
    ASSERT_TRUE(channel.Start(&CLanPlay::Start_OcxProcess));
    ASSERT_TRUE(WaitUntil([&] { return Journal(screen.playId).audioFrames >= 50; }, 10000));
    channel.Stop();

    EXPECT_EQ(camera.Stats().safeLogins, 1);
    EXPECT_EQ(channel.Port(), camera.VideoPort());
    KavexVideoJournal j = Journal(screen.playId);
    EXPECT_EQ(j.wholeFrames, 50);
    EXPECT_EQ(j.audioFrames, 50);
    EXPECT_EQ(j.opens, 1);
    ASSERT_EQ(camera.Stats().answers.size(), 1u);
    EXPECT_EQ(camera.Stats().answers[0], LiveAnswer(channel.ClientId(), 0, 1));
}

// A camera that names no video port (0) is a failed step: the channel waits the
// retry time before it asks again.
TEST(LanPlayLive, SafeLoginWithoutAPortWaitsBeforeAskingAgain)
{
    sim::LanCameraConfig config;
    config.address = "127.0.0.60";
    config.frames = sim::SplitAnnexB(ReadMedia("testsrc.h264"));
    ASSERT_FALSE(config.frames.empty());
    config.announcedPort = 0;
    sim::LanCamera camera(config);
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;

    Screen screen("ocx-noport", false);
    CLanPlay channel;
    LanPlayTimes times = ShortTimes();
    times.safeLoginRetryMs = 300;
    channel.SetTimes(times);
    channel.InitPlay(screen.Ring(), screen.playId, "127.0.0.60", -1, "admin", "secret", 0, 1);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(channel.Start(&CLanPlay::Start_OcxProcess));
    ASSERT_TRUE(camera.WaitFor([](const sim::LanCameraStats& s) { return s.safeLogins >= 3; }, 20000));
    channel.Stop();
    const auto end = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(end - begin).count();
    // One connection at the start and at most one more per retry wait.
    EXPECT_LE(camera.Stats().safeLogins, 1 + elapsed / times.safeLoginRetryMs);
    EXPECT_EQ(camera.Stats().connections, 0) << "no video connection to port 0";
}

} // namespace
