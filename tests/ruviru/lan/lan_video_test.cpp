// The simulated camera played through Ruviru's LAN channel into the video
// library, drawing into windows of the window layer's core: a picture, rounds of
// play with windows dying mid-stream, the camera's sound and talk back to it.
#include <gtest/gtest.h>

#include <dirent.h>

#include <set>

#include "platform/ui/core/ui_core.h"
#include "platform/ui/core/video_surface.h"
#include "platform/ui/core/window_table.h"
#include "platform/video/frame_parse.h"
#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "ruviru/lan/multicast_manager.h"
#include "sim/camera/lan_camera.h"
#include "tests/platform/ui/core/test_window.h"
#include "tests/platform/video/pulse_server.h"
#include "tests/ruviru/lan/lan_play_test_util.h"

namespace {

// Runs a simulated camera on loopback through the LAN manager and the video library, and checks
// what comes out: pixels in a window, threads left behind, sound and talk. The fixture starts the
// camera and then the manager's play threads, and each test opens its stream with Play, which
// pairs a fresh play id with the camera's port. Frames pass from the camera through the manager's
// play threads to LanFrameSink and on to the library, and Colours samples the result on the GUI
// thread. Talk runs the other way, from the library through a callback into LanSpeak.
int ThreadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Distinct colours of the picture the GUI thread would paint; 0 when none.
size_t Colours(HWND w)
{
    ui::ProcessPending();
    ui::VideoPicture pic{};
    if (!ui::AcquireVideoPicture(w, &pic))
        return 0;
    std::set<std::uint32_t> colours;
    const auto* px = reinterpret_cast<const std::uint32_t*>(pic.data);
    // Looks at every seventh pixel and stops at 16 colours, so a 352 by 288 picture costs at most
    // 14483 samples. The mask drops the top byte, so pixels that differ only there count as one
    // colour.
    for (int i = 0; i < pic.width * pic.height && colours.size() < 16; i += 7)
        colours.insert(px[i] & 0xFFFFFF);
    return colours.size();
}

class LanVideo : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::SetGuiThread();
        ui::BeginMessageLoop();
        KavexVideoTest_Reset();
        MulticastTimes t;
        t.pollMs = 20;
        t.channel.reconnectWaitMs = 100;
        t.channel.recvTimeoutMs = 2000;
        t.channel.safeLoginRetryMs = 100;
        m.SetTimes(t);
        sim::LanCameraConfig config;
        config.address = "127.0.0.5";
        config.safeLoginPort = 0;
        config.frames = sim::SplitAnnexB(lanplay_test::ReadMedia("testsrc.h264"));
        ASSERT_FALSE(config.frames.empty()) << "test media missing";
        config.audio = true;
        camera = std::make_unique<sim::LanCamera>(config);
        std::string error;
        ASSERT_TRUE(camera->Start(&error)) << error;
        // No test here calls Init, so the fixture starts the play threads itself.
        m.PlayPool().StartPlayThread(LanFrameSink, KbpsForward, nullptr);
    }
    void TearDown() override
    {
        camera->Stop();
        m.PlayPool().StopPlayThread();
        KavexVideoTest_Reset();
    }
    int Play(const char* key, KAVEX_HWND window)
    {
        const int id = KavexVideo_GetFreeId(key);
        EXPECT_EQ(m.LanPlay(id, window, "SIMCAM0001", "127.0.0.5", camera->VideoPort(), "admin", "secret", 0, 1), 1);
        return id;
    }

    CMan_KavexMulticast m;
    std::unique_ptr<sim::LanCamera> camera;
};

TEST_F(LanVideo, ThePictureArrives)
{
    CTestWindow w;
    ui::SetHandleClientSize(w.m_hWnd, 352, 288);
    const auto start = std::chrono::steady_clock::now();
    const int id = Play("SIMCAM0001:0", reinterpret_cast<KAVEX_HWND>(w.m_hWnd));
    // One colour is not enough: a window filled evenly would give exactly 1. Each poll also runs
    // the pending window messages, because Colours does that first.
    ASSERT_TRUE(lanplay_test::WaitUntil([&] { return Colours(w.m_hWnd) > 1; }, 10000));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("first picture after %lld ms\n", static_cast<long long>(ms.count()));
    EXPECT_EQ(KavexVideo_ShowIsRegular(id), 0);
    EXPECT_EQ(m.Stop(id), 1);
}

TEST_F(LanVideo, RoundsOfPlayWithTheWindowDestroyedMidStream)
{
    int threads = -1;
    for (int round = 0; round < 200; ++round) {
        auto w = std::make_unique<CTestWindow>();
        ui::SetHandleClientSize(w->m_hWnd, 64, 48);
        const int id = Play("SIMCAM0001:0", reinterpret_cast<KAVEX_HWND>(w->m_hWnd));
        ASSERT_GE(id, 0);
        // Some rounds see pictures first, others end before the first frame.
        if (round % 4 == 0) {
            ASSERT_TRUE(lanplay_test::WaitUntil([&] { return lanplay_test::Journal(id).decoded > 0; }, 10000));
        }
        // The window goes first and the stream is stopped after it, so for a while the channel
        // plays towards a window that no longer exists.
        w->Destroy();
        ui::ProcessPending();
        ASSERT_EQ(m.Stop(id), 1);
        // The baseline is taken after a round that has decoded a picture and been stopped, so
        // threads kept from that first play are already counted in it.
        if (round == 0)
            threads = ThreadCount();
    }
    ui::ProcessPending();
    EXPECT_EQ(ui::LiveWindowCount(), 0);
    EXPECT_TRUE(lanplay_test::WaitUntil([&] { return ThreadCount() <= threads; }, 10000))
        << ThreadCount() << " threads, " << threads << " after the first round";
}

// The cookie of both callbacks. Only heard is shared under the lock; Send just reads m and id,
// which do not change after set-up.
struct Talk {
    CMan_KavexMulticast* m;
    int id;
    std::mutex lock;
    std::vector<std::int16_t> heard;
    static int Send(void* cookie, const unsigned char* data, int len)
    {
        auto* self = static_cast<Talk*>(cookie);
        return self->m->LanSpeak(self->id, reinterpret_cast<const char*>(data), len);
    }
    static int Audio(void* cookie, const unsigned char* data, int len)
    {
        auto* self = static_cast<Talk*>(cookie);
        std::lock_guard<std::mutex> hold(self->lock);
        const auto* s = reinterpret_cast<const std::int16_t*>(data);
        // The length is in bytes and a sample takes two, so 320 bytes add 160 samples.
        self->heard.insert(self->heard.end(), s, s + len / 2);
        return 0;
    }
};

TEST_F(LanVideo, SoundFromAndTalkToTheCamera)
{
    vtest::PulseServer server;
    ASSERT_TRUE(server.Ready());
    const int id = Play("SIMCAM0001:0", nullptr);
    Talk talk{&m, id, {}, {}};
    ASSERT_EQ(KavexVideo_AudioOpen(id, "SIMCAM0001", &Talk::Audio, &talk), 1);
    m.AudioOpenClose(id, 1);
    ASSERT_EQ(KavexVideo_SpeakOpen(id, "SIMCAM0001", nullptr, &Talk::Send, &talk, 0), 1);
    ASSERT_TRUE(camera->WaitFor([](const sim::LanCameraStats& s) { return s.talkPackets >= 125; }, 20000));
    KavexVideo_SpeakClose(id);
    KavexVideo_AudioClose(id);
    m.AudioOpenClose(id, 0);
    EXPECT_EQ(m.Stop(id), 1);

    {
        std::lock_guard<std::mutex> hold(talk.lock);
        ASSERT_GT(talk.heard.size(), 8000u);
        EXPECT_NEAR(vtest::Frequency(talk.heard, 0, talk.heard.size()), 1000, 20) << "the camera's tone";
    }
    sim::LanCameraStats s = camera->Stats();
    EXPECT_EQ(s.talkBadPackets, 0);
    for (int size : s.talkPacketSizes)
        ASSERT_EQ(size, 347);
    std::vector<std::int16_t> pcm;
    for (std::uint8_t a : s.talkAudio)
        pcm.push_back(kavex::AlawToLinear(a));
    ASSERT_GE(pcm.size(), 16000u);
    // The size check above must come first: with fewer than 16000 samples this unsigned
    // subtraction would wrap to a huge index.
    const size_t from = pcm.size() - 16000; // the last two seconds: the microphone's tone
    EXPECT_GT(vtest::Rms(pcm, from, 16000), 1000);
    EXPECT_NEAR(vtest::Frequency(pcm, from, 16000), 1000, 20);
}

} // namespace
