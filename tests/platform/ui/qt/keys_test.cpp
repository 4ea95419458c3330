// Key routing as a table: where the focus is, which key, and who saw what.
#include <gtest/gtest.h>

#include <QTest>
#include <string>

#include "tests/platform/ui/qt/gui_test_util.h"

namespace {

// Windows and dialogs append to this one string, so it shows the order in which they saw a key as
// well as who saw it.
std::string g_log;
constexpr UINT WM_ESCAPE_KEY = 0x0601;
constexpr DWORD BS_DEFPUSHBUTTON_ = 0x01;
constexpr DWORD ES_MULTILINE_ = 0x0004;
constexpr DWORD ES_WANTRETURN_ = 0x1000;

// A child window that logs its keys and may consume some before dispatch.
class CLogWnd : public CWnd {
public:
    explicit CLogWnd(const char* name) : m_name(name) {}
    // Runs before dispatch, from the focused window up towards its parents. Returning TRUE stops
    // the key there, so for Q neither the dialog nor OnKeyDown sees it; other keys are logged and
    // passed on.
    BOOL PreTranslateMessage(MSG* msg) override
    {
        if (msg->message == WM_KEYDOWN) {
            g_log += m_name + "-pre" + std::to_string(msg->wParam) + ";";
            return msg->wParam == 'Q';
        }
        return FALSE;
    }
    void OnKeyDown(UINT key, UINT, UINT) { g_log += m_name + "-key" + std::to_string(key) + ";"; }
    void OnChar(UINT ch, UINT, UINT) { g_log += m_name + "-char" + std::to_string(ch) + ";"; }
    std::string m_name;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CLogWnd, CWnd)
    ON_WM_KEYDOWN()
    ON_WM_CHAR()
END_MESSAGE_MAP()

enum class Variant { Framework, Public, Panel };

// The three key handlings the program's dialogs use.
class CKeyDlg : public CDialog {
public:
    explicit CKeyDlg(Variant v) : m_variant(v) {}
    // Public and Panel swallow Enter and Esc before CDialog can turn them into a command, and
    // Public also posts its own message for Esc. Other keys, and everything in Framework, go on to
    // the base class.
    BOOL PreTranslateMessage(MSG* msg) override
    {
        if (msg->message == WM_KEYDOWN && m_variant != Variant::Framework &&
            (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
            if (m_variant == Variant::Public && msg->wParam == VK_ESCAPE)
                PostMessage(WM_ESCAPE_KEY, reinterpret_cast<WPARAM>(this), 0);
            return TRUE;
        }
        return CDialog::PreTranslateMessage(msg);
    }
    // Neither handler calls the base class, so the dialog stays open after the key and the test
    // destroys it itself.
    void OnOK() override { g_log += "ok;"; }
    void OnCancel() override { g_log += "cancel;"; }
    LRESULT OnEscapeKey(WPARAM, LPARAM)
    {
        g_log += "escape-msg;";
        return 0;
    }
    // The button's id is logged, which tells the default button 1001 from the focused button 1002.
    void OnButton(UINT id) { g_log += "cmd" + std::to_string(id) + ";"; }
    Variant m_variant;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CKeyDlg, CDialog)
    ON_MESSAGE(WM_ESCAPE_KEY, OnEscapeKey)
    ON_COMMAND_RANGE(1000, 1999, OnButton)
END_MESSAGE_MAP()

struct KeyCase {
    const char* name;
    Variant variant;
    // Values other than "multi" and "button" select the plain edit.
    const char* focus;  // "edit", "multi" (accepts Enter), "button" (default push button), "plain"
    bool withDefault;   // a BS_DEFPUSHBUTTON 1001 exists
    Qt::Key key;
    // The complete expected log: each entry ends in a semicolon, and an extra or missing one fails
    // the case.
    const char* log;
};

TEST(KeyRoutingTest, TableOfKeys)
{
    const KeyCase cases[] = {
        {"Esc is IDCANCEL", Variant::Framework, "edit", false, Qt::Key_Escape, "edit-pre27;cancel;"},
        {"Enter is the default button", Variant::Framework, "edit", true, Qt::Key_Return, "edit-pre13;cmd1001;"},
        {"Enter without one is IDOK", Variant::Framework, "edit", false, Qt::Key_Return, "edit-pre13;ok;"},
        {"Enter on a focused push button clicks it", Variant::Framework, "button", true, Qt::Key_Return,
         "button-pre13;cmd1002;"},
        {"an edit that accepts Enter keeps it", Variant::Framework, "multi", false, Qt::Key_Return,
         "multi-pre13;multi-key13;multi-char13;"},
        {"a child consumes before its parent", Variant::Framework, "edit", false, Qt::Key_Q, "edit-pre81;"},
        {"other keys reach the window, then WM_CHAR", Variant::Framework, "edit", false, Qt::Key_A,
         "edit-pre65;edit-key65;edit-char97;"},
        {"public dialog: Esc posts WM_ESCAPE_KEY", Variant::Public, "edit", false, Qt::Key_Escape,
         "edit-pre27;escape-msg;"},
        {"public dialog: Enter does nothing", Variant::Public, "edit", true, Qt::Key_Return, "edit-pre13;"},
        {"panel: Esc does nothing", Variant::Panel, "edit", false, Qt::Key_Escape, "edit-pre27;"},
        {"panel: Enter does nothing", Variant::Panel, "edit", true, Qt::Key_Return, "edit-pre13;"},
    };
    // Each case gets a dialog of its own, so focus and default button do not carry over to the
    // next.
    for (const KeyCase& c : cases) {
        CKeyDlg dlg(c.variant);
        ASSERT_TRUE(dlg.Create(0, nullptr));
        dlg.SetClientSize(300, 200);
        dlg.ShowWindow(SW_SHOW);
        auto make = [&](const char* name, const char* cls, int id, DWORD style, int y) {
            auto* w = new CLogWnd(name);
            // Hands deletion of the object to the window layer, so the test does not delete it.
            w->SetAutoDelete(true);
            auto* peer = new ui::qt::CPeer<QWidget>();
            // A plain QWidget takes no focus by default, and SetFocus below would have no effect
            // without this.
            peer->setFocusPolicy(Qt::StrongFocus);
            EXPECT_TRUE(w->CreateFromWidget(peer, cls, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, RECT{10, y, 110, y + 20},
                                            &dlg, static_cast<UINT>(id)));
            return w;
        };
        CWnd* edit = make("edit", "Edit", 1100, 0, 10);
        // Both styles matter: ES_WANTRETURN applies to multi-line edits, and it is what keeps
        // Enter in the control and away from the default button.
        CWnd* multi = make("multi", "Edit", 1101, ES_MULTILINE_ | ES_WANTRETURN_, 40);
        // This button has no default style. With focus on it, Enter must click it even when 1001
        // is the default, hence cmd1002 in the table.
        CWnd* button = make("button", "Button", 1002, 0, 70);
        if (c.withDefault)
            make("default", "Button", 1001, BS_DEFPUSHBUTTON_, 100);
        CWnd* focus = std::string(c.focus) == "multi" ? multi : std::string(c.focus) == "button" ? button : edit;
        dlg.GetWidget()->activateWindow();
        focus->SetFocus();
        // Activation and focus may arrive through the event loop, and a key sent too early would
        // miss the window under test.
        ASSERT_TRUE(WaitFor([&] { return CWnd::GetFocus() == focus; })) << c.name;
        // Drops anything logged while the dialog was being set up, so the log holds the effects of
        // this one key.
        g_log.clear();
        // For A the focused edit logs 65 twice, from the check before dispatch and from
        // WM_KEYDOWN, which both carry the key code. WM_CHAR then brings 97, the lower-case
        // letter, as Shift is not held.
        QTest::keyClick(focus->GetWidget(), c.key);
        // Posted messages such as WM_ESCAPE_KEY are handled later than the key itself, so the
        // queue has to drain before the log is compared.
        WaitFor([] { return ui::PendingPostCount() == 0; });
        QApplication::processEvents();
        EXPECT_EQ(g_log, c.log) << c.name;
        dlg.DestroyWindow();
    }
}

class CStateWnd : public CWnd {
public:
    // Records the state as seen inside the handler. GetKeyState returns a negative number while a
    // key is down, because the down flag is the top bit.
    void OnLButtonDown(UINT flags, CPoint)
    {
        m_flags = flags;
        m_ctrl = GetKeyState(VK_CONTROL) < 0;
        m_shift = GetKeyState(VK_SHIFT) < 0;
        POINT p{};
        GetCursorPos(&p);
        m_cursor = p;
    }
    UINT m_flags = 0;
    bool m_ctrl = false, m_shift = false;
    POINT m_cursor{};
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CStateWnd, CWnd)
    ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

TEST(KeyRoutingTest, ControlAndShiftStateDuringAMessage)
{
    CStateWnd w;
    ASSERT_TRUE(w.Create(nullptr, "w", WS_POPUP | WS_VISIBLE, RECT{50, 60, 150, 160}, nullptr, 0));
    // Control exists here just as a modifier of the simulated click, so GetKeyState has to take it
    // from the message being handled. The point (5, 7) in a window at (50, 60) gives the screen
    // position (55, 67).
    QTest::mouseClick(w.GetWidget(), Qt::LeftButton, Qt::ControlModifier, QPoint(5, 7));
    EXPECT_TRUE(w.m_ctrl);
    EXPECT_FALSE(w.m_shift);
    EXPECT_EQ(w.m_flags & (MK_CONTROL | MK_LBUTTON), MK_CONTROL | MK_LBUTTON);
    EXPECT_EQ(w.m_cursor.x, 55);  // the message's point, on the screen
    EXPECT_EQ(w.m_cursor.y, 67);
    // The second click checks that Control from the first one does not linger.
    QTest::mouseClick(w.GetWidget(), Qt::LeftButton, Qt::ShiftModifier, QPoint(5, 7));
    EXPECT_FALSE(w.m_ctrl);
    EXPECT_TRUE(w.m_shift);
}

}  // namespace

// A top-level dialog whose own children take no focus (its controls sit in nested
// panels) keeps the focus itself when it opens, so Esc is its own cancel and not a
// key of the first nested control Qt would pick.
TEST(KeyRoutingTest, ATopLevelDialogWithoutATabStopOfItsOwnKeepsTheFocus)
{
    CKeyDlg dlg(Variant::Framework);
    ASSERT_TRUE(dlg.Create(0, nullptr));
    dlg.SetClientSize(300, 200);
    // The panel has no tab stop and takes no focus, while the button inside it has both. That
    // leaves the dialog without a direct child to give the focus to.
    CWnd* panel = MakeChild(&dlg, "Static", 1200, RECT{0, 0, 300, 100});
    auto* nested = new CLogWnd("nested");
    nested->SetAutoDelete(true);
    auto* peer = new ui::qt::CPeer<QWidget>();
    peer->setFocusPolicy(Qt::StrongFocus);
    ASSERT_TRUE(nested->CreateFromWidget(peer, "Button", WS_CHILD | WS_VISIBLE | WS_TABSTOP, RECT{10, 10, 110, 30},
                                         panel, 1201));
    dlg.ShowWindow(SW_SHOW);
    dlg.GetWidget()->activateWindow();
    // Waits for a focus widget of any kind, so that a wrong choice shows up in the next check and
    // not as a timeout.
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() != nullptr; }));
    EXPECT_EQ(CWnd::GetFocus(), &dlg);
    g_log.clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    WaitFor([] { return ui::PendingPostCount() == 0; });
    QApplication::processEvents();
    // Had the nested control held the focus, the log would begin with "nested-pre27;".
    EXPECT_EQ(g_log, "cancel;");
    dlg.DestroyWindow();
}
