// The library drawing into a 352 x 288 static of the window layer on Qt
// (offscreen): the grab against ffmpeg's decode, the status text over it.
#include <gtest/gtest.h>

#include <QImage>

#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "tests/platform/ui/qt/gui_test_util.h"
#include "tests/platform/video/media_fixture.h"

namespace {

// Renders the widget into an image with no screen needed. The fixed format gives four bytes a
// pixel, as Psnr expects, and makes two grabs comparable with ==.
QImage Grab(CWnd* w)
{
    return w->GetWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Answers 0 for an empty grab or a size that differs from the reference, so a waiting test simply
// tries again. Rows are copied one by one because a QImage line may be padded; 352 x 288 pixels
// give 405504 bytes.
double Psnr(const QImage& shot, const vtest::Bytes& ref)
{
    if (shot.isNull() || static_cast<size_t>(shot.width()) * shot.height() * 4 != ref.size())
        return 0;
    vtest::Bytes px(ref.size());
    for (int y = 0; y < shot.height(); ++y)
        std::memcpy(px.data() + static_cast<size_t>(y) * shot.width() * 4, shot.constScanLine(y),
                    static_cast<size_t>(shot.width()) * 4);
    return vtest::Psnr(px.data(), ref.data(), ref.size() / 4);
}

TEST(VideoStatic, FirstKeyFrameAndStatusText)
{
    KavexVideoTest_Reset();
    CWnd main;
    ASSERT_TRUE(main.Create(nullptr, "main", WS_POPUP | WS_VISIBLE, RECT{0, 0, 400, 320}, nullptr, 0));
    for (auto [file, h265] : {std::pair{"testsrc.h264", false}, std::pair{"testsrc.h265", true}}) {
        SCOPED_TRACE(file);
        CWnd* pane = MakeChild(&main, "Static", 1282, RECT{0, 0, 352, 288});
        ASSERT_NE(pane, nullptr);
        const int id = KavexVideo_GetFreeId(file);
        ASSERT_EQ(KavexVideo_PlayWaitInputStreamX(id, reinterpret_cast<KAVEX_HWND>(pane->m_hWnd)), 1);
        const auto frames = vtest::SplitFrames(vtest::ReadAll(vtest::Media(file)), h265);
        ASSERT_FALSE(frames.empty()) << "test media missing";
        // Just the first frame is sent, so the picture stands still and the later grabs can be
        // compared with it exactly.
        KavexVideo_InputStreamData1(id, frames[0].data(), static_cast<int>(frames[0].size()));
        const vtest::Bytes ref = vtest::Reference(vtest::Media(file), 352, 288, 0);
        // Drawing may come after the input call has returned, so the grab is repeated until it is
        // close enough to the reference.
        ASSERT_TRUE(WaitFor([&] { return Psnr(Grab(pane), ref) >= 30.0; })) << Psnr(Grab(pane), ref);
        EXPECT_EQ(KavexVideo_ShowIsRegular(id), 0);
        // The baseline is taken once the picture has matched, so any difference from here on comes
        // from the text.
        const QImage picture = Grab(pane);

        ASSERT_EQ(KavexVideo_ShowMessage(id, "Connecting to device."), 1);
        ASSERT_TRUE(WaitFor([&] { return Grab(pane) != picture; })) << "the text is drawn over the picture";
        ASSERT_EQ(KavexVideo_ShowMessage(id, ""), 1);
        ASSERT_TRUE(WaitFor([&] { return Grab(pane) == picture; })) << "\"\" restores the picture";
        // The library stops using the pane before its window is destroyed, and the next codec
        // starts with a new pane and play id.
        KavexVideo_Stop(id);
        pane->DestroyWindow();
    }
    KavexVideoTest_Reset();
}

} // namespace
