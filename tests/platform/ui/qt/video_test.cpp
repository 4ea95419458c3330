// A frame put from a worker is painted over the window and stays through full
// screen (reparenting to the desktop) and back.
#include <gtest/gtest.h>

#include <QEvent>
#include <QImage>
#include <QObject>
#include <thread>
#include <vector>

#include "tests/platform/ui/qt/gui_test_util.h"

namespace {

// Left half red, right half blue, so a grab shows the picture, not a fill.
std::vector<std::uint32_t> TwoColourFrame(int w, int h)
{
    // Rows are packed without padding, which is why callers pass a stride of width * 4 bytes. At
    // width 64, columns 0 to 31 are red and 32 to 63 blue.
    std::vector<std::uint32_t> px(static_cast<std::size_t>(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<std::size_t>(y * w + x)] = x < w / 2 ? 0xFFFF0000u : 0xFF0000FFu;
    return px;
}

// Samples the middle row at a quarter and three quarters of the width, away from the seam and the
// borders. A 160x120 pane is read at (40,60) and (120,60). The wide colour limits allow for
// blending when the picture is scaled.
bool ShowsFrame(CWnd* pane)
{
    QImage shot = pane->GetWidget()->grab().toImage();
    if (shot.isNull())
        return false;
    const QColor left = shot.pixelColor(shot.width() / 4, shot.height() / 2);
    const QColor right = shot.pixelColor(shot.width() * 3 / 4, shot.height() / 2);
    return left.red() > 200 && left.blue() < 50 && right.blue() > 200 && right.red() < 50;
}

class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    // Returning false passes the event on, so counting does not stop the widget from painting.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Nothing else moves on the window: each new picture (or text) alone has its
// pane painted again, and only that pane.
TEST(VideoSurfaceGuiTest, EachPutRepaintsItsWindowAndNoOther)
{
    CWnd main;
    ASSERT_TRUE(main.Create(nullptr, "main", WS_POPUP | WS_VISIBLE, RECT{0, 0, 400, 300}, nullptr, 0));
    CWnd* pane = MakeChild(&main, "Static", 1000, RECT{20, 20, 180, 140});
    CWnd* other = MakeChild(&main, "Static", 1001, RECT{200, 20, 360, 140});
    PaintCounter paneCount, otherCount;
    pane->GetWidget()->installEventFilter(&paneCount);
    other->GetWidget()->installEventFilter(&otherCount);
    ASSERT_TRUE(WaitFor([&] { return paneCount.paints > 0 && otherCount.paints > 0; })) << "the first paint";
    // The condition cannot come true, so this waits out its full time. Late paints from creation
    // then land before the baselines are taken.
    WaitFor([] { return false; }, 200);
    // The worker gets the handle by value and does not touch the CWnd object, which stays with the
    // main thread.
    const HWND h = pane->m_hWnd;
    const int otherBefore = otherCount.paints;
    for (int i = 0; i < 3; ++i) {
        // Read before the put, so a paint that follows at once still counts as new.
        const int before = paneCount.paints;
        std::thread([h] {
            auto frame = TwoColourFrame(160, 120);
            ASSERT_TRUE(ui::PutVideoFrame(h, frame.data(), 160, 120, 160 * 4));
        }).join();
        ASSERT_TRUE(WaitFor([&] { return paneCount.paints > before; })) << "put " << i;
    }
    const int before = paneCount.paints;
    std::thread([h] { ui::SetVideoText(h, "x"); }).join();
    ASSERT_TRUE(WaitFor([&] { return paneCount.paints > before; })) << "a text";
    // Covers the three pictures and the text together: none of them may repaint the neighbour.
    EXPECT_EQ(otherCount.paints, otherBefore);
    EXPECT_TRUE(ShowsFrame(pane));
}

TEST(VideoSurfaceGuiTest, WorkerFrameIsPaintedAndSurvivesFullScreen)
{
    CWnd main;
    ASSERT_TRUE(main.Create(nullptr, "main", WS_POPUP | WS_VISIBLE, RECT{0, 0, 400, 300}, nullptr, 0));
    CWnd* pane = MakeChild(&main, "Static", 1000, RECT{20, 20, 180, 140});
    HWND h = pane->m_hWnd;
    int w = 0, hgt = 0;
    // With no frame put yet, the size is the pane's own: 180 - 20 = 160 by 140 - 20 = 120.
    ASSERT_TRUE(ui::GetVideoSize(h, &w, &hgt));
    EXPECT_EQ(w, 160);
    EXPECT_EQ(hgt, 120);
    EXPECT_FALSE(ShowsFrame(pane));
    std::thread worker([h] {
        // Smaller than the pane, so the picture has to be stretched to pass: the sample at x = 40
        // of 160 falls on column 16 of 64.
        auto frame = TwoColourFrame(64, 48);
        ASSERT_TRUE(ui::PutVideoFrame(h, frame.data(), 64, 48, 64 * 4));
    });
    worker.join();
    ASSERT_TRUE(WaitFor([&] { return ShowsFrame(pane); }));

    pane->SetParent(nullptr);
    pane->SetWindowPos(&CWnd::wndTopMost, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), SWP_SHOWWINDOW);
    // The reported size follows the window, not the 64x48 frame.
    ASSERT_TRUE(ui::GetVideoSize(h, &w, &hgt));
    EXPECT_EQ(w, GetSystemMetrics(SM_CXSCREEN));
    // Checked without a wait and without a new put: the earlier frame must still be there right
    // after the move.
    EXPECT_TRUE(ShowsFrame(pane));
    pane->SetParent(&main);
    pane->SetWindowPos(&CWnd::wndNoTopMost, 20, 20, 160, 120, 0);
    EXPECT_TRUE(ShowsFrame(pane));
    EXPECT_EQ(pane->m_hWnd, h);

    ui::SetVideoText(h, "");
    ui::ClearVideo(h);
    ASSERT_TRUE(WaitFor([&] { return !ShowsFrame(pane); }));
}

}  // namespace
