// The screen grid and its panes, owned by a recording main window: layouts,
// allocation, roll-play pages, swaps by mouse, full screen and the frames.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QWidget>
#include <memory>
#include <vector>

#include "platform/ui/controls/control_factory.h"
#include "platform/ui/qt/ui.h"
#include "platform/ui/qt/win_app.h"
#include "platform/ui/res/resources.h"
#include "platform/win/message_box.h"
#include "tests/platform/ui/qt/gui_test_util.h"
#include "tests/zelvaro/screens/pane_grab.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/res/templates.h"
#include "zelvaro/screens/video_screen.h"

namespace {

// The main window as the grid sees it: it records what the grid tells it.
class COwner : public CWnd, public IRollPlayFlag {
public:
    // Gets the screen count in the first parameter. The list shows both which layouts the grid
    // reported and that a refused one was not reported.
    LRESULT OnLayoutChanged(WPARAM w, LPARAM)
    {
        m_layouts.push_back(static_cast<int>(w));
        return 0;
    }
    // The grid asks this before it lets a pane go to full screen; a test switches the answer
    // through m_bRollPlay.
    BOOL IsRollPlay() const override { return m_bRollPlay; }
    std::vector<int> m_layouts;
    BOOL m_bRollPlay = FALSE;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(COwner, CWnd)
    ON_MESSAGE(WM_LAYOUT_CHANGED, OnLayoutChanged)
END_MESSAGE_MAP()

using panes::RectIn;

// Fixture with an empty grid of 803 by 611 under the recording owner. No camera is attached: tests
// mark panes as used through the flag alone, which is what allocation, compaction and paging go
// by.
class Grid : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::InstallResources();
        RegisterViewerTemplates();
        ASSERT_TRUE(owner.Create(nullptr, "main", WS_POPUP | WS_VISIBLE, CRect(0, 0, 1000, 800), nullptr, 0));
        app.m_pMainWnd = &owner;
        ASSERT_TRUE(grid.Create(IDD_DLG_VIDEO_SCREEN, &owner));
        grid.MoveWindow(0, 0, 803, 611);
        grid.ShowWindow(SW_SHOW);
        // Keeps each message box for the tests to examine and answers IDOK, so that none waits for
        // a user.
        SetMessageBoxHook([this](const MessageBoxCall& c) {
            boxes.push_back(c);
            return IDOK;
        });
    }
    void TearDown() override
    {
        // The hook captures this fixture, so it is removed before anything else goes.
        SetMessageBoxHook({});
        grid.DestroyWindow();
        owner.DestroyWindow();
        app.m_pMainWnd = nullptr;
    }
    // Both ends are included. Flags are set and not cleared, so panes marked earlier in a test
    // stay in use.
    void Use(int from, int to)
    {
        for (int i = from; i <= to; ++i)
            grid.m_pScreens[i]->m_bUsed = TRUE;
    }
    // Gives the numbers of the visible panes by control id. These belong to the pane and not to
    // its position, so after a swap or compaction they can differ from the indexes in m_pScreens.
    std::vector<int> ShownIds()
    {
        std::vector<int> ids;
        for (CWnd* c : grid.GetChildren())
            if (c->IsWindowVisible())
                ids.push_back(c->GetDlgCtrlID() - kFirstScreenId);
        return ids;
    }
    QImage Grab()
    {
        ui::ProcessPending();
        // The picture of this first grab is dropped; the one returned comes from the second.
        grid.GetWidget()->grab();
        return grid.GetWidget()->grab().toImage();
    }
    CZelvaroApp app;
    COwner owner;
    CDlgVideoScreen grid;
    std::vector<MessageBoxCall> boxes;
};

// Needs no window, since the rectangles are computed from a count and a size alone.
TEST(ScreenLayout, TheFiguresAt803x611)
{
    struct Case {
        int n;
        int position;
        RECT rect;  // left, top, right, bottom
    };
    // Cells keep one pixel free for the frame. Four screens divide 803 at 401, so the left cell
    // ends at 400 and the right one starts at 402. Six are a grid of three by three whose first
    // cell covers two by two: 803 / 3 = 267, so it ends at 2 * 267 - 1 = 533. What the division
    // leaves over mostly goes to the last column and row, but six screens end at 800 across and
    // eight at 607 down, and the table holds those figures too.
    const Case cases[] = {
        {9, 0, {1, 1, 266, 202}},       {9, 2, {535, 1, 802, 202}},     {9, 8, {535, 407, 802, 610}},
        {6, 0, {1, 1, 533, 405}},       {6, 1, {535, 1, 802, 202}},     {6, 2, {535, 204, 802, 405}},
        {6, 3, {1, 407, 266, 610}},     {6, 5, {535, 407, 800, 610}},   {8, 0, {1, 1, 599, 455}},
        {8, 7, {601, 457, 802, 607}},   {4, 0, {1, 1, 400, 304}},       {4, 3, {402, 306, 801, 609}},
        {1, 0, {1, 1, 802, 610}},       {16, 15, {601, 457, 802, 610}}, {36, 35, {666, 506, 802, 610}},
        {28, 0, {1, 1, 398, 302}},      {28, 9, {666, 203, 802, 302}},  {28, 27, {666, 506, 802, 610}},
    };
    for (const Case& c : cases) {
        const std::vector<RECT> cells = ScreenLayoutRects(c.n, 803, 611);
        ASSERT_EQ(static_cast<int>(cells.size()), c.n);
        const RECT& r = cells[c.position];
        // As vectors of numbers, the two rectangles can be compared at once and are printed in
        // full when they differ.
        EXPECT_EQ(std::vector<LONG>({r.left, r.top, r.right, r.bottom}),
                  std::vector<LONG>({c.rect.left, c.rect.top, c.rect.right, c.rect.bottom}))
            << c.n << " screens, position " << c.position;
    }
}

TEST_F(Grid, PanesTakeTheirCellsAndOnlyThePageShows)
{
    for (int i = 0; i < kScreenCount; ++i)
        EXPECT_EQ(grid.m_pScreens[i]->GetDlgCtrlID(), kFirstScreenId + i);
    // The second size shows that the cells follow the window and that the figures are not tied to
    // 803 by 611.
    for (auto [w, h] : {std::pair{803, 611}, std::pair{1920, 1080}}) {
        grid.MoveWindow(0, 0, w, h);
        // No pane is in use here, so going down from 36 to 1 for the second size is not refused.
        for (int n : {1, 4, 6, 8, 9, 16, 28, 36}) {
            grid.SetLayout(n);
            ASSERT_EQ(grid.m_nScreenNum, n);
            const std::vector<RECT> cells = ScreenLayoutRects(n, w, h);
            for (int i = 0; i < kScreenCount; ++i) {
                CWndVideoPanel& p = *grid.m_pScreens[i];
                // Panes beyond the count must be hidden, and their rectangles are then of no
                // interest.
                ASSERT_EQ(p.IsWindowVisible() != FALSE, i < n) << n << " screens, pane " << i;
                if (i >= n)
                    continue;
                const CRect r = RectIn(p, grid);
                EXPECT_EQ(CRect(cells[i]), r) << n << " screens, pane " << i;
                // Inside the client area with the frame's pixel to spare.
                EXPECT_GE(r.left, 1);
                EXPECT_GE(r.top, 1);
                EXPECT_LE(r.right, w - 1);
                EXPECT_LE(r.bottom, h - 1);
            }
        }
    }
}

TEST_F(Grid, FirstPassAndRefusedCounts)
{
    EXPECT_EQ(grid.m_nScreenNum, 4);
    // The grid reports its starting layout to the owner once, so the list already has one entry
    // before any test calls SetLayout.
    EXPECT_EQ(owner.m_layouts, std::vector<int>{4});
    // Five is no layout, zero and below make no sense, and 37 is more than the largest. SetLayout
    // answers with the count that stays in force, 4, and the owner hears nothing.
    for (int n : {5, 0, -3, 37})
        EXPECT_EQ(grid.SetLayout(n), 4) << n;
    EXPECT_EQ(owner.m_layouts, std::vector<int>{4});
}

TEST_F(Grid, Allocation)
{
    // 4 of 4 in use: grows to 6, tells the owner, gives position 4.
    Use(0, 3);
    // Growing leaves the first four positions as they were, so the new pane is found right after
    // them.
    EXPECT_EQ(grid.GetAFreeScreen(), grid.m_pScreens[4]);
    EXPECT_EQ(grid.m_nScreenNum, 6);
    EXPECT_EQ(owner.m_layouts, (std::vector<int>{4, 6}));
    // Fewer screens than panes in use: refused, the owner not told.
    grid.m_pScreens[4]->m_bUsed = TRUE;
    // Five panes are in use now and four screens cannot show them.
    EXPECT_EQ(grid.SetLayout(4), 6);
    EXPECT_EQ(owner.m_layouts.size(), 2u);
    // 10 in use after roll play with 4 screens: one step to 16.
    grid.SetRollPlayLayout(4);
    Use(0, 9);
    CWndVideoPanel* p = grid.GetAFreeScreen();
    // Goes from 4 to 16 at once: 6, 8 and 9 are passed over because an eleventh pane has to fit.
    EXPECT_EQ(grid.m_nScreenNum, 16);
    EXPECT_EQ(p, grid.m_pScreens[10]);
    EXPECT_TRUE(boxes.empty());
    // 36 of 36: text 10094 and null; a hidden pane is still free.
    grid.SetLayout(36);
    Use(0, 35);
    EXPECT_EQ(grid.GetAFreeScreen(), nullptr);
    // Exactly one box since the start of the test, so the earlier growing and refusing were
    // silent.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, app.GetText(10094));
    EXPECT_EQ(boxes[0].caption, app.GetText(114));
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONINFORMATION);
    // Looks beyond the screens of the layout, so it still finds a pane when the 36 shown are
    // taken. The result may be hidden, and the caller must not expect to see it.
    CWndVideoPanel* any = grid.GetAnyFreeScreen();
    ASSERT_NE(any, nullptr);
    EXPECT_FALSE(any->IsWindowVisible());
}

TEST_F(Grid, CompactKeepsOrder)
{
    grid.SetLayout(9);
    for (int i : {2, 5, 7})
        grid.m_pScreens[i]->m_bUsed = TRUE;
    // The pointers are saved first, because compaction moves the entries of m_pScreens and leaves
    // the panes themselves unchanged.
    CWndVideoPanel* before[3] = {grid.m_pScreens[2], grid.m_pScreens[5], grid.m_pScreens[7]};
    CWndVideoPanel* free0 = grid.m_pScreens[0];
    grid.CompactScreens();
    EXPECT_EQ(grid.m_pScreens[0], before[0]);
    EXPECT_EQ(grid.m_pScreens[1], before[1]);
    EXPECT_EQ(grid.m_pScreens[2], before[2]);
    // The used panes from 2, 5 and 7 take 0, 1 and 2, so the free pane that was first has to
    // follow at 3.
    EXPECT_EQ(grid.m_pScreens[3], free0);
}

TEST_F(Grid, RollPlayPages)
{
    // Ten used panes at the starting 4 screens make pages that begin at 0, 4 and 8. Four ticks
    // from the first page therefore give 4, 8, 0 and 4.
    Use(0, 9);
    std::vector<int> firsts;
    for (int t = 0; t < 4; ++t) {
        ASSERT_EQ(grid.SendMessage(WM_ROLLPLAY_NEXT), 0);
        firsts.push_back(grid.m_nFirstScreen);
        std::vector<int> expect;
        // PaneAt counts from the first pane of the current page, so this gives the page's panes
        // whatever its start. The page at 8 holds two used panes and two free ones, and it shows
        // all four.
        for (int k = 0; k < 4; ++k)
            expect.push_back(grid.PaneAt(k)->GetDlgCtrlID() - kFirstScreenId);
        // ShownIds goes by the order of the child windows and not by position, so the expected
        // numbers are sorted.
        std::sort(expect.begin(), expect.end());
        EXPECT_EQ(ShownIds(), expect) << "tick " << t;
    }
    EXPECT_EQ(firsts, (std::vector<int>{4, 8, 0, 4}));
    grid.ShowFirstPage();
    EXPECT_EQ(grid.m_nFirstScreen, 0);
    EXPECT_EQ(ShownIds(), (std::vector<int>{0, 1, 2, 3}));

    // 28 screens, the last used pane at 59: page 2 shows 56..71 then 0..11.
    grid.SetRollPlayLayout(28);
    // The number of pages depends on the last used pane, not on how many are used: 59 / 28 = 2, so
    // page 2 exists although 10 to 58 are free.
    grid.m_pScreens[59]->m_bUsed = TRUE;
    // Set by hand so that a single step reaches page 2, which starts at 2 * 28 = 56. Its first
    // sixteen positions end at pane 71, and the other twelve start again from 0.
    grid.m_nRollPage = 1;
    ASSERT_EQ(grid.RollPlayNextPage(), 0);
    EXPECT_EQ(grid.m_nRollPage, 2);
    EXPECT_EQ(grid.PaneAt(0), grid.m_pScreens[56]);
    EXPECT_EQ(grid.PaneAt(15), grid.m_pScreens[71]);
    EXPECT_EQ(grid.PaneAt(16), grid.m_pScreens[0]);
    EXPECT_EQ(grid.PaneAt(27), grid.m_pScreens[11]);
    // All in one page: nothing to page.
    grid.SetRollPlayLayout(36);
    // Frees pane 59 again; otherwise a used pane beyond the 36 screens would still ask for a
    // second page.
    for (int i = 36; i < kScreenCount; ++i)
        grid.m_pScreens[i]->m_bUsed = FALSE;
    grid.CompactScreens();
    EXPECT_EQ(grid.SendMessage(WM_ROLLPLAY_NEXT), -1);
}

TEST_F(Grid, PressInOneReleaseOverAnotherSwaps)
{
    CWndVideoPanel* a = grid.m_pScreens[0];
    CWndVideoPanel* b = grid.m_pScreens[3];
    // Taken before the swap, when a is at position 0 and b at position 3; afterwards the two must
    // have changed places exactly.
    const CRect ra = RectIn(*a, grid), rb = RectIn(*b, grid);
    QTest::mousePress(a->GetWidget(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(b->GetWidget(), Qt::LeftButton, {}, QPoint(10, 10));
    // The change of places does not have to be complete when the release returns, so the test
    // waits for the entry to change before reading the rest.
    ASSERT_TRUE(WaitFor([&] { return grid.m_pScreens[0] == b; }));
    EXPECT_EQ(grid.m_pScreens[3], a);
    EXPECT_EQ(RectIn(*a, grid), rb);
    EXPECT_EQ(RectIn(*b, grid), ra);
    EXPECT_EQ(a->GetDlgCtrlID(), kFirstScreenId) << "ids travel with the pane";
    EXPECT_EQ(b->GetDlgCtrlID(), kFirstScreenId + 3);
    // Press and release in one pane: nothing.
    QTest::mousePress(a->GetWidget(), Qt::LeftButton, {}, QPoint(10, 10));
    // Two pixels from the press but in the same pane, so this is a click and not a swap. The drag
    // source must be forgotten as well, or a later release could still use it.
    QTest::mouseRelease(a->GetWidget(), Qt::LeftButton, {}, QPoint(12, 12));
    ui::ProcessPending();
    EXPECT_EQ(grid.m_pScreens[3], a);
    EXPECT_EQ(grid.m_pDragSrc, nullptr);
}

TEST_F(Grid, FramesAndLogo)
{
    CWndVideoPanel* sel = grid.m_pScreens[1];
    // A plain left click selects the pane; its frame turns red below while the neighbour keeps the
    // ordinary colour.
    QTest::mousePress(sel->GetWidget(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(sel->GetWidget(), Qt::LeftButton, {}, QPoint(5, 5));
    ui::ProcessPending();
    EXPECT_TRUE(sel->m_bSelected);
    EXPECT_FALSE(grid.m_pScreens[0]->m_bSelected);
    const QImage img = Grab();
    const QImage logo = LoadBitmapResource(IDB_SCREEN_LOGO);
    ASSERT_FALSE(logo.isNull());
    const CRect r0 = RectIn(*grid.m_pScreens[0], grid), r1 = RectIn(*sel, grid);
    // One pixel to the left of a pane lies outside it, so the grid draws the frame and a picture
    // in the pane cannot cover it.
    EXPECT_EQ(img.pixelColor(r0.left - 1, r0.top + 20), QColor(23, 192, 255));
    EXPECT_EQ(img.pixelColor(r1.left - 1, r1.top + 20), QColor(255, 0, 0));
    // The right edge of a rectangle is exclusive, so this column is already outside the pane and
    // needs no extra pixel.
    EXPECT_EQ(img.pixelColor(r1.right, r1.bottom - 20), QColor(255, 0, 0));
    EXPECT_EQ(img.pixelColor(r0.left + 3, r0.top + 3), QColor(0, 0, 0));
    // The rectangle is in the grid's coordinates, and so is the origin found from it, which lets
    // the points be read straight from the picture of the grid.
    const POINT at = LogoOrigin(r0, logo.width(), logo.height());
    for (auto [x, y] : {std::pair{0, 0}, std::pair{logo.width() / 2, logo.height() / 2}, std::pair{70, 14}})
        EXPECT_EQ(img.pixelColor(at.x + x, at.y + y), logo.pixelColor(x, y)) << x << "," << y;
    // Another pane selected: the first loses its red.
    grid.m_pScreens[2]->SetSelected(TRUE);
    EXPECT_FALSE(sel->m_bSelected);
    EXPECT_EQ(Grab().pixelColor(r1.left - 1, r1.top + 20), QColor(23, 192, 255));
}

TEST_F(Grid, DoubleClickFullScreenAndEsc)
{
    CWndVideoPanel* p = grid.m_pScreens[2];
    const CRect cell = RectIn(*p, grid);
    QTest::mouseDClick(p->GetWidget(), Qt::LeftButton, {}, QPoint(cell.Width() / 2, cell.Height() / 2));
    ASSERT_TRUE(WaitFor([&] { return grid.m_pFullScreenWnd == p; }));
    CRect r;
    p->GetWindowRect(&r);
    EXPECT_EQ(r, CRect(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)));
    // A layout change meanwhile leaves the full-screen pane alone.
    grid.SetLayout(9);
    p->GetWindowRect(&r);
    EXPECT_EQ(r.Width(), GetSystemMetrics(SM_CXSCREEN));
    QTest::keyClick(p->GetWidget(), Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&] { return grid.m_pFullScreenWnd == nullptr; }));
    EXPECT_FALSE(p->m_bFullScreen);
    // On leaving, the pane goes to its cell in the layout of nine set meanwhile, not back to the
    // cell it had among four.
    EXPECT_EQ(RectIn(*p, grid), CRect(ScreenLayoutRects(9, 803, 611)[2]));

    // In roll play: text 10092 and no change.
    owner.m_bRollPlay = TRUE;
    // Sends the request straight to the grid. It asks the owner, shows the error and leaves the
    // pane as it was.
    grid.SendMessage(WM_SCREEN_FULLSCREEN, reinterpret_cast<WPARAM>(p), 0);
    EXPECT_FALSE(p->m_bFullScreen);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, app.GetText(10092));
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONERROR);
    // Has to be off again, as full screen is refused during roll play and the next steps depend on
    // it.
    owner.m_bRollPlay = FALSE;

    // Grid and pane in full screen: Esc leaves the grid, then the pane.
    p->SetFullScreen(TRUE);
    ui::ProcessPending();
    grid.ToggleGridFullScreen();
    EXPECT_TRUE(grid.m_bFullScreen);
    // A single Esc message sent for the grid has to clear both flags, the grid's and the pane's.
    grid.SendMessage(WM_ESCAPE_KEY, reinterpret_cast<WPARAM>(&grid), 0);
    EXPECT_FALSE(grid.m_bFullScreen);
    EXPECT_FALSE(p->m_bFullScreen);
    // Afterwards the grid must be a child of the owner again, so leaving full screen includes
    // giving back its parent.
    EXPECT_EQ(grid.GetParent(), &owner);
}

} // namespace
