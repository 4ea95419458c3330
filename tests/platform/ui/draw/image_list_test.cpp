// Image lists from the compiled-in strip, the magenta key, and resources found by id.
#include <gtest/gtest.h>

#include <QFile>

#include "platform/ui/draw/image_list.h"
#include "platform/ui/res/resources.h"

TEST(ImageList, StripOfFifteenWithMagentaKeyDrawsOverTheBackground)
{
    CImageList list;
    // Cuts bitmap 553 into images 16 pixels wide; 15 of them make a strip of 240.
    ASSERT_TRUE(list.Create(553, 16, 15, RGB(255, 0, 255)));
    EXPECT_EQ(list.GetImageCount(), 15);
    EXPECT_EQ(list.GetImageSize().cx, 16);
    EXPECT_EQ(list.GetImageSize().cy, 16);

    QImage canvas(32, 16, QImage::Format_RGB32);
    canvas.fill(QColor(0, 0, 0));
    {
        QPainter p(&canvas);
        CDC dc(&p);
        EXPECT_TRUE(list.Draw(&dc, 3, POINT{16, 0}, ILD_TRANSPARENT));
        // Indexes start at 0, so 15 is one past the last image. Draw must report failure and leave
        // the canvas alone.
        EXPECT_FALSE(list.Draw(&dc, 15, POINT{0, 0}, ILD_TRANSPARENT));
    }
    EXPECT_EQ(canvas.pixelColor(16, 0), QColor(0, 0, 0));  // magenta became transparent
    // The strip's colours depend on the image number, here 3, giving (48, 207, 64). This proves
    // that the right image was picked and not just that something was drawn.
    EXPECT_EQ(canvas.pixelColor(16 + 5, 5), QColor(3 * 16, 255 - 3 * 16, 64));
    EXPECT_EQ(canvas.pixelColor(5, 5), QColor(0, 0, 0));  // image 15 does not exist

    CImageList grown;
    grown.Create(16, 16, ILC_COLOR24 | ILC_MASK, 0, 2);
    CBitmap strip;
    ASSERT_TRUE(strip.LoadBitmap(553));
    // Add returns the index of the first image it appended: 0 for the empty list, then 15.
    EXPECT_EQ(grown.Add(&strip, RGB(255, 0, 255)), 0);
    EXPECT_EQ(grown.Add(&strip, RGB(255, 0, 255)), 15);
    EXPECT_EQ(grown.GetImageCount(), 30);
}

TEST(Resources, FoundByIdAndCursorKeepsItsHotSpot)
{
    EXPECT_FALSE(FindResourcePath(ResKind::Bitmap, 553).isEmpty());
    EXPECT_TRUE(FindResourcePath(ResKind::Bitmap, 554).isEmpty());
    EXPECT_TRUE(LoadBitmapResource(554).isNull());
    bool found = false;
    QCursor cur = LoadCursorResource(160, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(cur.hotSpot(), QPoint(5, 7));
    // found is still true from the load before, so this also checks that a failed load resets it.
    LoadCursorResource(161, &found);
    EXPECT_FALSE(found);

    int x = 0;
    int y = 0;
    // The length is passed because the data begins with a zero byte, where a plain C string would
    // end.
    EXPECT_FALSE(ReadCursorHotSpot(QByteArray("\0\0\1\0\1\0", 6), &x, &y));  // an icon, and short
}
