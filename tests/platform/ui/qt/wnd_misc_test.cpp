// The window base's remaining behaviours: template controls taken over by id,
// mouse sequences, minimum tracking size, the system menu, text, redraw.
#include <gtest/gtest.h>

#include <QIcon>
#include <QPixmap>
#include <QTest>
#include <string>
#include <vector>

#include "tests/platform/ui/qt/gui_test_util.h"

namespace {

// Shared by the control and the dialog because the order of events between the two is what the
// test checks.
std::string g_log;

// A builder like the resource code's: template 500 has two controls.
bool Describe(UINT id, DialogTemplateInfo* out)
{
    // False tells the caller that this builder has no such template.
    if (id != 500)
        return false;
    out->style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    // Width and height describe the client area, without the caption: the test reads 240 and 120
    // back from GetClientRect.
    out->width = 240;
    out->height = 120;
    out->caption = "登录";
    return true;
}

bool CreateChildren(CDialog* dlg, UINT id)
{
    if (id != 500)
        return false;
    // These children must exist before the data exchange runs, since DDX_Control looks for 1002
    // among them. Control 1001 stays unbound.
    MakeChild(dlg, "Static", 1001, RECT{10, 10, 110, 30});
    MakeChild(dlg, "Button", 1002, RECT{10, 40, 110, 60}, WS_CHILD | WS_VISIBLE | WS_TABSTOP);
    return true;
}

class CBoundCtrl : public CWnd {
public:
    // Asks for its own control id, so the handle must already be attached when this hook is
    // called. Otherwise the log could not read "presubclass1002;".
    void PreSubclassWindow() override { g_log += "presubclass" + std::to_string(GetDlgCtrlID()) + ";"; }
    void OnLButtonDblClk(UINT, CPoint) { g_log += "dbl;"; }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CBoundCtrl, CWnd)
    ON_WM_LBUTTONDBLCLK()
END_MESSAGE_MAP()

class CBoundDlg : public CDialog {
public:
    CBoundDlg() : CDialog(500) {}
    void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, 1002, m_button); }
    BOOL OnInitDialog() override
    {
        // Comes first because the base class runs the data exchange, which binds m_button. Code
        // after it can use the control, and the log shows "presubclass" ahead of "init".
        CDialog::OnInitDialog();
        g_log += "init;";
        return TRUE;
    }
    CBoundCtrl m_button;
};

TEST(WndMiscTest, TemplateControlsAreTakenOverById)
{
    // The builder is static and serves all dialogs, so the test puts an empty one back at its end.
    CDialog::SetDialogBuilder(DialogBuilder{Describe, CreateChildren});
    g_log.clear();
    CBoundDlg dlg;
    ASSERT_TRUE(dlg.Create(500, nullptr));
    EXPECT_EQ(g_log, "presubclass1002;init;");
    RECT r{};
    dlg.GetClientRect(&r);
    EXPECT_EQ(r.right, 240);
    EXPECT_EQ(r.bottom, 120);
    EXPECT_EQ(dlg.GetWindowTextString(), "登录");
    ASSERT_NE(dlg.m_button.m_hWnd, nullptr);
    // The lookup has to yield the member itself, not the object that MakeChild created for the
    // same control.
    EXPECT_EQ(dlg.GetDlgItem(1002), &dlg.m_button);
    EXPECT_EQ(dlg.m_button.GetDlgCtrlID(), 1002);
    dlg.ShowWindow(SW_SHOW);
    g_log.clear();
    // Aimed at the widget that the builder made: the double click reaches the member's handler
    // because the takeover also redirected the messages.
    QTest::mouseDClick(dlg.m_button.GetWidget(), Qt::LeftButton);
    EXPECT_EQ(g_log, "dbl;");
    dlg.DestroyWindow();
    // The member outlives the window, so it must let go of the handle when the dialog is
    // destroyed.
    EXPECT_EQ(dlg.m_button.m_hWnd, nullptr);
    CDialog::SetDialogBuilder(DialogBuilder{});
}

// Logs each mouse message by name so that a whole sequence can be compared as one string.
class CMouseWnd : public CWnd {
public:
    void OnLButtonDown(UINT, CPoint) { m_log += "ldown;"; }
    void OnLButtonUp(UINT, CPoint) { m_log += "lup;"; }
    void OnLButtonDblClk(UINT, CPoint) { m_log += "ldbl;"; }
    void OnRButtonDown(UINT, CPoint) { m_log += "rdown;"; }
    void OnRButtonUp(UINT, CPoint) { m_log += "rup;"; }
    void OnMouseMove(UINT, CPoint p)
    {
        m_log += "move" + std::to_string(p.x) + ";";
        // Leave tracking is good for one notification, so each move asks for it again.
        TRACKMOUSEEVENT t{sizeof(t), TME_LEAVE, m_hWnd, 0};
        TrackMouseEvent(&t);
    }
    void OnMouseLeave() { m_log += "leave;"; }
    void OnGetMinMaxInfo(MINMAXINFO* info) { info->ptMinTrackSize = POINT{320, 240}; }
    void OnSysCommand(UINT id, LPARAM l)
    {
        m_log += "sys" + std::to_string(id) + ";";
        CWnd::OnSysCommand(id, l);
    }
    std::string m_log;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CMouseWnd, CWnd)
    ON_WM_LBUTTONDOWN()
    ON_WM_LBUTTONUP()
    ON_WM_LBUTTONDBLCLK()
    ON_WM_RBUTTONDOWN()
    ON_WM_RBUTTONUP()
    ON_WM_MOUSEMOVE()
    ON_WM_MOUSELEAVE()
    ON_WM_GETMINMAXINFO()
    ON_WM_SYSCOMMAND()
END_MESSAGE_MAP()

TEST(WndMiscTest, MouseSequencesAsTheWindowSystemSendsThem)
{
    CMouseWnd w;
    ASSERT_TRUE(w.Create(nullptr, "m", WS_POPUP | WS_VISIBLE, RECT{0, 0, 400, 300}, nullptr, 0));
    // The platform's double click: press, release, double click, release.
    QTest::mouseClick(w.GetWidget(), Qt::LeftButton, {}, QPoint(10, 10));
    // Delivers the double click alone, so the click before it and the release after it complete
    // the sequence. The second press shows up as "ldbl", not as another "ldown".
    QTest::mouseDClick(w.GetWidget(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(w.GetWidget(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(w.m_log, "ldown;lup;ldbl;lup;");
    w.m_log.clear();
    QTest::mouseClick(w.GetWidget(), Qt::RightButton, {}, QPoint(10, 10));
    QTest::mouseMove(w.GetWidget(), QPoint(30, 10));
    // Sent by hand, so that the test does not depend on where the real pointer is.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w.GetWidget(), &leave);
    QApplication::sendEvent(w.GetWidget(), &leave);  // one leave per TrackMouseEvent
    EXPECT_EQ(w.m_log, "rdown;rup;move30;leave;");
    // The minimum tracking size binds the window.
    EXPECT_EQ(w.GetWidget()->minimumSize(), QSize(320, 240));
}

TEST(WndMiscTest, AltSpaceOpensTheSystemMenuAndItsChoiceIsASysCommand)
{
    CMouseWnd w;
    ASSERT_TRUE(w.Create(nullptr, "m", WS_POPUP | WS_CAPTION | WS_VISIBLE, RECT{0, 0, 400, 300}, nullptr, 0));
    // FALSE asks for the window's own menu, which may be changed; in Win32 TRUE would put the
    // standard one back.
    CMenu* sys = w.GetSystemMenu(FALSE);
    ASSERT_NE(sys, nullptr);
    // Win32 keeps the low four bits of a system command for itself, so an added id should be a
    // multiple of 16. The log shows this one in decimal, as "sys16;".
    const UINT kAbout = 0x0010;
    sys->AppendMenu(MF_SEPARATOR);
    sys->AppendMenu(MF_STRING, kAbout, "关于...");
    HMENU shown = nullptr;
    // Answers in place of a visible menu and notes which menu was to be shown. It captures locals
    // by reference and is removed right after the key press.
    ui::qt::SetPopupMenuHook([&](const ui::qt::PopupMenuCall& c) {
        shown = c.menu;
        return kAbout;
    });
    QTest::keyClick(w.GetWidget(), Qt::Key_Space, Qt::AltModifier);
    ui::qt::SetPopupMenuHook({});
    // The items added above can be chosen only if the menu opened is the same one that
    // GetSystemMenu returned.
    EXPECT_EQ(shown, sys->m_hMenu);
    EXPECT_EQ(w.m_log, "sys16;");
}

TEST(WndMiscTest, TextPlacementRedrawAndCentring)
{
    CWnd w;
    ASSERT_TRUE(w.Create(nullptr, "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 200, 100}, nullptr, 0));
    w.SetWindowText("视频窗口");
    char buf[8];
    // 12 bytes of UTF-8 into 8: cut at a character boundary.
    EXPECT_EQ(w.GetWindowText(buf, sizeof(buf)), 6);
    // Each character takes 3 bytes and one byte goes to the terminator. Two characters fill 6 of
    // the 7 bytes left; a third would need 9.
    EXPECT_STREQ(buf, "视频");
    EXPECT_EQ(w.GetWindowTextLength(), 12);
    w.SetRedraw(FALSE);
    EXPECT_FALSE(w.GetWidget()->updatesEnabled());
    w.SetRedraw(TRUE);
    EXPECT_TRUE(w.GetWidget()->updatesEnabled());
    // Without a parent the window is centred on the screen: half of what the screen width leaves
    // beside its 200.
    w.CenterWindow();
    RECT r{};
    w.GetWindowRect(&r);
    EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - 200) / 2);
    WINDOWPLACEMENT wp{};
    ASSERT_TRUE(w.GetWindowPlacement(&wp));
    EXPECT_EQ(wp.showCmd, static_cast<UINT>(SW_SHOWNORMAL));
    // The structure was filled by GetWindowPlacement, so changing the rectangle alone keeps the
    // normal show state. The new height is 56 - 6 = 50.
    wp.rcNormalPosition = RECT{5, 6, 105, 56};
    ASSERT_TRUE(w.SetWindowPlacement(&wp));
    w.GetWindowRect(&r);
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.bottom - r.top, 50);
    EXPECT_NE(LoadCursor(nullptr, IDC_ARROW), nullptr);
    EXPECT_NE(LoadCursor(nullptr, IDC_HAND), nullptr);
}

class CPaintWnd : public CWnd {
public:
    LRESULT OnErase(WPARAM hdc, LPARAM)
    {
        // Logs a null device context differently, so the test also proves that the erase message
        // brings one.
        m_log += hdc ? "erase;" : "erase-nodc;";
        return TRUE;
    }
    void OnPaint() { m_log += "paint;"; }
    BOOL OnSetCursor(CWnd*, UINT hit, UINT message)
    {
        m_log += "cursor" + std::to_string(hit) + ":" + std::to_string(message) + ";";
        SetCursor(LoadCursor(nullptr, IDC_HAND));
        // TRUE marks the message as handled, so the hand cursor set here stands.
        return TRUE;
    }
    std::string m_log;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CPaintWnd, CWnd)
    ON_MESSAGE(WM_ERASEBKGND, OnErase)
    ON_WM_PAINT()
    ON_WM_SETCURSOR()
END_MESSAGE_MAP()

TEST(WndMiscTest, InvalidationErasesThenPaintsAndSetCursorAppliesToTheWindow)
{
    CPaintWnd w;
    ASSERT_TRUE(w.Create(nullptr, "p", WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100}, nullptr, 0));
    // Lets the paints caused by creation pass, then drops them from the log.
    QApplication::processEvents();
    w.m_log.clear();
    RECT part{10, 10, 20, 20};
    w.InvalidateRect(&part);
    // Paints the invalid part at once, without waiting for the event loop, so the log can be read
    // on the next line.
    w.UpdateWindow();
    EXPECT_EQ(w.m_log, "erase;paint;");
    w.m_log.clear();
    w.SetRedraw(FALSE);
    w.Invalidate();
    w.UpdateWindow();
    EXPECT_EQ(w.m_log, "");  // redraw off: nothing painted
    w.SetRedraw(TRUE);
    QTest::mouseMove(w.GetWidget(), QPoint(30, 30));
    // Reads as hit code 1, the client area, and message 512, WM_MOUSEMOVE. The log is searched,
    // not compared whole, because turning redraw on again may add paint entries.
    EXPECT_NE(w.m_log.find("cursor1:512;"), std::string::npos);
    EXPECT_EQ(w.GetWidget()->cursor().shape(), Qt::PointingHandCursor);
}

TEST(WndMiscTest, IconsFromTheResourceHooksAndTheMainWindow)
{
    ui::qt::SetResourceHooks(ui::qt::ResourceHooks{
        [](int id) -> QIcon {
            // A null icon stands for an unknown id, and LoadIcon turns it into a null handle, as
            // 129 shows.
            if (id != 128)
                return QIcon();
            QPixmap p(16, 16);
            p.fill(Qt::red);
            return QIcon(p);
        },
        nullptr, nullptr});
    CWinApp app("Lumra Player");
    EXPECT_EQ(AfxGetApp(), &app);
    HICON icon = app.LoadIcon(128);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(app.LoadIcon(128), icon);  // loaded once, kept
    EXPECT_EQ(app.LoadIcon(129), nullptr);
    CWnd main;
    ASSERT_TRUE(main.Create(nullptr, "main", WS_POPUP, RECT{0, 0, 50, 50}, nullptr, 0));
    app.m_pMainWnd = &main;
    EXPECT_EQ(AfxGetMainWnd(), &main);
    // SetIcon returns the icon it replaces, and there is none yet. TRUE selects the large icon and
    // FALSE the small one.
    EXPECT_EQ(main.SetIcon(icon, TRUE), nullptr);
    main.SetIcon(icon, FALSE);
    EXPECT_EQ(main.GetIcon(TRUE), icon);
    EXPECT_FALSE(main.GetWidget()->windowIcon().isNull());
    // The hooks are global, so they are emptied for the tests that follow.
    ui::qt::SetResourceHooks({});
}

}  // namespace
