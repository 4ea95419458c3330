// The flow statistics window and its chart, fed by synthetic samples and by a
// simulated camera played through Ruviru's LAN play.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <QWidget>
#include <memory>
#include <string>

#include "platform/ui/controls/control_factory.h"
#include "platform/ui/qt/ui.h"
#include "platform/video/kavex_video.h"
#include "ruviru/ruviru.h"
#include "sim/camera/annexb.h"
#include "sim/camera/lan_camera.h"
#include "tests/platform/ui/qt/gui_test_util.h"
#include "zelvaro/res/templates.h"
#include "zelvaro/screens/dialog_bps.h"

namespace {

// The window a flow window belongs to (a video pane, later); it owns the window.
class COwner : public CWnd {
public:
    // The owner's window must exist before the dialog is made, because the dialog's constructor is
    // handed this object as its parent.
    COwner()
    {
        Create(nullptr, "owner", WS_POPUP | WS_VISIBLE, CRect(0, 0, 320, 240), nullptr, 0);
        m_bps = std::make_unique<CDialogBps>(this);
    }
    // The dialog goes first, while its parent's window still exists; the reverse order would leave
    // it with a destroyed parent.
    ~COwner() override
    {
        m_bps.reset();
        DestroyWindow();
    }
    std::unique_ptr<CDialogBps> m_bps;
};

// Posts one sample the way a report reaches the window. The message is only queued here, so a
// caller waits until m_nSamples has grown before it reads a field or the chart.
void Sample(CDialogBps& dlg, double current, double maximum, double average, double loss)
{
    ui::PostMessageOwned(dlg.m_hWnd, WM_FLOW_SAMPLE, 0,
                         std::make_unique<FlowSample>(FlowSample{{current, maximum, average, loss}}));
}

std::string Field(CDialogBps& dlg, int id)
{
    std::string s;
    dlg.GetDlgItemText(id, s);
    return s;
}

// Renders twice and returns the second picture, so what a test examines has already been through
// one full paint.
QImage Grab(CWnd& w)
{
    w.GetWidget()->grab();
    return w.GetWidget()->grab().toImage();
}

const QColor kBright(0, 255, 0);

// Returns an empty vector when CAMC_MEDIA is unset, so the caller has to check for missing media
// itself.
std::vector<std::uint8_t> ReadMedia(const char* name)
{
    std::vector<std::uint8_t> bytes;
    if (const char* dir = std::getenv("CAMC_MEDIA"))
        sim::ReadFileBytes(std::string(dir) + "/" + name, bytes);
    return bytes;
}

class FlowWindow : public ::testing::Test {
protected:
    // Resources and templates are registered before the owner is built, since its constructor
    // already makes the dialog.
    void SetUp() override
    {
        ui::InstallResources();
        RegisterViewerTemplates();
        owner = std::make_unique<COwner>();
        ASSERT_TRUE(IsWindow(owner->m_bps->m_hWnd));
    }
    void TearDown() override { owner.reset(); }
    CDialogBps& Bps() { return *owner->m_bps; }
    std::unique_ptr<COwner> owner;
};

TEST_F(FlowWindow, TemplateAndFigures)
{
    CDialogBps& dlg = Bps();
    EXPECT_FALSE(dlg.IsWindowVisible()) << "made hidden";
    EXPECT_EQ(dlg.GetWindowTextString(), "Flow Statistics");
    for (int id : {5070, 5071, 5072, 5073, 5048, 5044, 5045, 5046, 5047})
        EXPECT_NE(dlg.GetDlgItem(id), nullptr) << id;
    dlg.ShowWindow(SW_SHOW);
    // The two samples tell a mean from a last value: (12.34 + 20) / 2 = 16.17 shows as 16.2, while
    // the loss shows only the newest 0, not 50. The average of 7 carried in each sample must not
    // appear.
    Sample(dlg, 12.34, 50, 7, 100);
    Sample(dlg, 20, 50, 7, 0);
    ASSERT_TRUE(WaitFor([&] { return dlg.m_nSamples == 2; }));
    EXPECT_EQ(Field(dlg, 5048), "20.0");
    EXPECT_EQ(Field(dlg, 5044), "50.0");
    EXPECT_EQ(Field(dlg, 5045), "16.2") << "its own average, not the library's";
    EXPECT_EQ(Field(dlg, 5046), "0.0");
    // Shown again, the average starts over.
    dlg.ShowWindow(SW_HIDE);
    dlg.ShowWindow(SW_SHOW);
    // Without this restart the next sample would give (12.34 + 20 + 100) / 3 = 44.1 instead of
    // 100.0.
    EXPECT_EQ(dlg.m_nSamples, 0);
    Sample(dlg, 100, 100, 7, 100);
    ASSERT_TRUE(WaitFor([&] { return dlg.m_nSamples == 1; }));
    EXPECT_EQ(Field(dlg, 5045), "100.0");
    EXPECT_EQ(Field(dlg, 5046), "100.0");
    dlg.ResetStatistics();
    // A reset leaves the fields blank rather than at 0.0, so no data can be told from a measured
    // zero.
    for (int id : {5048, 5044, 5045, 5046})
        EXPECT_EQ(Field(dlg, id), "") << id;
    EXPECT_EQ(dlg.m_chart.Data()->m_nCount, 0);
    // The title bar's close hides.
    dlg.SendMessage(WM_CLOSE);
    EXPECT_TRUE(IsWindow(dlg.m_hWnd));
    EXPECT_FALSE(dlg.IsWindowVisible());
}

TEST_F(FlowWindow, ThirtyOneSamplesKeepTheLastThirtyNewestOnTheRightEdge)
{
    CDialogBps& dlg = Bps();
    dlg.ShowWindow(SW_SHOW);
    for (int i = 1; i <= 31; ++i)
        Sample(dlg, i, 31, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return dlg.m_nSamples == 31; }));
    const LineChartData* d = dlg.m_chart.Data();
    // The chart holds 30 values while m_nSamples goes on counting to 31. Value 1 drops out, so
    // index i now holds i + 2: index 0 is 2 and index 29 is 31.
    ASSERT_EQ(d->m_nCount, 30);
    EXPECT_EQ(d->m_values[0], 2) << "the oldest went";
    EXPECT_EQ(d->m_values[29], 31);
    EXPECT_EQ(d->m_dMax, 31);
    CRect r;
    dlg.m_chart.GetClientRect(&r);
    const POINT newest = dlg.m_chart.PointAt(29);
    EXPECT_EQ(newest.x, r.right - 6) << "on the box's right side";
    EXPECT_EQ(newest.y, r.top + 5) << "the maximum at the top";
    const QImage img = Grab(dlg.m_chart);
    // Looks one pixel left of the newest point, because the point itself shares its column with
    // the box's right side.
    EXPECT_EQ(img.pixelColor(newest.x - 1, newest.y), kBright);
    EXPECT_EQ(img.pixelColor(r.left + 2, r.top + 2), QColor(0, 0, 0)) << "black background";
    EXPECT_EQ(img.pixelColor(r.left + 40, r.top + 20), QColor(0, 128, 0)) << "the box's left side";
}

TEST_F(FlowWindow, ScaleOfZeroDrawsTheBottomLine)
{
    CDialogBps& dlg = Bps();
    dlg.ShowWindow(SW_SHOW);
    // Value and maximum are both 0, so a plain value / maximum would be 0 / 0; the points must
    // still land on the bottom line.
    for (int i = 0; i < 30; ++i)
        Sample(dlg, 0, 0, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return dlg.m_nSamples == 30; }));
    CRect r;
    dlg.m_chart.GetClientRect(&r);
    const QImage img = Grab(dlg.m_chart);
    // The pixel right of a point lies on the segment to the next one. Index 29 has no next point,
    // so 28 is the last that can be checked this way.
    for (int i : {0, 10, 28}) {
        const POINT p = dlg.m_chart.PointAt(i);
        EXPECT_EQ(p.y, r.bottom - 11) << i;
        EXPECT_EQ(img.pixelColor(p.x + 1, p.y), kBright) << i;
    }
    // A value above the scale is drawn at the top.
    Sample(dlg, 80, 40, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return dlg.m_nSamples == 31; }));
    // 80 on a scale of 40 would be twice the box's height; it is held at the top edge. As the 31st
    // sample it pushes out the oldest and sits at index 29.
    EXPECT_EQ(dlg.m_chart.PointAt(29).y, r.top + 5);
}

// A camera streaming padded frames of one size: a known bit rate.
class FlowLive : public FlowWindow {
protected:
    void SetUp() override
    {
        FlowWindow::SetUp();
        sim::LanCameraConfig config;
        config.address = "127.0.0.7";
        config.safeLoginPort = 0;
        config.frames = sim::SplitAnnexB(ReadMedia("testsrc.h264"));
        ASSERT_FALSE(config.frames.empty()) << "test media missing";
        // Every frame is padded to the size of the largest, so the bit rate depends only on the
        // frame rate and not on which pictures fall into a measuring period.
        size_t size = 0;
        for (const auto& f : config.frames)
            size = std::max(size, f.size());
        // Zeros after a picture are trailing bytes a decoder skips.
        for (auto& f : config.frames)
            f.resize(size, 0);
        frameBytes = size;
        camera = std::make_unique<sim::LanCamera>(config);
        std::string error;
        ASSERT_TRUE(camera->Start(&error)) << error;
        ASSERT_EQ(Kavex_Multicast_Init("234.10.10.71", 13071), 1);
        window = std::make_unique<CWnd>();
        ASSERT_TRUE(window->Create(nullptr, "video", WS_POPUP | WS_VISIBLE, CRect(0, 0, 320, 240), nullptr, 0));
        playId = KavexVideo_GetFreeId("SIMCAM0001:0");
        ASSERT_GE(playId, 0);
        ASSERT_EQ(Kavex_Multicast_LanPlay_Ex(playId, reinterpret_cast<RUVIRU_HWND>(window->m_hWnd), "SIMCAM0001",
                                             "127.0.0.7", camera->VideoPort(), "admin", "secret", 0, 1),
                  1);
    }
    // Runs even when SetUp stopped at a failed assertion, hence the checks on playId and camera.
    // The statistics window goes before the play it watches is stopped, and the video window goes
    // last because the play was given its handle.
    void TearDown() override
    {
        owner.reset();
        if (playId >= 0)
            Kavex_Multicast_Stop(playId);
        Kavex_Multicast_Terminal();
        if (camera)
            camera->Stop();
        window.reset();
    }
    // Waits until the camera has sent n more frames: the stream's own clock.
    bool FramesPass(long n)
    {
        // Counts from the frames already sent, so the wait covers n new ones however long the
        // stream has been running.
        const long until = camera->Stats().framesSent + n;
        return WaitFor([&] { return camera->Stats().framesSent >= until; }, 30000);
    }
    std::unique_ptr<sim::LanCamera> camera;
    std::unique_ptr<CWnd> window;
    // Stays -1 until an id is obtained, which tells TearDown that there is no play to stop.
    int playId = -1;
    size_t frameBytes = 0;
};

TEST_F(FlowLive, KnownRateHiddenWindowAndOwnerGoneWhileStreaming)
{
    CDialogBps& dlg = Bps();
    dlg.m_nPlayId = playId;
    dlg.ShowWindow(SW_SHOW);
    // The first report closes the period begun at attach; two full periods follow.
    ASSERT_TRUE(WaitFor([&] { return dlg.m_nSamples >= 3; }, 30000));
    // Bytes a frame times 25 frames a second, times 8 bits, over 1024: the factor 8 / 1024 is 1 /
    // 128. Frames of 1280 bytes would give 250.
    const double expected = frameBytes * 25.0 / 128;
    const double current = std::stod(Field(dlg, 5048));
    EXPECT_NEAR(current, expected, expected / 10) << frameBytes << " bytes a frame";

    // Hidden: no sample arrives while the stream goes on.
    dlg.ShowWindow(SW_HIDE);
    const int seen = dlg.m_nSamples;
    ASSERT_TRUE(FramesPass(110));
    // At 25 frames a second, 110 frames are about 4.4 seconds of streaming in which the count must
    // not move.
    EXPECT_EQ(dlg.m_nSamples, seen);
    dlg.ShowWindow(SW_SHOW);
    EXPECT_EQ(dlg.m_nSamples, 0);
    ASSERT_TRUE(WaitFor([&] { return dlg.m_nSamples >= 1; }, 30000));
    // The mean of a single sample is that sample, so both fields show the same text only if
    // nothing from before the hide is carried over.
    EXPECT_EQ(Field(dlg, 5045), Field(dlg, 5048)) << "the average restarted";

    // The owner goes with its window shown; reports go on and reach nothing. (The
    // video window's repaints are its own posts and may be pending at any time.)
    owner.reset();
    ASSERT_TRUE(FramesPass(110));
    // The play is still running here, as TearDown stops it later. A report still posted for the
    // destroyed window would be left in this count.
    EXPECT_EQ(ui::PendingPostCount(WM_FLOW_SAMPLE), 0u);
}

} // namespace
