// The device context over QPainter, checked pixel by pixel on an image.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFontMetrics>
#include <QImage>

#include "platform/ui/draw/dc.h"
#include "platform/ui/draw/picture.h"

namespace {

// A white 80x60 image with a painter opened on it and the device context attached to that painter.
// The member order matters: members are destroyed in reverse, so dc goes before painter and
// painter before the image it paints on.
struct Canvas {
    QImage image{80, 60, QImage::Format_RGB32};
    QPainter painter;
    CDC dc;
    Canvas()
    {
        image.fill(Qt::white);
        painter.begin(&image);
        dc.Attach(&painter);
    }
    // Ends the painter before handing out the image, so the pixels are read after painting has
    // finished. Drawing through dc has to come before this call.
    QImage Done()
    {
        painter.end();
        return image;
    }
};

// Turns a pixel into a COLORREF so that it compares directly with RGB() values.
COLORREF At(const QImage& img, int x, int y) { return FromQColor(img.pixelColor(x, y)); }

// The bounding box of the pixels that differ from white.
QRect InkBox(const QImage& img)
{
    // A default QRect is null and uniting with it yields the other rectangle, so the first inked
    // pixel starts the box. An all-white image leaves it null, which callers see through
    // isEmpty().
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != qRgb(255, 255, 255))
                box |= QRect(x, y, 1, 1);
    return box;
}

}  // namespace

TEST(Dc, FillFrameAndRectangleKeepGdiEdges)
{
    Canvas c;
    // Right and bottom are exclusive: this rectangle covers columns 2 to 11 and rows 2 to 7, so
    // (11, 7) is its last red pixel.
    c.dc.FillSolidRect(RECT{2, 2, 12, 8}, RGB(255, 0, 0));
    CBrush green(RGB(0, 255, 0));
    c.dc.FrameRect(RECT{20, 20, 30, 26}, &green);
    CPen blue(PS_SOLID, 1, RGB(0, 0, 255));
    CBrush yellow(RGB(255, 255, 0));
    // The pen gives Rectangle its outline and the brush its inside. With exclusive edges the
    // outline of (40, 40, 50, 46) runs along columns 40 and 49 and rows 40 and 45, which leaves
    // (45, 43) to the yellow brush.
    c.dc.SelectObject(&blue);
    c.dc.SelectObject(&yellow);
    c.dc.Rectangle(40, 40, 50, 46);
    QImage img = c.Done();

    EXPECT_EQ(At(img, 2, 2), RGB(255, 0, 0));
    EXPECT_EQ(At(img, 11, 7), RGB(255, 0, 0));
    EXPECT_EQ(At(img, 12, 7), RGB(255, 255, 255));  // right and bottom excluded
    EXPECT_EQ(At(img, 11, 8), RGB(255, 255, 255));

    EXPECT_EQ(At(img, 20, 20), RGB(0, 255, 0));
    EXPECT_EQ(At(img, 29, 25), RGB(0, 255, 0));  // the frame lies inside the rectangle
    EXPECT_EQ(At(img, 30, 25), RGB(255, 255, 255));
    EXPECT_EQ(At(img, 25, 23), RGB(255, 255, 255));  // hollow

    EXPECT_EQ(At(img, 40, 40), RGB(0, 0, 255));
    EXPECT_EQ(At(img, 49, 45), RGB(0, 0, 255));
    EXPECT_EQ(At(img, 50, 45), RGB(255, 255, 255));
    EXPECT_EQ(At(img, 45, 43), RGB(255, 255, 0));
}

TEST(Dc, SolidAndDottedLinesAndPolyline)
{
    Canvas c;
    CPen solid(PS_SOLID, 1, RGB(0, 128, 0));
    CPen dotted(PS_DOT, 1, RGB(0, 128, 0));
    c.dc.SelectObject(&solid);
    c.dc.MoveTo(0, 5);
    c.dc.LineTo(20, 5);
    c.dc.SelectObject(&dotted);
    c.dc.MoveTo(0, 10);
    c.dc.LineTo(20, 10);
    c.dc.SelectObject(&solid);
    // The first corner is repeated at the end because a polyline does not close itself: five
    // points give four segments, and the last one draws the left side checked at (30, 35).
    POINT box[] = {{30, 30}, {40, 30}, {40, 40}, {30, 40}, {30, 30}};
    c.dc.Polyline(box, 5);
    QImage img = c.Done();

    for (int x = 0; x < 20; ++x)
        EXPECT_EQ(At(img, x, 5), RGB(0, 128, 0)) << x;
    EXPECT_EQ(At(img, 20, 5), RGB(255, 255, 255));  // a line leaves out its end point
    // Counts the dots instead of naming their positions, so the test does not depend on whether
    // the pattern starts with a dot or a gap. Twenty pixels at every other one make 10, and 8 to
    // 12 leaves room at the ends.
    int inked = 0;
    for (int x = 0; x < 20; ++x)
        inked += At(img, x, 10) == RGB(0, 128, 0);
    EXPECT_GE(inked, 8);
    EXPECT_LE(inked, 12);  // every other pixel
    EXPECT_EQ(At(img, 40, 35), RGB(0, 128, 0));
    EXPECT_EQ(At(img, 30, 35), RGB(0, 128, 0));
    EXPECT_EQ(At(img, 35, 35), RGB(255, 255, 255));
}

TEST(Dc, CentredTextSitsInTheMiddleInItsColourAndTransparentLeavesTheBackground)
{
    Canvas c;
    c.dc.SetTextColor(RGB(0, 0, 255));
    c.dc.SetBkMode(TRANSPARENT);
    // The rectangle is the whole canvas, so its middle is (40, 30). The tolerances are needed
    // because the ink of the glyphs need not be centred within the text's own box, more so
    // vertically.
    RECT r{0, 0, 80, 60};
    EXPECT_GT(c.dc.DrawText("0.0", &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE), 0);
    QImage img = c.Done();
    QRect ink = InkBox(img);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_NEAR(ink.center().x(), 40, 3);
    EXPECT_NEAR(ink.center().y(), 30, 4);
    bool blue = false;
    // On white, a smoothed blue pixel keeps blue at 255 while red falls with coverage, so the
    // difference measures how much text colour is there. Black or grey text would give a
    // difference near 0.
    for (int y = ink.top(); y <= ink.bottom(); ++y)
        for (int x = ink.left(); x <= ink.right(); ++x)
            blue |= img.pixelColor(x, y).blue() - img.pixelColor(x, y).red() > 100;  // smoothed edges
    EXPECT_TRUE(blue);
}

TEST(Dc, OpaqueTextFillsItsBoxWithTheBackgroundColour)
{
    Canvas c;
    // No SetBkMode call is made here, so the test also relies on a new context starting out
    // OPAQUE.
    c.dc.SetBkColor(RGB(0, 0, 0));
    RECT r{10, 10, 70, 50};
    c.dc.DrawText("A", &r, DT_LEFT | DT_TOP | DT_SINGLELINE);
    QImage img = c.Done();
    EXPECT_EQ(At(img, 10, 10), RGB(0, 0, 0));
    EXPECT_EQ(At(img, 69, 49), RGB(255, 255, 255));  // only the text's box, not the rectangle
}

TEST(Dc, FontsByFaceHeightAndWeightFallBackToACjkFace)
{
    CFont song;
    // The size is in tenths of a point, so 80 asks for 8 points.
    song.CreatePointFont(80, "宋体");
    EXPECT_TRUE(QFontMetrics(song.Font()).inFont(QChar(0x4E2D)));  // 中
    CFont bold;
    // A negative height asks for the character height itself, here 20 pixels. The face does not
    // exist, yet GetLogFont must still report the requested name and not that of the substitute.
    bold.CreateFont(-20, 0, 0, 0, FW_BOLD, 0, 0, 0, GB2312_CHARSET, 0, 0, 0, 0, "NoSuchFace");
    EXPECT_EQ(bold.Font().pixelSize(), 20);
    EXPECT_TRUE(bold.Font().bold());
    LOGFONT lf;
    ASSERT_GT(bold.GetLogFont(&lf), 0);
    EXPECT_STREQ(lf.lfFaceName, "NoSuchFace");
    EXPECT_EQ(lf.lfWeight, FW_BOLD);

    // A face name is cut to 31 bytes at a character boundary.
    CFont longFace;
    // Each of these characters takes 3 bytes in UTF-8. Ten of them fill 30 bytes and the eleventh
    // would end at 33, past the limit of 31, so it is dropped whole and not split.
    longFace.CreateFont(-12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "一二三四五六七八九十一");  // 33 bytes
    longFace.GetLogFont(&lf);
    EXPECT_STREQ(lf.lfFaceName, "一二三四五六七八九十");

    Canvas c;
    c.dc.SelectObject(&song);
    RECT r{0, 0, 80, 60};
    c.dc.DrawText("中文", &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    EXPECT_FALSE(InkBox(c.Done()).isEmpty());
}

TEST(Dc, SaveAndRestoreBringBackColoursObjectsAndOrigin)
{
    Canvas c;
    CPen red(PS_SOLID, 1, RGB(255, 0, 0));
    c.dc.SelectObject(&red);
    c.dc.SetTextColor(RGB(1, 2, 3));
    // Save levels count from 1. The second SaveDC below makes level 2, and restoring to level 1
    // drops both, which is why the relative RestoreDC(-1) afterwards has nothing to go back to.
    int level = c.dc.SaveDC();
    EXPECT_EQ(level, 1);
    CPen blue(PS_SOLID, 1, RGB(0, 0, 255));
    c.dc.SelectObject(&blue);
    c.dc.SetTextColor(RGB(9, 9, 9));
    c.dc.SetViewportOrg(30, 30);
    c.dc.SaveDC();
    c.dc.SetBkMode(TRANSPARENT);
    EXPECT_TRUE(c.dc.RestoreDC(level));  // back past both saves
    EXPECT_FALSE(c.dc.RestoreDC(-1));    // nothing left to restore
    EXPECT_EQ(c.dc.GetTextColor(), RGB(1, 2, 3));
    EXPECT_EQ(c.dc.GetBkMode(), OPAQUE);
    EXPECT_EQ(c.dc.GetViewportOrg().x, 0);
    // Drawing proves what the getters cannot: the line has to come out in the red pen selected
    // before the save, and on row 0. With the origin still at (30, 30) the pixel (5, 0) would stay
    // white.
    c.dc.MoveTo(0, 0);
    c.dc.LineTo(10, 0);
    QImage img = c.Done();
    EXPECT_EQ(At(img, 5, 0), RGB(255, 0, 0));
}

TEST(Dc, ViewportOriginShiftsDrawingAndClipBox)
{
    Canvas c;
    c.dc.SetViewportOrg(10, 20);
    RECT clip;
    // The clip box is given in logical coordinates, so the image's corner (0, 0) reads as (0 - 10,
    // 0 - 20) once the origin has moved.
    c.dc.GetClipBox(&clip);
    EXPECT_EQ(clip.left, -10);
    EXPECT_EQ(clip.top, -20);
    c.dc.FillSolidRect(RECT{0, 0, 2, 2}, RGB(255, 0, 0));
    QImage img = c.Done();
    EXPECT_EQ(At(img, 10, 20), RGB(255, 0, 0));
    EXPECT_EQ(At(img, 0, 0), RGB(255, 255, 255));
}

TEST(Dc, BlitAndStretchFromAMemoryDc)
{
    Canvas c;
    CDC mem;
    mem.CreateCompatibleDC(&c.dc);
    CBitmap bmp;
    ASSERT_TRUE(bmp.CreateBitmap(4, 4));
    // The bitmap is the surface the memory context draws on, so it is selected before the fills.
    // They paint its left two columns red and its right two blue.
    mem.SelectObject(&bmp);
    mem.FillSolidRect(RECT{0, 0, 2, 4}, RGB(255, 0, 0));
    mem.FillSolidRect(RECT{2, 0, 4, 4}, RGB(0, 0, 255));
    // The cast picks the bitmap overload of SelectObject, since a bare nullptr would fit several
    // pointer types.
    mem.SelectObject(static_cast<CBitmap*>(nullptr));
    mem.SelectObject(&bmp);  // painting ends with the deselection; the bits stay
    EXPECT_TRUE(c.dc.BitBlt(10, 10, 4, 4, &mem, 0, 0, SRCCOPY));
    // Doubles the 4x4 source to 8x8. Source column 2, the first blue one, lands at 20 + 2 * 2 =
    // 24, so column 23 is still red and column 27 is the last one drawn.
    EXPECT_TRUE(c.dc.StretchBlt(20, 20, 8, 8, &mem, 0, 0, 4, 4, SRCCOPY));
    EXPECT_FALSE(c.dc.BitBlt(0, 0, 4, 4, &mem, 0, 0, 0x00EE0086));  // only copies are built
    QImage img = c.Done();
    EXPECT_EQ(At(img, 10, 10), RGB(255, 0, 0));
    EXPECT_EQ(At(img, 13, 13), RGB(0, 0, 255));
    EXPECT_EQ(At(img, 14, 13), RGB(255, 255, 255));
    EXPECT_EQ(At(img, 23, 27), RGB(255, 0, 0));
    EXPECT_EQ(At(img, 24, 20), RGB(0, 0, 255));
    EXPECT_EQ(At(img, 27, 27), RGB(0, 0, 255));
    EXPECT_EQ(At(img, 28, 27), RGB(255, 255, 255));
}

TEST(Dc, MemDcCopiesBackOnlyItsRectangleInTheTargetsCoordinates)
{
    Canvas c;
    {
        // The buffer is copied to the target when mem goes out of scope, so the block has to close
        // before Done() ends the painter.
        CMemDC mem(&c.dc, RECT{20, 10, 40, 30});
        mem.FillSolidRect(RECT{0, 0, 80, 60}, RGB(0, 0, 0));  // black everywhere it may
        mem.FillSolidRect(RECT{20, 10, 22, 12}, RGB(255, 0, 0));
    }
    QImage img = c.Done();
    EXPECT_EQ(At(img, 20, 10), RGB(255, 0, 0));
    EXPECT_EQ(At(img, 39, 29), RGB(0, 0, 0));
    EXPECT_EQ(At(img, 40, 29), RGB(255, 255, 255));
    EXPECT_EQ(At(img, 19, 10), RGB(255, 255, 255));
}

TEST(Picture, JpegRendersUprightWithTheBottomUpSourceRectangle)
{
    // JPEG is lossy, so the colours are checked further down against thresholds and not for
    // equality, at rows well away from the edge between red and blue.
    QImage src(40, 20, QImage::Format_RGB32);
    src.fill(Qt::blue);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 40; ++x)
            src.setPixelColor(x, y, Qt::red);  // top half red
    QByteArray jpeg;
    QBuffer buf(&jpeg);
    buf.open(QIODevice::WriteOnly);
    ASSERT_TRUE(src.save(&buf, "JPG", 95));

    CPicture pic;
    // A failed load must leave the object usable, since the same picture loads the real data next.
    EXPECT_FALSE(pic.Load("not a picture", 13));
    ASSERT_TRUE(pic.Load(jpeg.constData(), static_cast<size_t>(jpeg.size())));
    EXPECT_EQ(pic.PixelSize().cx, 40);
    // 40 * 2540 / 96 is 1058.3, which becomes 1058.
    EXPECT_EQ(pic.get_Width(), 1058);  // 40 px at 96 dpi in hundredths of a millimetre
    Canvas c;
    // The source rectangle starts at the full height and has a negative height because the
    // picture's own y axis points up. The 40x20 picture is doubled to 80x40, so row 5 shows its
    // red half and row 35 its blue one.
    EXPECT_TRUE(pic.Render(&c.dc, 0, 0, 80, 40, 0, pic.get_Height(), pic.get_Width(), -pic.get_Height()));
    QImage img = c.Done();
    QColor top = img.pixelColor(40, 5);
    QColor bottom = img.pixelColor(40, 35);
    EXPECT_GT(top.red(), 200);
    EXPECT_LT(top.blue(), 60);
    EXPECT_GT(bottom.blue(), 200);
    EXPECT_LT(bottom.red(), 60);
}
