// The grid with real streams: simulated LAN cameras on loopback played into its
// panes through their cameras and Ruviru's LAN play, driven by mouse, keys and
// the context menu as a user would, judged by grabs and the video journal.
#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <vector>

#include "platform/ui/controls/control_factory.h"
#include "platform/ui/core/video_surface.h"
#include "platform/ui/qt/menu.h"
#include "platform/ui/res/resources.h"
#include "platform/win/message_box.h"
#include "tests/zelvaro/screens/grid_lab.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/res/templates.h"

namespace {

using namespace gridlab;

// Fixture for tests on live streams. SetUp opens a grid of 803 by 611 in a fresh lab, Play fills
// panes one at a time, and the helpers then act on a pane or judge its picture. The lab is held by
// pointer so that it can be built after the resources and templates are registered, and be
// destroyed inside TearDown.
class GridStreams : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::InstallResources();
        RegisterViewerTemplates();
        lab = std::make_unique<Lab>();
        ASSERT_TRUE(lab->HasMedia()) << "test media missing";
        ASSERT_TRUE(lab->Open(803, 611));
        app.m_pMainWnd = &lab->owner;
        app.m_nLoginMode = 0;
        // Answers a message box at once with IDOK, so that none can hold up a test.
        SetMessageBoxHook([](const MessageBoxCall&) { return IDOK; });
    }
    void TearDown() override
    {
        // The hooks go first, then the lab with its windows while app still points to the owner,
        // and last that pointer, which would otherwise dangle.
        ui::qt::SetPopupMenuHook({});
        SetMessageBoxHook({});
        lab.reset();
        app.m_pMainWnd = nullptr;
    }
    // Plays camera i into a free pane as the device tree's play does.
    CWndVideoPanel* Play(int i, bool hold = false)
    {
        CCommonCamera* camera = lab->Camera(i, hold);
        // Kept in the order of the Play calls, not by i. The tests play 0, 1 and so on, which is
        // why cameras[0] is camera 0 there.
        cameras.push_back(camera);
        CWndVideoPanel* pane = lab->grid.GetAFreeScreen();
        // ASSERT macros cannot be used in a function that returns a value. Failures are recorded
        // with EXPECT and returned as null, for the caller to assert on.
        EXPECT_NE(pane, nullptr) << "no free pane for camera " << i;
        if (!pane)
            return nullptr;
        const int played = camera->Play(pane->m_hWnd, 0, 1);
        EXPECT_EQ(played, 1) << "camera " << i;
        return played == 1 ? pane : nullptr;
    }
    void Click(CWndVideoPanel* pane, Qt::MouseButton b, QPoint at)
    {
        QTest::mousePress(pane->GetWidget(), b, {}, at);
        QTest::mouseRelease(pane->GetWidget(), b, {}, at);
        // Delivers what the press and release left pending, so the caller sees their effect on
        // return.
        ui::ProcessPending();
    }
    static QPoint Centre(CWndVideoPanel* pane)
    {
        CRect r;
        pane->GetClientRect(&r);
        return QPoint(r.Width() / 2, r.Height() / 2);
    }
    // The logo, centred on black, is what the grid shows at the pane's place.
    bool ShowsLogo(const QImage& img)
    {
        // Compares three points of the logo, two opposite corners and (70, 14), and wants black
        // near the pane's corner. Text drawn clear of these points therefore does not change the
        // answer, which the status text test relies on.
        const QImage logo = LoadBitmapResource(IDB_SCREEN_LOGO);
        const POINT at = LogoOrigin(RECT{0, 0, img.width(), img.height()}, logo.width(), logo.height());
        for (auto [x, y] : {std::pair{0, 0}, std::pair{logo.width() - 1, logo.height() - 1}, std::pair{70, 14}})
            if (img.pixelColor(at.x + x, at.y + y) != logo.pixelColor(x, y))
                return false;
        return img.pixelColor(3, 3) == QColor(0, 0, 0);
    }

    CZelvaroApp app;
    std::unique_ptr<Lab> lab;
    std::vector<CCommonCamera*> cameras;
};

TEST_F(GridStreams, StopFromTheMenuThenTheLogoReturns)
{
    CWndVideoPanel* pane = Play(0);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(lab->ShowsPicture(pane));
    EXPECT_FALSE(ShowsLogo(lab->PaneImage(pane)));
    // Stands in for the user's choice: the hook answers with the command id of STOP instead of
    // letting a menu wait for input.
    ui::qt::SetPopupMenuHook([](const ui::qt::PopupMenuCall&) { return 32802u; });
    Click(pane, Qt::RightButton, Centre(pane));
    ASSERT_TRUE(WaitFor([&] { return lab->owner.Count(WM_DEV_STOP) == 1; }));
    for (const Posted& p : lab->owner.m_posted)
        if (p.message == WM_DEV_STOP) {
            // The message carries a CCamera pointer as an integer, so the expected value is
            // converted to the base class first; a reinterpret_cast straight from the derived
            // pointer would not adjust the address.
            EXPECT_EQ(p.w, reinterpret_cast<WPARAM>(static_cast<CCamera*>(cameras[0])));
            EXPECT_EQ(p.l, 0);
        }
    EXPECT_TRUE(pane->m_bUsed) << "the main window stops the camera, not the pane";
    // What the main window does with WM_DEV_STOP.
    EXPECT_EQ(cameras[0]->StopChn(0), 1);
    // Waits for the pane to be released before looking for the logo.
    ASSERT_TRUE(WaitFor([&] { return !pane->m_bUsed; }));
    EXPECT_TRUE(WaitFor([&] { return ShowsLogo(lab->PaneImage(pane)); }));
}

TEST_F(GridStreams, StatusTextOverTheLogoUntilTheFirstKeyFrame)
{
    // Playing with hold set keeps live video back until ReleaseLive below, which gives the test
    // time to look at the pane before any frame.
    CWndVideoPanel* pane = Play(0, true);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(lab->Sim(0).WaitFor([](const sim::LanCameraStats& s) { return s.connections >= 1; }, 20000));
    const int id = pane->m_nPlayId;
    ASSERT_GE(id, 0);
    // Nonzero while no frame has come; the same call has to give 0 once the picture shows, further
    // down.
    EXPECT_NE(KavexVideo_ShowIsRegular(id), 0) << "no frame yet";
    // Baseline for the comparisons: the logo without text at the size of the cell.
    const QImage bare = lab->PaneImage(pane);
    EXPECT_TRUE(ShowsLogo(bare));
    // The status text as the stream's sender gives it: over the logo.
    ASSERT_EQ(KavexVideo_ShowMessage(id, "Requesting video."), 1);
    QImage text;
    ASSERT_TRUE(WaitFor([&] {
        text = lab->PaneImage(pane);
        return Differing(text, bare) > 0;
    })) << "the text is drawn";
    EXPECT_TRUE(ShowsLogo(text)) << "the logo stays under the text";

    // Full screen by a double-click in the centre: logo and text at screen size.
    QTest::mouseDClick(pane->GetWidget(), Qt::LeftButton, {}, Centre(pane));
    ASSERT_TRUE(WaitFor([&] { return lab->grid.m_pFullScreenWnd == pane; }));
    // Grabs the pane's own widget, not its place in the grid as PaneImage does, because a
    // full-screen pane has left its cell.
    auto full = [&] {
        ui::ProcessPending();
        QApplication::processEvents();
        return pane->GetWidget()->grab().toImage();
    };
    ASSERT_TRUE(WaitFor([&] { return full().width() == GetSystemMetrics(SM_CXSCREEN); }));
    EXPECT_TRUE(ShowsLogo(full()));
    // An empty message takes the text away, which gives a second baseline at screen size; the
    // first one has the size of the cell and cannot serve here.
    KavexVideo_ShowMessage(id, "");
    const QImage fullBare = full();
    KavexVideo_ShowMessage(id, "Requesting video.");
    EXPECT_TRUE(WaitFor([&] { return Differing(full(), fullBare) > 0; })) << "the text in full screen";
    EXPECT_TRUE(ShowsLogo(full()));

    // The first key frame: the picture instead of the logo, still in full screen.
    lab->Sim(0).ReleaseLive();
    ASSERT_TRUE(WaitFor([&] { return Journal(id).drawn > 0; }, 30000));
    EXPECT_TRUE(WaitFor([&] { return KavexVideo_ShowIsRegular(id) == 0 && !ShowsLogo(full()); }));
    EXPECT_EQ(ui::GetVideoText(pane->m_hWnd), "") << "the picture replaces the text";
    // Width times height over 16 is the number of samples four pixels apart, and half of them must
    // differ. A screen of 1280 by 720 has 57600 samples and needs more than 28800.
    EXPECT_GT(Differing(full(), fullBare), full().width() * full().height() / 16 / 2) << "mostly picture";
    QTest::keyClick(pane->GetWidget(), Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&] { return lab->grid.m_pFullScreenWnd == nullptr; }));
    EXPECT_TRUE(lab->ShowsPicture(pane, Journal(id).drawn));
    EXPECT_FALSE(ShowsLogo(lab->PaneImage(pane)));
    EXPECT_GT(Differing(lab->PaneImage(pane), bare), 0);
}

TEST_F(GridStreams, RollPlayPagesThenAllTenShow)
{
    std::vector<CWndVideoPanel*> panes;
    for (int i = 0; i < 10; ++i) {
        panes.push_back(Play(i));
        ASSERT_NE(panes.back(), nullptr) << i;
    }
    // The grid starts with 4 screens and gets larger when no free one is left. Ten panes do not
    // fit a layout of nine, so the tenth camera brings it to 16.
    EXPECT_EQ(lab->grid.m_nScreenNum, 16) << "grown as the cameras came";
    for (CWndVideoPanel* p : panes)
        ASSERT_TRUE(lab->ShowsPicture(p)) << p->GetDlgCtrlID();

    // Roll play at 4 screens: pages 0-3, 4-7, 8-9 (and 10, 11 free), then 0-3.
    lab->owner.m_bRollPlay = TRUE;
    // Unlike SetLayout, which refuses fewer screens than panes in use, this accepts 4 with ten
    // playing; the rest wait on later pages.
    lab->grid.SetRollPlayLayout(4);
    // Reads the visible flag in each stream's journal, which is separate from the window's own
    // visibility; the loop below checks that the two agree.
    auto visibleFlags = [&] {
        std::vector<int> v;
        for (CWndVideoPanel* p : panes)
            v.push_back(Journal(p->m_nPlayId).visible);
        return v;
    };
    const std::vector<int> pages[] = {{1, 1, 1, 1, 0, 0, 0, 0, 0, 0},
                                      {0, 0, 0, 0, 1, 1, 1, 1, 0, 0},
                                      {0, 0, 0, 0, 0, 0, 0, 0, 1, 1}};
    EXPECT_EQ(visibleFlags(), pages[0]);
    // Ten used panes at 4 a page make three pages, so ticks 1, 2 and 3 lead to pages[1], pages[2]
    // and back to pages[0].
    for (int tick = 1; tick <= 3; ++tick) {
        ASSERT_EQ(lab->grid.SendMessage(WM_ROLLPLAY_NEXT), 0);
        EXPECT_EQ(visibleFlags(), pages[tick % 3]) << "tick " << tick;
        for (int k = 0; k < 10; ++k)
            EXPECT_EQ(panes[static_cast<size_t>(k)]->IsWindowVisible(), pages[tick % 3][static_cast<size_t>(k)] == 1)
                << "tick " << tick << " pane " << k;
    }
    // Tick 3 came back to the first page, so this one leaves panes 4 to 7 showing and
    // ShowFirstPage has a page to leave.
    ASSERT_EQ(lab->grid.SendMessage(WM_ROLLPLAY_NEXT), 0);  // on page 2: 8, 9

    // Roll play ends: the first page, then a layout that holds all ten.
    lab->owner.m_bRollPlay = FALSE;
    lab->grid.ShowFirstPage();
    EXPECT_EQ(lab->grid.SetLayout(16), 16);
    EXPECT_EQ(visibleFlags(), std::vector<int>(10, 1));
    for (CWndVideoPanel* p : panes) {
        EXPECT_TRUE(p->IsWindowVisible());
        EXPECT_TRUE(lab->ShowsPicture(p, Journal(p->m_nPlayId).drawn)) << "pane " << p->GetDlgCtrlID() << " draws again";
    }
}

TEST_F(GridStreams, SwapByMouseKeepsBothStreamsGoing)
{
    CWndVideoPanel* a = Play(0);
    CWndVideoPanel* b = Play(1);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(lab->ShowsPicture(a));
    ASSERT_TRUE(lab->ShowsPicture(b));
    // Taken before the swap, as the checks below compare against them: the two rectangles must
    // change places, while control ids and play ids stay with their panes.
    const int idA = a->m_nPlayId, idB = b->m_nPlayId;
    const int ctrlA = a->GetDlgCtrlID(), ctrlB = b->GetDlgCtrlID();
    const CRect ra = RectIn(*a, lab->grid), rb = RectIn(*b, lab->grid);
    // QTest sends each event straight to the widget named, so a press in one pane and a release in
    // the other make the whole gesture, with no moves between.
    QTest::mousePress(a->GetWidget(), Qt::LeftButton, {}, Centre(a));
    QTest::mouseRelease(b->GetWidget(), Qt::LeftButton, {}, Centre(b));
    ASSERT_TRUE(WaitFor([&] { return lab->grid.m_pScreens[0] == b; }));
    EXPECT_EQ(lab->grid.m_pScreens[1], a);
    EXPECT_EQ(RectIn(*a, lab->grid), rb);
    EXPECT_EQ(RectIn(*b, lab->grid), ra);
    EXPECT_EQ(a->GetDlgCtrlID(), ctrlA);
    EXPECT_EQ(b->GetDlgCtrlID(), ctrlB);
    EXPECT_EQ(a->m_nPlayId, idA);
    EXPECT_EQ(b->m_nPlayId, idB);
    // Both go on drawing at their new places, each its own camera.
    EXPECT_TRUE(lab->ShowsPicture(a, Journal(idA).drawn + 5));
    EXPECT_TRUE(lab->ShowsPicture(b, Journal(idB).drawn + 5));
    EXPECT_EQ(a->m_pCamera, static_cast<CCamera*>(cameras[0]));
    EXPECT_EQ(b->m_pCamera, static_cast<CCamera*>(cameras[1]));
    // Looks at the sending side too: both simulators must send more than five further frames, and
    // the first must still count the one connection it began with.
    const long sent0 = lab->Sim(0).Stats().framesSent, sent1 = lab->Sim(1).Stats().framesSent;
    EXPECT_TRUE(WaitFor([&] { return lab->Sim(0).Stats().framesSent > sent0 + 5; }, 20000));
    EXPECT_TRUE(WaitFor([&] { return lab->Sim(1).Stats().framesSent > sent1 + 5; }, 20000));
    EXPECT_EQ(lab->Sim(0).Stats().connections, 1) << "no new connection for a swap";
}

} // namespace
