// The library drawing into windows of the window layer's core, through the
// exports: the surface's newest picture against ffmpeg's decode, the status text,
// windows that die mid-stream.
#include <gtest/gtest.h>

#include <thread>

#include "platform/ui/core/ui_core.h"
#include "platform/ui/core/video_surface.h"
#include "platform/ui/core/window_table.h"
#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "tests/platform/ui/core/test_window.h"
#include "tests/platform/video/media_fixture.h"

namespace {

using vtest::Bytes;

class VideoWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::SetGuiThread();
        ui::BeginMessageLoop();
        KavexVideoTest_Reset();
    }
    void TearDown() override { KavexVideoTest_Reset(); }

    static KAVEX_HWND Of(const CTestWindow& w) { return reinterpret_cast<KAVEX_HWND>(w.m_hWnd); }
    static std::uint64_t Puts(const CTestWindow& w)
    {
        ui::VideoSurfaceStats st{};
        return ui::GetVideoStats(w.m_hWnd, &st) ? st.puts : 0;
    }
    static void Feed(int id, const Bytes& f) { KavexVideo_InputStreamData1(id, f.data(), static_cast<int>(f.size())); }
    // The picture the GUI thread would paint, against ffmpeg's.
    static double Psnr(const CTestWindow& w, const Bytes& ref)
    {
        ui::ProcessPending();
        ui::VideoPicture pic{};
        EXPECT_TRUE(ui::AcquireVideoPicture(w.m_hWnd, &pic));
        EXPECT_EQ(static_cast<size_t>(pic.width) * pic.height * 4, ref.size());
        if (!pic.data || static_cast<size_t>(pic.width) * pic.height * 4 != ref.size())
            return 0;
        return vtest::Psnr(pic.data, ref.data(), ref.size() / 4);
    }
};

TEST_F(VideoWindow, FirstKeyFrameFillsTheWindowAsFfmpegDecodesIt)
{
    for (auto [file, h265] : {std::pair{"testsrc.h264", false}, std::pair{"testsrc.h265", true}}) {
        SCOPED_TRACE(file);
        CTestWindow w;
        ui::SetHandleClientSize(w.m_hWnd, 352, 288);
        const int id = KavexVideo_GetFreeId(file);
        ASSERT_EQ(KavexVideo_PlayWaitInputStreamX(id, Of(w)), 1);
        KavexVideo_OpenStreamX(id);
        const auto frames = vtest::SplitFrames(vtest::ReadAll(vtest::Media(file)), h265);
        for (size_t i = 1; i < 5; ++i)
            Feed(id, frames[i]); // P frames before the first key frame: no picture
        EXPECT_NE(KavexVideo_ShowIsRegular(id), 0);
        Feed(id, frames[0]);
        ASSERT_TRUE(vtest::Eventually([&] { return KavexVideo_ShowIsRegular(id) == 0 && Puts(w) == 1; }));
        EXPECT_GE(Psnr(w, vtest::Reference(vtest::Media(file), 352, 288, 0)), 30.0);

        // The status text is the surface's; "" takes it away.
        ASSERT_EQ(KavexVideo_ShowMessage(id, "Connecting to device."), 1);
        EXPECT_EQ(ui::GetVideoText(w.m_hWnd), "Connecting to device.");
        ASSERT_EQ(KavexVideo_ShowMessage(id, ""), 1);
        EXPECT_EQ(ui::GetVideoText(w.m_hWnd), "");

        // A reconnect: no picture again until the next decoded one.
        KavexVideo_OpenStreamX(id);
        EXPECT_NE(KavexVideo_ShowIsRegular(id), 0);
        Feed(id, frames[0]);
        ASSERT_TRUE(vtest::Eventually([&] { return KavexVideo_ShowIsRegular(id) == 0; }));

        // A resized window gets the last picture at its new size.
        ui::SetHandleClientSize(w.m_hWnd, 176, 144);
        ASSERT_EQ(KavexVideo_ReSize(id), 1);
        ASSERT_TRUE(vtest::Eventually([&] { return Puts(w) == 3; }));
        EXPECT_GE(Psnr(w, vtest::Reference(vtest::Media(file), 176, 144, 0)), 30.0);
        KavexVideo_Stop(id);
    }
}

TEST_F(VideoWindow, WindowsDestroyedMidStream)
{
    const auto frames = vtest::SplitFrames(vtest::ReadAll(vtest::Media("testsrc.h264")), false);
    for (int round = 0; round < 20; ++round) {
        auto w = std::make_unique<CTestWindow>();
        ui::SetHandleClientSize(w->m_hWnd, 160, 120);
        const int id = KavexVideo_GetFreeId("DIE:0");
        ASSERT_EQ(KavexVideo_PlayWaitInputStreamX(id, Of(*w)), 1);
        std::thread feeder([&] {
            for (size_t i = 0; i < 30; ++i)
                Feed(id, frames[i]);
        });
        if (round % 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(round));
        w->Destroy(); // the handle dies while pictures are on their way
        feeder.join();
        KavexVideo_Stop(id);
        ui::ProcessPending();
    }
    EXPECT_EQ(ui::LiveWindowCount(), 0);
}

// Frames the decoder refuses, in a row, then a P frame: up to 24 the P frame is
// still decoded; the 25th flushes the decoder and the stream waits for a key
// frame; a frame that decodes between them starts the count again. A 640 x 480
// key frame ends each case: once it is the last picture, everything before it
// has been decoded or dropped.
TEST_F(VideoWindow, TwentyFiveErrorsInARowWaitForAKeyFrame)
{
    struct Case {
        const char* name;
        int badBefore;    // refused frames after the key frame
        bool goodBetween; // then a P frame that decodes, and badAfter refused ones
        int badAfter;
        bool nextDecoded; // the P frame that follows is decoded
    };
    const Case cases[] = {
        {"24 in a row: the next P frame decodes", 24, false, 0, true},
        {"25 in a row: flushed, the P frame waits for a key frame", 25, false, 0, false},
        {"a decoded frame between restarts the count", 20, true, 20, true},
    };
    const auto frames = vtest::SplitFrames(vtest::ReadAll(vtest::Media("testsrc.h264")), false);
    const auto grow = vtest::SplitFrames(vtest::ReadAll(vtest::Media("grow.h264")), false);
    ASSERT_GE(frames.size(), 3u);
    ASSERT_EQ(grow.size(), 100u); // 50 frames at 320 x 240, then 50 at 640 x 480
    // A P slice whose header the decoder rejects ("slice type 32 too large").
    const Bytes bad = {0, 0, 0, 1, 0x41, 0xFF, 0xFF, 0xFF, 0xFF};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestWindow w;
        ui::SetHandleClientSize(w.m_hWnd, 160, 120);
        const int id = KavexVideo_GetFreeId("ERR:0");
        ASSERT_EQ(KavexVideo_PlayWaitInputStreamX(id, Of(w)), 1);
        auto journal = [id] {
            KavexVideoJournal j{};
            KavexVideoTest_GetJournal(id, &j);
            return j;
        };
        Feed(id, frames[0]);
        ASSERT_TRUE(vtest::Eventually([&] { return journal().decoded == 1; }));
        size_t next = 1;
        for (int i = 0; i < c.badBefore; ++i)
            Feed(id, bad);
        ASSERT_TRUE(vtest::Eventually([&] { return journal().errors == c.badBefore; }));
        if (c.goodBetween) {
            Feed(id, frames[next++]);
            ASSERT_TRUE(vtest::Eventually([&] { return journal().decoded == 2; }));
            for (int i = 0; i < c.badAfter; ++i)
                Feed(id, bad);
            ASSERT_TRUE(vtest::Eventually([&] { return journal().errors == c.badBefore + c.badAfter; }));
        }
        Feed(id, frames[next]);
        Feed(id, grow[50]);
        ASSERT_TRUE(vtest::Eventually([&] { return journal().width == 640; }));
        const KavexVideoJournal j = journal();
        EXPECT_EQ(j.decoded, 1 + (c.goodBetween ? 1 : 0) + (c.nextDecoded ? 1 : 0) + 1);
        EXPECT_EQ(j.errors, c.badBefore + c.badAfter);
        EXPECT_EQ(KavexVideo_ShowIsRegular(id), 0);
        KavexVideo_Stop(id);
    }
}

} // namespace
