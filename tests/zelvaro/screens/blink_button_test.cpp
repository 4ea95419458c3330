// The alarm button: its shape from bitmap 184, its blinking on the test clock and
// the press that hides it.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QWidget>

#include "platform/ui/qt/ui.h"
#include "platform/ui/res/resources.h"
#include "tests/platform/ui/qt/gui_test_util.h"
#include "zelvaro/screens/blink_button.h"

namespace {

constexpr UINT kButton = 900;

class CBar : public CWnd {
public:
    void OnBlinkClicked() { ++m_clicks; }
    int m_clicks = 0;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CBar, CWnd)
    ON_BN_CLICKED(kButton, OnBlinkClicked)
END_MESSAGE_MAP()

QColor Pixel(CWnd& w, int x, int y)
{
    ui::ProcessPending();
    return w.GetWidget()->grab().toImage().pixelColor(x, y);
}

TEST(BlinkButton, ShapedBlinkingAndHiddenByItsClick)
{
    ui::CTestClock clock;
    ui::SetClock(&clock);
    CBar bar;
    ASSERT_TRUE(bar.Create(nullptr, "bar", WS_POPUP | WS_VISIBLE, CRect(0, 0, 200, 60), nullptr, 0));
    CBlinkButton button;
    const QImage lit = LoadBitmapResource(IDB_BLINK_LIT);
    const QImage dark = LoadBitmapResource(IDB_BLINK_DARK);
    ASSERT_FALSE(lit.isNull());
    ASSERT_FALSE(dark.isNull());
    const int x0 = 20, y0 = 10;
    ASSERT_TRUE(button.Create("", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(x0, y0, x0 + lit.width(), y0 + lit.height()),
                              &bar, kButton));
    const QColor background = Pixel(bar, 5, 5);
    const int cx = x0 + lit.width() / 2, cy = y0 + 4;  // inside the shape, off its mark

    // Dark first; each 500 ms it swaps.
    EXPECT_EQ(Pixel(bar, cx, cy), dark.pixelColor(cx - x0, cy - y0));
    clock.Advance(500);
    ASSERT_TRUE(WaitFor([&] { return button.m_bBlink == TRUE; }));
    EXPECT_EQ(Pixel(bar, cx, cy), lit.pixelColor(cx - x0, cy - y0));
    clock.Advance(500);
    ASSERT_TRUE(WaitFor([&] { return button.m_bBlink == FALSE; }));
    EXPECT_EQ(Pixel(bar, cx, cy), dark.pixelColor(cx - x0, cy - y0));

    // Where the bitmap is magenta the bar shows through.
    const QImage shot = bar.GetWidget()->grab().toImage();
    ASSERT_EQ(lit.pixelColor(0, 0), QColor(255, 0, 255));
    EXPECT_EQ(shot.pixelColor(x0, y0), background);
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            ASSERT_NE(shot.pixelColor(x, y), QColor(255, 0, 255)) << x << "," << y;

    // A press hides it and is its one click; the hidden button blinks no more.
    QTest::mousePress(button.GetWidget(), Qt::LeftButton, {}, QPoint(lit.width() / 2, lit.height() / 2));
    QTest::mouseRelease(button.GetWidget(), Qt::LeftButton, {}, QPoint(lit.width() / 2, lit.height() / 2));
    ui::ProcessPending();
    EXPECT_FALSE(button.IsWindowVisible());
    EXPECT_EQ(bar.m_clicks, 1);
    clock.Advance(1000);
    ui::ProcessPending();
    EXPECT_EQ(button.m_bBlink, FALSE);

    // Shown again by the bar, it blinks again.
    button.ShowWindow(SW_SHOW);
    clock.Advance(500);
    EXPECT_TRUE(WaitFor([&] { return button.m_bBlink == TRUE; }));
    button.DestroyWindow();
    bar.DestroyWindow();
    ui::SetClock(nullptr);
}

} // namespace
