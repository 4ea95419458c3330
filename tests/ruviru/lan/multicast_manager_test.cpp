// The LAN manager's screen table, its export results, and direct TCP play, talk,
// audio and card download through it against the simulated camera on loopback.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "ruviru/lan/multicast_manager.h"
#include "ruviru/ruviru_app.h"
#include "ruviru/ruviru_lan.h"
#include "sim/camera/lan_camera.h"
#include "tests/ruviru/lan/lan_play_test_util.h"

using lanplay_test::WaitUntil;

namespace {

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
    EXPECT_EQ(m.LockAddNode(128, "A:0"), -1);
    EXPECT_EQ(m.LockAddNode(-1, "A:0"), -1);
    EXPECT_EQ(m.LockAddNode(0, key64.c_str()), -3) << "64 characters are refused, not cut";
    EXPECT_EQ(m.LockAddNode(0, nullptr), -3);
    EXPECT_EQ(m.LockAddNode(0, key63.c_str()), 1);
    EXPECT_EQ(m.LockAddNode(1, key63.c_str()), -2) << "the key is in use on screen 0";
    EXPECT_EQ(m.LockAddNode(1, "A:0"), 1);
    EXPECT_EQ(m.ScreensInUse(), 2);
    EXPECT_STREQ(m.Node(0).m_key, key63.c_str());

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
    EXPECT_EQ(m.ChangeIPPort(128, "127.0.0.9", 1), 0);
    EXPECT_EQ(m.LanSpeak(-1, "x", 1), 0);
    // The video library refuses an id it never handed out; that is the result.
    EXPECT_EQ(m.LanPlay(128, nullptr, "DEV", "127.0.0.6", 1, "u", "p", 0, 1), 0);
}

TEST_F(MulticastManagerTest, MulticastPlayAttachesAnRtpRing)
{
    const int id = FreeId("MC:0");
    ASSERT_GE(id, 0);
    m.PlayPool().StartPlayThread(LanFrameSink, KbpsForward, nullptr);
    EXPECT_EQ(m.Play(id, reinterpret_cast<KAVEX_HWND>(0x1234), "MC:0"), 1);
    EXPECT_EQ(m.Node(id).m_list.m_kind.load(), 4);
    EXPECT_EQ(m.Node(id).m_list.m_ScreenId.load(), id);
    KavexVideoJournal j{};
    ASSERT_EQ(KavexVideoTest_GetJournal(id, &j), 1);
    EXPECT_STREQ(j.message, "") << "the waiting text is cleared before returning";
    const int other = FreeId("MC:1");
    EXPECT_EQ(m.Play(other, nullptr, "MC:0"), -2) << "key in use";
    EXPECT_EQ(m.Stop(id), 1);
    EXPECT_EQ(m.Node(id).m_list.m_ScreenId.load(), -1);
    KavexVideoTest_RefuseWindows(1);
    const int refused = FreeId("MC:2");
    EXPECT_EQ(m.Play(refused, nullptr, "MC:2"), 0);
    KavexVideoTest_RefuseWindows(0);
    EXPECT_FALSE(m.Node(refused).m_inUse.load());
}

class LanCameraTest : public MulticastManagerTest {
protected:
    void SetUp() override
    {
        MulticastManagerTest::SetUp();
        sim::LanCameraConfig config;
        config.address = "127.0.0.6";
        config.safeLoginPort = 0;
        config.frames = sim::SplitAnnexB(lanplay_test::ReadMedia("testsrc.h264"));
        ASSERT_FALSE(config.frames.empty()) << "test media missing";
        config.audio = true;
        config.cardDir = lanplay_test::TempDir();
        m_cardDir = config.cardDir;
        std::ofstream(m_cardDir + "/rec1.avi", std::ios::binary) << std::string(100000, 'r');
        camera = std::make_unique<sim::LanCamera>(config);
        std::string error;
        ASSERT_TRUE(camera->Start(&error)) << error;
        m.PlayPool().StartPlayThread(LanFrameSink, KbpsForward, nullptr);
    }
    void TearDown() override
    {
        for (int id : m_ids)
            m.Stop(id);
        camera->Stop();
        std::system(("rm -rf " + m_cardDir).c_str());
        MulticastManagerTest::TearDown();
    }
    int Play(const char* key, const char* device, int channel)
    {
        const int id = FreeId(key);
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
    EXPECT_EQ(m.LanPlay(dup, nullptr, "SIMCAM0001", "127.0.0.6", camera->VideoPort(), "u", "p", 0, 1), -2);
    const int b = Play("SIMCAM0001:1", "SIMCAM0001", 1);
    ASSERT_GE(b, 0);
    EXPECT_TRUE(WaitUntil([&] { return WholeFrames(b) >= 10; }, 5000));
    // The password goes nowhere: not in the answers the camera got.
    for (const auto& answer : camera->Stats().answers)
        EXPECT_EQ(answer.find("secret"), std::string::npos);
    EXPECT_EQ(m.Stop(a), 1);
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
    ASSERT_TRUE(WaitUntil([&] { return WholeFrames(id) >= 3; }, 5000));
    const std::string talk(400, '\x55');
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
    EXPECT_EQ(m.ChangeIPPort(id, "127.0.0.7", second.VideoPort()), 0);
    camera->Stop(); // the channel reconnects, now to the second camera
    EXPECT_TRUE(second.WaitFor([](const sim::LanCameraStats& s) { return s.framesSent >= 3; }, 5000));
    m.Stop(id);
    second.Stop();
}

TEST_F(LanCameraTest, CardDownloadThroughTheSlots)
{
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
    EXPECT_EQ(m.SDCancelDown("NOBODY"), 0);
}

// The shared library shows exactly the LAN exports.
TEST(RuviruLibrary, ExportsExactlyTheLanNames)
{
    const std::set<std::string> expected = {
        "KavexLan_PlayDevice_Ex", "Kavex_Multicast_AudioOpenClose", "Kavex_Multicast_ChangeIPPort",
        "Kavex_Multicast_Getversion", "Kavex_Multicast_Init", "Kavex_Multicast_JustKinescope",
        "Kavex_Multicast_LanJustKinescope", "Kavex_Multicast_LanJustKinescope_Ex", "Kavex_Multicast_LanPlay",
        "Kavex_Multicast_LanPlay_Ex", "Kavex_Multicast_LanSpeak", "Kavex_Multicast_Play",
        "Kavex_Multicast_SDCancelDown", "Kavex_Multicast_SDLanDown", "Kavex_Multicast_SDLanPlay",
        "Kavex_Multicast_Stop", "Kavex_Multicast_Terminal", "Kavex_OCX_LanPlay", "Kavex_OCX_LanPlay_Ex",
    };
    FILE* nm = popen("nm -D --defined-only " RUVIRU_SO, "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> found;
    char line[512];
    while (fgets(line, sizeof line, nm)) {
        char address[64], type[8], name[400];
        if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3)
            found.insert(name);
    }
    ASSERT_EQ(pclose(nm), 0);
    EXPECT_EQ(found, expected);
}

TEST(RuviruLibrary, ExportResults)
{
    EXPECT_EQ(Kavex_Multicast_Getversion(), 10062401);
    EXPECT_EQ(Kavex_Multicast_Init("1.2.3", 13001), 0);
    EXPECT_EQ(Kavex_Multicast_AudioOpenClose(200, 1), 1);
    EXPECT_EQ(Kavex_Multicast_ChangeIPPort(3, "127.0.0.1", 80), 0);
    EXPECT_EQ(Kavex_Multicast_LanSpeak(3, "x", 1), 0);
    EXPECT_EQ(Kavex_Multicast_Stop(128), 0);
    EXPECT_EQ(Kavex_Multicast_SDCancelDown(nullptr), -1);
    EXPECT_EQ(Kavex_Multicast_Terminal(), 1);
}

} // namespace
