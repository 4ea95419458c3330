/*
 * Checks the per-window video surface that workers fill and the GUI thread reads. A worker hands
 * over pixels with PutVideoFrame, or writes in place between a VideoFrameWriter's Begin and
 * Commit. The surface posts a repaint message to the window, and the GUI thread fetches the newest
 * picture with AcquireVideoPicture. Serial numbers and statistics show which pictures were
 * published and how much memory and how many posts that took.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/platform/ui/core/test_window.h"

namespace {

// One 32-bit value a pixel with no row padding, so the matching stride is w * 4 bytes.
std::vector<std::uint32_t> Picture(int w, int h, std::uint32_t colour) { return std::vector<std::uint32_t>(w * h, colour); }

int Repaints(const CTestWindow& w)
{
    int n = 0;
    for (const ReceivedMessage& m : w.m_received)
        n += m.message == WM_UI_VIDEO_REPAINT;
    return n;
}

class VideoSurfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::SetGuiThread();
        ui::BeginMessageLoop();
    }
};

TEST_F(VideoSurfaceTest, WorkerPutsReuseThreeBuffersAndCoalesceRepaints)
{
    CTestWindow w;
    auto red = Picture(64, 48, 0xFFFF0000u);
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) {
            // Marks each frame with its index in the first pixel; the second stays red, so both
            // the order and the content can be checked.
            red[0] = static_cast<std::uint32_t>(i);
            ASSERT_TRUE(ui::PutVideoFrame(w.m_hWnd, red.data(), 64, 48, 64 * 4));
        }
    });
    // Joined before any pumping, so the first repaint stays queued through all 200 puts and the
    // later ones post no more.
    worker.join();
    ui::VideoSurfaceStats st{};
    ASSERT_TRUE(ui::GetVideoStats(w.m_hWnd, &st));
    EXPECT_EQ(st.puts, 200u);
    EXPECT_EQ(st.repaintPosts, 1u);  // nobody took the first repaint yet
    // With one picture size, each of the three buffers grows at most once.
    EXPECT_LE(st.bufferGrowths, 3u);
    ui::ProcessPending();
    EXPECT_EQ(Repaints(w), 1);
    ui::VideoPicture pic{};
    ASSERT_TRUE(ui::AcquireVideoPicture(w.m_hWnd, &pic));
    EXPECT_EQ(pic.width, 64);
    EXPECT_EQ(pic.height, 48);
    // The serial counts published pictures, so after 200 puts it is 200 while the last index is
    // 199.
    EXPECT_EQ(pic.serial, 200u);
    EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(pic.data)[0], 199u);  // the newest
    EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(pic.data)[1], 0xFFFF0000u);
    // The next put posts again, and a smaller picture needs no new memory.
    auto small = Picture(32, 24, 1);
    // The earlier repaint has been delivered, so this put posts a new one. 32 x 24 fits in the
    // buffers already grown for 64 x 48.
    ASSERT_TRUE(ui::PutVideoFrame(w.m_hWnd, small.data(), 32, 24, 32 * 4));
    ui::ProcessPending();
    EXPECT_EQ(Repaints(w), 2);
    ASSERT_TRUE(ui::GetVideoStats(w.m_hWnd, &st));
    EXPECT_LE(st.bufferGrowths, 3u);
}

// The GUI thread keeps painting while a writer puts: the picture it holds never
// changes under it (each picture is one colour throughout).
TEST_F(VideoSurfaceTest, PictureHeldByTheGuiIsNotWrittenUnderIt)
{
    CTestWindow w;
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        std::vector<std::uint32_t> p(320 * 240);
        for (std::uint32_t i = 1; !stop; ++i) {
            // A single value fills the frame, so two different pixels in one picture would mean it
            // was overwritten while being read.
            std::fill(p.begin(), p.end(), i);
            ui::PutVideoFrame(w.m_hWnd, p.data(), 320, 240, 320 * 4);
        }
    });
    int checked = 0;
    std::uint64_t lastSerial = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The deadline turns a stalled writer into a failed count instead of an endless loop.
    while (checked < 50 && std::chrono::steady_clock::now() < end) {
        ui::ProcessPending();
        ui::VideoPicture pic{};
        // Skips a picture already checked. Serials start at 1, so the initial 0 matches none.
        if (!ui::AcquireVideoPicture(w.m_hWnd, &pic) || pic.serial == lastSerial)
            continue;
        lastSerial = pic.serial;
        const auto* px = reinterpret_cast<const std::uint32_t*>(pic.data);
        const std::uint32_t first = px[0];
        // Samples about 790 of the 76800 pixels; 97 shares no factor with the width of 320, so the
        // samples move across the columns.
        for (int i = 0; i < pic.width * pic.height; i += 97)
            ASSERT_EQ(px[i], first);
        ++checked;
    }
    stop = true;
    worker.join();
    EXPECT_EQ(checked, 50);
}

// A scaler's output written in place: shown once committed; a buffer given back
// uncommitted (or with its writer gone) shows nothing and frees the writer lock.
TEST_F(VideoSurfaceTest, WriterFillsInPlaceAndAnUncommittedPictureIsNotShown)
{
    auto w = std::make_unique<CTestWindow>();
    const HWND h = w->m_hWnd;
    // Steps by the writer's stride in bytes and fills row by row, so it does not rely on rows
    // being adjacent.
    auto fill = [](ui::VideoFrameWriter& wr, int width, int height, std::uint32_t colour) {
        for (int y = 0; y < height; ++y)
            std::fill_n(reinterpret_cast<std::uint32_t*>(wr.Pixels() + y * wr.Stride()), width, colour);
    };
    std::thread([&] {
        ui::VideoFrameWriter wr;
        ASSERT_TRUE(wr.Begin(h, 8, 6));
        EXPECT_EQ(wr.Stride(), 32);
        fill(wr, 8, 6, 5);
        EXPECT_TRUE(wr.Commit());
        EXPECT_FALSE(wr.Commit()) << "one commit a begin";
        ASSERT_TRUE(wr.Begin(h, 8, 6));
        fill(wr, 8, 6, 7);
        // Gives the buffer back without a commit, so the picture filled with 7 is never shown.
        wr.End();
        ui::VideoFrameWriter gone;
        // Goes out of scope uncommitted when the thread ends, which must release the writer lock
        // too.
        ASSERT_TRUE(gone.Begin(h, 4, 4));
    }).join();
    ui::VideoPicture pic{};
    ASSERT_TRUE(ui::AcquireVideoPicture(h, &pic));
    // Still 1: the two abandoned pictures took no serial.
    EXPECT_EQ(pic.serial, 1u);
    EXPECT_EQ(pic.width, 8);
    EXPECT_EQ(pic.height, 6);
    EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(pic.data)[8 * 6 - 1], 5u);
    // The lock is free again: a put goes through and is the newest.
    auto blue = Picture(2, 2, 9);
    std::thread([&] { EXPECT_TRUE(ui::PutVideoFrame(h, blue.data(), 2, 2, 8)); }).join();
    ASSERT_TRUE(ui::AcquireVideoPicture(h, &pic));
    EXPECT_EQ(pic.serial, 2u);
    EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(pic.data)[3], 9u);
    ui::VideoSurfaceStats st{};
    ASSERT_TRUE(ui::GetVideoStats(h, &st));
    // The commit and the PutVideoFrame count as one put each; the abandoned buffers do not count.
    EXPECT_EQ(st.puts, 2u);

    ui::VideoFrameWriter wr;
    EXPECT_FALSE(wr.Begin(h, 0, 6));
    EXPECT_FALSE(wr.Begin(h, 8, 8193));
    // No Begin has succeeded on this writer, so there is nothing to commit.
    EXPECT_FALSE(wr.Commit());
    w.reset();
    EXPECT_FALSE(wr.Begin(h, 8, 6)) << "a dead handle";
    ui::ProcessPending();
}

TEST_F(VideoSurfaceTest, TextClearSizeAndDeadHandles)
{
    auto w = std::make_unique<CTestWindow>();
    HWND h = w->m_hWnd;
    ui::SetHandleClientSize(h, 352, 288);
    int cw = 0, ch = 0;
    // Asked from a worker, to show that the size can be read off the GUI thread.
    std::thread([&] { ui::GetVideoSize(h, &cw, &ch); }).join();
    EXPECT_EQ(cw, 352);
    EXPECT_EQ(ch, 288);
    EXPECT_FALSE(ui::HasVideoContent(h));
    ASSERT_TRUE(ui::SetVideoText(h, "连接中..."));
    EXPECT_EQ(ui::GetVideoText(h), "连接中...");
    // Text alone counts as content, before any picture is put.
    EXPECT_TRUE(ui::HasVideoContent(h));
    auto pic = Picture(4, 4, 2);
    ASSERT_TRUE(ui::PutVideoFrame(h, pic.data(), 4, 4, 16));
    // Drops the picture and the text together, as the checks below show.
    ASSERT_TRUE(ui::ClearVideo(h));
    ui::VideoPicture got{};
    EXPECT_FALSE(ui::AcquireVideoPicture(h, &got));
    EXPECT_EQ(ui::GetVideoText(h), "");
    EXPECT_FALSE(ui::HasVideoContent(h));
    // Bad pictures are refused.
    EXPECT_FALSE(ui::PutVideoFrame(h, nullptr, 4, 4, 16));
    // A row of 4 pixels needs 16 bytes, so a stride of 15 is one too short.
    EXPECT_FALSE(ui::PutVideoFrame(h, pic.data(), 4, 4, 15));
    EXPECT_FALSE(ui::PutVideoFrame(h, pic.data(), 0, 4, 16));
    w.reset();
    EXPECT_FALSE(ui::PutVideoFrame(h, pic.data(), 4, 4, 16));
    EXPECT_FALSE(ui::SetVideoText(h, "x"));
    EXPECT_FALSE(ui::GetVideoSize(h, &cw, &ch));
    ui::ProcessPending();
}

}  // namespace
