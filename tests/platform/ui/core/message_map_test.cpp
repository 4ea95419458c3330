// Message maps as a table of cases: each row sends one message to a dialog-like
// window with a control child and says which handler must run.
#include <gtest/gtest.h>

#include <string>

#include "tests/platform/ui/core/test_window.h"

namespace {

// Each handler appends its own tag and a semicolon, so one string comparison checks both which
// handlers ran and in what order. Clear it before every send that is checked.
std::string g_log;

// The far end of the map chain: its entries are found when CDerivedWnd's map has no match. Its
// OnApp returns 1 and the derived one at least 2, so the result also tells them apart.
class CBaseWnd : public CTestWindow {
public:
    void OnClose() { g_log += "base-close;"; }
    LRESULT OnApp(WPARAM, LPARAM) { g_log += "base-app;"; return 1; }
    void OnTimer(UINT_PTR id) { g_log += "base-timer" + std::to_string(id) + ";"; }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CBaseWnd, CCmdTarget)
    ON_WM_CLOSE()
    ON_MESSAGE(WM_APP, OnApp)
    ON_WM_TIMER()
END_MESSAGE_MAP()

// A control that takes some of its own notifications first.
class CChildCtrl : public CTestWindow {
public:
    // A plain reflected handler consumes the notification, so the parent's own entry does not run.
    void OnReflectClicked() { g_log += "child-clicked;"; }
    // FALSE means not consumed, so the parent's map is searched as well.
    BOOL OnReflectEx(NMHDR*, LRESULT*) { g_log += "child-ex;"; return FALSE; }
    // The value stored in *r becomes the result of the send, here 9 instead of the parent's 4.
    void OnReflectClick(NMHDR*, LRESULT* r) { g_log += "child-nmclick;"; *r = 9; }
    DECLARE_MESSAGE_MAP()
};
// Reflect entries name only a code and no id, because the control handles its own notifications.
BEGIN_MESSAGE_MAP(CChildCtrl, CCmdTarget)
    ON_CONTROL_REFLECT(BN_CLICKED, OnReflectClicked)
    ON_NOTIFY_REFLECT(NM_CLICK, OnReflectClick)
    ON_NOTIFY_REFLECT_EX(NM_DBLCLK, OnReflectEx)
END_MESSAGE_MAP()

class CDerivedWnd : public CBaseWnd {
public:
    // Adds wParam to show that the parameter arrives: a wParam of 1 gives 3.
    LRESULT OnApp(WPARAM w, LPARAM) { g_log += "derived-app;"; return 2 + static_cast<LRESULT>(w); }
    void OnOk() { g_log += "ok;"; }
    void OnRange(UINT id) { g_log += "range" + std::to_string(id) + ";"; }
    void OnEditChange() { g_log += "change;"; }
    void OnNotifyClick(NMHDR* h, LRESULT* r) { g_log += "nm" + std::to_string(h->idFrom) + ";"; *r = 4; }
    void OnNotifyDbl(NMHDR*, LRESULT* r) { g_log += "dbl;"; *r = 3; }
    void OnNotifyRange(UINT id, NMHDR*, LRESULT*) { g_log += "nmrange" + std::to_string(id) + ";"; }
    // Hides the base's entry, so the base handler runs only through the explicit call, after the
    // derived tag is logged.
    void OnTimer(UINT_PTR id)
    {
        g_log += "derived-timer;";
        CBaseWnd::OnTimer(id);
    }
    BOOL OnTip(UINT id, NMHDR*, LRESULT*)
    {
        g_log += "tip" + std::to_string(id) + ";";
        // TRUE ends the search; for id 0 it goes on and ends in DefWindowProc.
        return id != 0;
    }
    // Default() passes the message being handled to DefWindowProc, whose 7 comes back here, giving
    // 107.
    LRESULT OnDefault(WPARAM, LPARAM) { g_log += "handler;"; return Default() + 100; }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CDerivedWnd, CBaseWnd)
    ON_MESSAGE(WM_APP, OnApp)
    ON_BN_CLICKED(IDOK, OnOk)
    ON_COMMAND_RANGE(2000, 2009, OnRange)
    ON_CONTROL(0x0300, 3000, OnEditChange)
    ON_NOTIFY(NM_CLICK, 4000, OnNotifyClick)
    ON_NOTIFY(NM_DBLCLK, 4001, OnNotifyDbl)
    ON_NOTIFY_RANGE(NM_RCLICK, 4100, 4199, OnNotifyRange)
    ON_WM_TIMER()
    ON_MESSAGE(WM_APP + 5, OnDefault)
    ON_NOTIFY_EX_RANGE(TTN_NEEDTEXT, 0, 0xFFFF, OnTip)
END_MESSAGE_MAP()

struct MapCase {
    const char* name;
    UINT message;
    WPARAM wParam;
    bool fromChild;  // lParam (or NMHDR's sender) is the control
    // Matters to WM_NOTIFY rows; WM_COMMAND rows carry their code in the high word of wParam.
    UINT notifyCode;
    // The whole expected log, so an extra handler fails the row as surely as a missing one.
    const char* log;
    LRESULT result;
};

TEST(MessageMapTest, TableOfDispatchCases)
{
    ui::SetGuiThread();
    CDerivedWnd dlg;
    CChildCtrl ctrl;
    // Stands for the default procedure. It logs the message in decimal, so WM_APP + 9 (0x8009)
    // reads def32777, WM_COMMAND def273 and WM_NOTIFY def78; a result of 7 marks this path.
    dlg.m_handler = [](UINT m, WPARAM, LPARAM) -> LRESULT {
        g_log += "def" + std::to_string(m) + ";";
        return 7;
    };
    const MapCase cases[] = {
        {"derived entry hides the base's", WM_APP, 1, false, 0, "derived-app;", 3},
        {"base entry reached through the chain", WM_CLOSE, 0, false, 0, "base-close;", 0},
        {"derived handler calls the base's", WM_TIMER, 5, false, 0, "derived-timer;base-timer5;", 0},
        {"unmatched goes to DefWindowProc", WM_APP + 9, 0, false, 0, "def32777;", 7},
        {"Default() inside a handler", WM_APP + 5, 0, false, 0, "handler;def32773;", 107},
        {"command by id, code 0", WM_COMMAND, MAKEWPARAM(IDOK, 0), false, 0, "ok;", 0},
        {"command range passes the id", WM_COMMAND, MAKEWPARAM(2004, 0), false, 0, "range2004;", 0},
        {"command outside the range", WM_COMMAND, MAKEWPARAM(2010, 0), false, 0, "def273;", 7},
        {"control code must match", WM_COMMAND, MAKEWPARAM(3000, 0x0300), false, 0, "change;", 0},
        {"other code of the same id", WM_COMMAND, MAKEWPARAM(3000, 0x0100), false, 0, "def273;", 7},
        {"reflected to the control first", WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), true, 0, "child-clicked;", 0},
        {"notify by code and id", WM_NOTIFY, 4000, false, NM_CLICK, "nm4000;", 4},
        {"notify reflected: parent not asked", WM_NOTIFY, 4000, true, NM_CLICK, "child-nmclick;", 9},
        {"reflect _EX FALSE: parent too", WM_NOTIFY, 4001, true, NM_DBLCLK, "child-ex;dbl;", 3},
        {"notify range passes the id", WM_NOTIFY, 4150, false, NM_RCLICK, "nmrange4150;", 0},
        {"notify _EX TRUE stops", WM_NOTIFY, 5000, false, TTN_NEEDTEXT, "tip5000;", 0},
        {"notify _EX FALSE looks further", WM_NOTIFY, 0, false, TTN_NEEDTEXT, "tip0;def78;", 7},
    };
    for (const MapCase& c : cases) {
        g_log.clear();
        // May live on the stack because the send is direct and returns before the row ends.
        NMHDR header{c.fromChild ? ctrl.m_hWnd : nullptr, c.wParam, c.notifyCode};
        LPARAM l = 0;
        if (c.message == WM_NOTIFY)
            l = reinterpret_cast<LPARAM>(&header);
        else if (c.fromChild)
            l = reinterpret_cast<LPARAM>(ctrl.m_hWnd);
        LRESULT r = SendMessage(dlg.m_hWnd, c.message, c.wParam, l);
        EXPECT_EQ(g_log, c.log) << c.name;
        EXPECT_EQ(r, c.result) << c.name;
    }
}

// Entries match the sender's control id, not idFrom: a tooltip (id 0) naming its
// tool by window handle still reaches a 0..0xFFFF range.
TEST(MessageMapTest, NotifyMatchesTheSendersControlId)
{
    ui::SetGuiThread();
    CDerivedWnd dlg;
    CTestWindow tip;
    // Id 0 lies inside the 0..0xFFFF range, while the idFrom below, 0x12345678, lies far outside
    // it; matching on idFrom would miss the entry.
    ui::SetHandleControlId(tip.m_hWnd, 0);
    g_log.clear();
    NMHDR header{tip.m_hWnd, 0x12345678u, TTN_NEEDTEXT};
    SendMessage(dlg.m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
    // The handler is still given idFrom, 0x12345678 in decimal, and not the control id that
    // matched.
    EXPECT_EQ(g_log, "tip305419896;");
}

}  // namespace
