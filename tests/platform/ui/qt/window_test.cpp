/*
 * Drives real Qt widgets through the Win32-style window interface and checks that messages,
 * geometry and handles come out as Win32 code expects. Small window classes record what reaches
 * them, through message maps or an overridden WindowProc, and the tests compare those records with
 * expected values. Input comes from the Qt side as simulated mouse and help events, or from the
 * API side through calls such as ShowWindow and SetParent. The records live in the window objects,
 * so a test with several phases clears them in between. Mouse capture and the tooltip are shared
 * by the whole application and are released by the test that used them.
 */
#include <gtest/gtest.h>

#include <QBitmap>
#include <QHelpEvent>
#include <QImage>
#include <QTest>
#include <QToolTip>
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/ui/qt/gui_test_util.h"

namespace {

// Records the messages the tests look at.
class CSpyWnd : public CWnd {
public:
    void OnShowWindow(BOOL show, UINT status)
    {
        // Noted before the base class handles the message, so the order of entries is the order of
        // arrival.
        m_shows.push_back(show);
        CWnd::OnShowWindow(show, status);
    }
    // Logs x relative to the window that got the message, so the number also shows whose
    // coordinates were used.
    void OnLButtonDown(UINT, CPoint p) { m_log += "down" + std::to_string(p.x) + ";"; }
    void OnLButtonUp(UINT, CPoint p) { m_log += "up" + std::to_string(p.x) + ";"; }
    void OnMouseLeave() { m_log += "leave;"; }
    std::vector<BOOL> m_shows;
    std::string m_log;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CSpyWnd, CWnd)
    ON_WM_SHOWWINDOW()
    ON_WM_LBUTTONDOWN()
    ON_WM_LBUTTONUP()
    ON_WM_MOUSELEAVE()
END_MESSAGE_MAP()

BOOL CollectChild(HWND h, LPARAM l)
{
    // Callback for EnumChildWindows: l carries a pointer to the caller's vector, which must
    // outlive the enumeration. Each child adds one entry such as "Edit:1004@10,20,100x20".
    char name[64];
    GetClassName(h, name, sizeof(name));
    RECT r{};
    GetWindowRect(h, &r);
    HWND parent = GetParent(h);
    // A RECT is two adjacent points, so the addresses of left and right serve as its two corners.
    // Both are turned into the direct parent's client coordinates, which is why a nested control
    // is listed relative to its group and not to the dialog.
    ScreenToClient(parent, reinterpret_cast<POINT*>(&r.left));
    ScreenToClient(parent, reinterpret_cast<POINT*>(&r.right));
    reinterpret_cast<std::vector<std::string>*>(l)->push_back(
        std::string(name) + ":" + std::to_string(GetDlgCtrlID(h)) + "@" + std::to_string(r.left) + "," +
        std::to_string(r.top) + "," + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
    // TRUE asks for the next child; FALSE would end the enumeration early.
    return TRUE;
}

TEST(WindowTest, ChildrenEnumerateInCreationOrderWithClassNamesAndRects)
{
    CDialog dlg;
    ASSERT_TRUE(dlg.Create(0, nullptr));
    dlg.SetClientSize(400, 300);
    MakeChild(&dlg, "Static", 1003, RECT{10, 10, 60, 30});
    CWnd* group = MakeChild(&dlg, "Button", 1001, RECT{5, 40, 205, 240});
    MakeChild(&dlg, "msctls_trackbar32", 1002, RECT{10, 250, 310, 280});
    MakeChild(group, "Edit", 1004, RECT{10, 20, 110, 40});
    group->SetWindowPos(&CWnd::wndTop, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);  // z-order does not change the order
    std::vector<std::string> seen;
    EXPECT_TRUE(EnumChildWindows(dlg.m_hWnd, CollectChild, reinterpret_cast<LPARAM>(&seen)));
    // The walk goes depth first. The edit was created last but follows its group directly, ahead
    // of the trackbar.
    const std::vector<std::string> expected = {"Static:1003@10,10,50x20", "Button:1001@5,40,200x200",
                                               "Edit:1004@10,20,100x20", "msctls_trackbar32:1002@10,250,300x30"};
    EXPECT_EQ(seen, expected);
    char name[16];
    GetClassName(dlg.m_hWnd, name, sizeof(name));
    // The class name Win32 gives to dialogs.
    EXPECT_STREQ(name, "#32770");
    EXPECT_EQ(dlg.GetDlgItem(1004), nullptr);  // not a direct child
    EXPECT_NE(group->GetDlgItem(1004), nullptr);
    dlg.DestroyWindow();
}

// Win32 sends WM_SHOWWINDOW for ShowWindow on the window itself, not when a parent
// hides or shows, nor when the top level is minimised and restored.
TEST(WindowTest, ShowNotificationsOnlyForTheWindowsOwnShowAndHide)
{
    CDialog top;
    ASSERT_TRUE(top.Create(0, nullptr));
    top.SetClientSize(300, 200);
    top.ShowWindow(SW_SHOW);
    // Stands between top and page, so that page can be hidden through a parent without hiding the
    // top level.
    CWnd* holder = MakeChild(&top, "AfxWnd", 100, RECT{0, 0, 300, 200});
    CSpyWnd page;
    // Created without WS_VISIBLE, so the ShowWindow that follows is a real change and yields
    // exactly one TRUE.
    ASSERT_TRUE(page.CreateFromWidget(new ui::qt::CPeer<QWidget>(), "#32770", WS_CHILD, RECT{0, 0, 100, 100}, holder, 0));
    page.ShowWindow(SW_SHOW);
    EXPECT_EQ(page.m_shows, std::vector<BOOL>{TRUE});
    // From here on the record must stay empty until page itself is hidden.
    page.m_shows.clear();
    holder->ShowWindow(SW_HIDE);
    // Visibility takes the ancestors into account: page is invisible here although its own shown
    // state was not changed.
    EXPECT_FALSE(page.IsWindowVisible());
    holder->ShowWindow(SW_SHOW);
    EXPECT_TRUE(page.IsWindowVisible());
    top.ShowWindow(SW_MINIMIZE);
    top.ShowWindow(SW_RESTORE);
    // The same minimise and restore again, this time by the system command that a title bar button
    // sends.
    top.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
    top.SendMessage(WM_SYSCOMMAND, SC_RESTORE);
    // Lets notifications still in the queue arrive before the record is checked for being empty.
    QApplication::processEvents();
    EXPECT_TRUE(page.m_shows.empty());
    page.ShowWindow(SW_SHOW);  // already shown: nothing
    page.ShowWindow(SW_HIDE);
    EXPECT_EQ(page.m_shows, std::vector<BOOL>{FALSE});
    page.DestroyWindow();
    top.DestroyWindow();
}

// A plain window does not keep the mouse: a press in pane A released over pane B
// reaches B (the grid swaps panes this way). A window with capture gets it instead.
TEST(WindowTest, ReleaseWithoutCaptureGoesToTheWindowUnderTheCursor)
{
    CWnd grid;
    ASSERT_TRUE(grid.Create(nullptr, "grid", WS_POPUP | WS_VISIBLE, RECT{0, 0, 400, 200}, nullptr, 0));
    CSpyWnd a, b;
    ASSERT_TRUE(a.CreateFromWidget(new ui::qt::CPeer<QWidget>(), "AfxWnd", WS_CHILD | WS_VISIBLE, RECT{0, 0, 200, 200}, &grid, 1));
    ASSERT_TRUE(b.CreateFromWidget(new ui::qt::CPeer<QWidget>(), "AfxWnd", WS_CHILD | WS_VISIBLE, RECT{200, 0, 400, 200}, &grid, 2));
    QTest::mousePress(a.GetWidget(), Qt::LeftButton, {}, QPoint(50, 50));
    // The point is in A's coordinates. B starts at x = 200, so 250 there becomes 50 in B's log. Qt
    // itself delivers a release to the widget that was pressed, so the window layer has to
    // redirect it.
    QTest::mouseRelease(a.GetWidget(), Qt::LeftButton, {}, QPoint(250, 50));  // over B
    EXPECT_EQ(a.m_log, "down50;");
    EXPECT_EQ(b.m_log, "up50;");
    a.m_log.clear();
    b.m_log.clear();
    // With capture the release stays with A and keeps A's coordinates: 250, beyond its width of
    // 200.
    a.SetCapture();
    QTest::mousePress(a.GetWidget(), Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mouseRelease(a.GetWidget(), Qt::LeftButton, {}, QPoint(250, 50));
    // Capture is global, so keeping it would send later mouse input to A.
    ReleaseCapture();
    EXPECT_EQ(a.m_log, "down50;up250;");
    EXPECT_EQ(b.m_log, "");
}

TEST(WindowTest, ReparentToTheDesktopAndBackKeepsTheHandle)
{
    CWnd main;
    ASSERT_TRUE(main.Create(nullptr, "main", WS_POPUP | WS_VISIBLE, RECT{0, 0, 300, 300}, nullptr, 0));
    CWnd* pane = MakeChild(&main, "Static", 7, RECT{10, 10, 110, 110});
    HWND h = pane->m_hWnd;
    // SetParent returns the previous parent: main here, and nullptr on the way back from the
    // desktop.
    EXPECT_EQ(pane->SetParent(nullptr), &main);
    pane->SetWindowPos(&CWnd::wndTopMost, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), SWP_SHOWWINDOW);
    EXPECT_EQ(pane->m_hWnd, h);
    EXPECT_EQ(pane->GetParent(), nullptr);
    // Qt must regard the widget as a top-level window too, or it could not cover the screen.
    EXPECT_TRUE(pane->GetWidget()->isWindow());
    RECT r{};
    pane->GetWindowRect(&r);
    EXPECT_EQ(r.right - r.left, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(pane->SetParent(&main), nullptr);
    // The position counts from main's client area again, no longer from the screen.
    pane->SetWindowPos(&CWnd::wndNoTopMost, 10, 10, 100, 100, 0);
    EXPECT_EQ(pane->GetParent(), &main);
    // Asked by handle as well as through the object, since both views have to agree after the
    // move.
    EXPECT_EQ(::GetParent(h), main.m_hWnd);
    EXPECT_TRUE(pane->IsWindowVisible());
    EXPECT_EQ(main.GetDlgItem(7), pane);
}

TEST(WindowTest, WindowRegionFromABitmapLeavesOutMagenta)
{
    CWnd w;
    ASSERT_TRUE(w.Create(nullptr, "shaped", WS_POPUP | WS_VISIBLE, RECT{0, 0, 20, 10}, nullptr, 0));
    QImage img(20, 10, QImage::Format_RGB32);
    // Everything starts magenta, then columns 0 to 9 turn green. The region should keep that left
    // half: (5,5) is inside and (15,5) outside.
    img.fill(QColor(255, 0, 255));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            img.setPixel(x, y, qRgb(0, 128, 0));
    EXPECT_EQ(w.SetWindowRgn(CreateRegionFromImage(img), TRUE), 1);
    const QRegion mask = w.GetWidget()->mask();
    EXPECT_TRUE(mask.contains(QPoint(5, 5)));
    EXPECT_FALSE(mask.contains(QPoint(15, 5)));
    w.SetWindowRgn(nullptr, TRUE);
    // In Qt an empty mask means no shape at all, so the whole window shows again.
    EXPECT_TRUE(w.GetWidget()->mask().isEmpty());
}

// Tooltips: the owner's hit test names the child by handle; TTN_NEEDTEXT fills the
// 80-byte buffer.
class CTipDlg : public CDialog {
public:
    BOOL OnTip(UINT, NMHDR* hdr, LRESULT*)
    {
        auto* tt = reinterpret_cast<NMTTDISPINFOA*>(hdr);
        m_flags = tt->uFlags;
        // The flag decides how idFrom is read: as a window handle, which is turned into a control
        // id, or as the id itself.
        m_id = (tt->uFlags & TTF_IDISHWND) ? ::GetDlgCtrlID(reinterpret_cast<HWND>(tt->hdr.idFrom)) : static_cast<int>(tt->hdr.idFrom);
        // Longer than the buffer on purpose. strncpy adds no terminator when it cuts, so the last
        // byte is set by hand and 79 characters remain.
        std::string text(100, 'x');
        std::strncpy(tt->szText, text.c_str(), sizeof(tt->szText) - 1);
        tt->szText[sizeof(tt->szText) - 1] = '\0';
        return TRUE;
    }
    UINT m_flags = 0;
    int m_id = 0;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CTipDlg, CDialog)
    ON_NOTIFY_EX_RANGE(TTN_NEEDTEXT, 0, 0xFFFF, OnTip)
END_MESSAGE_MAP()

TEST(WindowTest, ToolTipTextComesFromTheOwnersNotification)
{
    CTipDlg dlg;
    ASSERT_TRUE(dlg.Create(0, nullptr));
    dlg.SetClientSize(200, 100);
    dlg.ShowWindow(SW_SHOW);
    CWnd* button = MakeChild(&dlg, "Button", 1050, RECT{10, 10, 60, 30});
    dlg.EnableToolTips(TRUE);
    QPoint local(5, 5);
    // Sent directly, so the test need not hover and wait. The event carries the point twice, in
    // the button's coordinates and in the screen's.
    QHelpEvent help(QEvent::ToolTip, local, button->GetWidget()->mapToGlobal(local));
    QApplication::sendEvent(button->GetWidget(), &help);
    EXPECT_EQ(dlg.m_id, 1050);
    EXPECT_TRUE(dlg.m_flags & TTF_IDISHWND);
    EXPECT_EQ(QToolTip::text().size(), 79);
    // Qt shows one tooltip for the whole application, so it is taken down before the next test.
    QToolTip::hideText();
    dlg.DestroyWindow();
}

TEST(WindowTest, TimersRunOnQtsLoopAndDestroyEndsThem)
{
    class CTickWnd : public CWnd {
    public:
        // Counts ticks ahead of the base class, without a message map, so the count does not
        // depend on message dispatch.
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override
        {
            if (m == WM_TIMER)
                ++m_ticks;
            return CWnd::WindowProc(m, w, l);
        }
        int m_ticks = 0;
    };
    CTickWnd w;
    ASSERT_TRUE(w.Create(nullptr, "t", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    w.SetTimer(1, 20);
    // Two ticks show that the timer repeats; a single one could come from a one-shot timer.
    EXPECT_TRUE(WaitFor([&] { return w.m_ticks >= 2; }));
    w.DestroyWindow();
    DWORD due = 0;
    // No timer may be left to wait for once its window is gone. The query names no window, so it
    // covers more than this one.
    EXPECT_FALSE(ui::NextTimerDue(&due));
}

}  // namespace
