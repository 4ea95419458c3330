// The controls in a dialog made from a template, driven by synthetic input: each case
// is a place where the platform's notifications differ from Qt's, seen by the dialog
// through its message map.
#include <gtest/gtest.h>

#include <QTest>
#include <string>
#include <vector>

#include "platform/ui/controls/button_ctrl.h"
#include "platform/ui/controls/combo_ctrl.h"
#include "platform/ui/controls/control_factory.h"
#include "platform/ui/controls/edit_ctrl.h"
#include "platform/ui/controls/ip_address_ctrl.h"
#include "platform/ui/controls/list_ctrl.h"
#include "platform/ui/controls/slider_ctrl.h"
#include "platform/ui/controls/static_ctrl.h"
#include "platform/ui/controls/tree_ctrl.h"
#include "platform/ui/draw/paint_dc.h"
#include "tests/platform/ui/controls/every_kind_template.h"
#include "tests/platform/ui/qt/gui_test_util.h"

namespace {

// Registered during static initialisation, before any test runs, so that a dialog can be created
// from the template's id.
const DialogTemplateRegistrar kRegistered(kEveryKind);

// Handlers append here and tests compare the whole list, so a missing, extra or misordered
// notification fails. Shown clears it for each dialog.
std::vector<std::string> g_log;

// A pane as the viewer subclasses it: its own button handlers.
class CPane : public CStatic {
public:
    explicit CPane(const char* name) : m_name(name) {}
    void OnLButtonDown(UINT, CPoint) { g_log.push_back(m_name + " down"); }
    void OnLButtonUp(UINT, CPoint) { g_log.push_back(m_name + " up"); }
    std::string m_name;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CPane, CStatic)
    ON_WM_LBUTTONDOWN()
    ON_WM_LBUTTONUP()
END_MESSAGE_MAP()

// A slider subclass whose release handler runs before the control's own handling.
class CLoggedSlider : public CSliderCtrl {
public:
    void OnLButtonUp(UINT flags, CPoint p)
    {
        // Logged before the base call so that the tests can see the subclass runs ahead of the
        // notifications sent from the base handler.
        g_log.push_back("subclass up");
        CSliderCtrl::OnLButtonUp(flags, p);  // the control's own handling: the end code comes from here
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CLoggedSlider, CSliderCtrl)
    ON_WM_LBUTTONUP()
END_MESSAGE_MAP()

class CEveryDlg : public CDialog {
public:
    CEveryDlg() : CDialog(kEveryKindDialog) {}
    void OnTreeClick(NMHDR*, LRESULT* r) { g_log.push_back("NM_CLICK"); *r = 0; }
    void OnTreeSel(NMHDR* h, LRESULT* r)
    {
        // The header is the first member of the larger notification structure, so for this code
        // the pointer can be cast to it.
        auto* nm = reinterpret_cast<NMTREEVIEW*>(h);
        g_log.push_back("TVN_SELCHANGED " + m_tree.GetItemText(nm->itemNew.hItem));
        *r = 0;
    }
    void OnReleased(NMHDR* h, LRESULT* r)
    {
        g_log.push_back("NM_RELEASEDCAPTURE " + std::to_string(h->idFrom));
        *r = 0;
    }
    void OnHScroll(UINT code, UINT, CScrollBar* bar)
    {
        // The sender is a trackbar, not a scroll bar, so the pointer is used as a plain window to
        // read its id. The entry reads code, then id.
        g_log.push_back("WM_HSCROLL " + std::to_string(code) + " " +
                        std::to_string(reinterpret_cast<CWnd*>(bar)->GetDlgCtrlID()));
    }
    void OnListChanged(NMHDR* h, LRESULT* r)
    {
        auto* nm = reinterpret_cast<NMLISTVIEW*>(h);
        // The exclusive or keeps the bits that changed, and the mask keeps those of the check box
        // image. Selection and focus changes are thus left out. The structure is copied because
        // the sender's one need not outlive the call.
        if ((nm->uOldState ^ nm->uNewState) & LVIS_STATEIMAGEMASK)
            m_checks.push_back(*nm);
        *r = 0;
    }
    void OnButton(UINT id) { g_log.push_back("BN_CLICKED " + std::to_string(id)); }
    void OnComboSel() { g_log.push_back("CBN_SELCHANGE"); }
    void OnEditChange() { g_log.push_back("EN_CHANGE"); }
    // Ties the members to the template's controls by id, which is what brings the handlers of
    // CPane and CLoggedSlider into play. Controls without a member are reached through GetDlgItem.
    void DoDataExchange(CDataExchange* dx) override
    {
        DDX_Control(dx, 1001, m_edit);
        DDX_Control(dx, 1002, m_combo);
        DDX_Control(dx, 1003, m_ip);
        DDX_Control(dx, 1004, m_slider);
        DDX_Control(dx, 1005, m_tree);
        DDX_Control(dx, 1006, m_list);
        DDX_Control(dx, 1013, m_paneA);
        DDX_Control(dx, 1014, m_paneB);
    }

    CEdit m_edit;
    CComboBox m_combo;
    CIPAddressCtrl m_ip;
    CLoggedSlider m_slider;
    CTreeCtrl m_tree;
    CListCtrl m_list;
    CPane m_paneA{"A"};
    CPane m_paneB{"B"};
    std::vector<NMLISTVIEW> m_checks;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CEveryDlg, CDialog)
    ON_NOTIFY(NM_CLICK, 1005, OnTreeClick)
    ON_NOTIFY(TVN_SELCHANGED, 1005, OnTreeSel)
    ON_NOTIFY(NM_RELEASEDCAPTURE, 1004, OnReleased)
    ON_WM_HSCROLL()
    ON_NOTIFY(LVN_ITEMCHANGED, 1006, OnListChanged)
    ON_CONTROL_RANGE(BN_CLICKED, 1007, 1012, OnButton)
    ON_CONTROL(CBN_SELCHANGE, 1002, OnComboSel)
    ON_CONTROL(EN_CHANGE, 1001, OnEditChange)
END_MESSAGE_MAP()

BOOL CollectChild(HWND h, LPARAM l)
{
    // Writes one child as class:id@left,top,widthxheight into the vector passed through l.
    char name[64];
    GetClassName(h, name, sizeof(name));
    RECT r{};
    GetWindowRect(h, &r);
    HWND parent = GetParent(h);
    // GetWindowRect gives screen coordinates. A RECT is laid out as two points, so each corner is
    // converted to the parent's coordinates in turn.
    ScreenToClient(parent, reinterpret_cast<POINT*>(&r.left));
    ScreenToClient(parent, reinterpret_cast<POINT*>(&r.right));
    reinterpret_cast<std::vector<std::string>*>(l)->push_back(
        std::string(name) + ":" + std::to_string(GetDlgCtrlID(h)) + "@" + std::to_string(r.left) + "," +
        std::to_string(r.top) + "," + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
    // TRUE keeps the enumeration going; FALSE would end it after this child.
    return TRUE;
}

QPoint Centre(const RECT& r) { return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

// Creates and shows the dialog for one test. The log is cleared before creation, not after, so a
// test that expects an empty log also proves that creation sent nothing to these handlers.
struct Shown {
    CEveryDlg dlg;
    Shown()
    {
        g_log.clear();
        EXPECT_TRUE(dlg.Create(kEveryKindDialog));
        dlg.ShowWindow(SW_SHOW);
    }
    // The window is destroyed while the dialog object and its member controls still exist, since a
    // destructor's body runs before its members go.
    ~Shown() { dlg.DestroyWindow(); }
};

}  // namespace

TEST(TemplateDialog, EveryKindEnumeratesInTemplateOrderWithWin32ClassesAndPixelRects)
{
    Shown s;
    std::vector<std::string> seen;
    EnumChildWindows(s.dlg.m_hWnd, CollectChild, reinterpret_cast<LPARAM>(&seen));
    // The comparison covers the order too, which must be the template's. The combo box is 98
    // pixels high and so reaches past the address field below it, because its height includes the
    // dropped list.
    const std::vector<std::string> expected = {
        "Static:-1@12,13,60x13",
        "Edit:1001@78,13,150x20",
        "ComboBox:1002@78,39,150x98",
        "SysIPAddress32:1003@78,65,150x20",
        "msctls_trackbar32:1004@12,91,300x26",
        "SysTreeView32:1005@12,124,144x130",
        "SysListView32:1006@162,124,210x130",
        "Button:1007@12,260,150x65",
        "Button:1008@24,280,60x16",
        "Button:1009@90,280,60x16",
        "Button:1010@24,302,60x16",
        "Button:1011@90,302,60x16",
        "Button:1012@174,267,90x16",
        "Static:1013@174,289,90x39",
        "Static:1014@264,289,90x39",
        "Button:1@222,338,75x23",
        "Button:2@300,338,75x23",
        "Edit:1015@12,338,60x20",
    };
    EXPECT_EQ(seen, expected);
    RECT client{};
    s.dlg.GetClientRect(&client);
    // A horizontal unit is 6/4 pixel and a vertical one 13/8: 256 gives 384, and 228 gives 370.5,
    // rounded to 371.
    EXPECT_EQ(client.right, 384);  // 256 x 228 dialog units of client area
    EXPECT_EQ(client.bottom, 371);
    // This hidden edit is in the list above all the same, so enumeration does not skip invisible
    // children.
    EXPECT_FALSE(s.dlg.GetDlgItem(1015)->IsWindowVisible());
    EXPECT_TRUE(s.dlg.GetDlgItem(1001)->IsWindowVisible());
    std::string label;
    s.dlg.GetDlgItem(1007)->GetWindowText(label);
    EXPECT_EQ(label, "Mode");
    std::string first;
    s.dlg.m_combo.GetLBText(0, first);
    EXPECT_EQ(first, "Mail");  // the template's items, sorted on the way in
    EXPECT_EQ(s.dlg.m_combo.GetCurSel(), CB_ERR);
}

TEST(TemplateDialog, EditLimitBindsTypingOnly)
{
    Shown s;
    // The limit equals the length of the text set next, leaving no room for even one typed
    // character.
    s.dlg.m_edit.SetLimitText(100);
    std::string hundred(100, '7');
    s.dlg.m_edit.SetWindowText(hundred.c_str());
    EXPECT_EQ(s.dlg.m_edit.GetWindowTextString(), hundred);
    EXPECT_EQ(g_log, std::vector<std::string>{"EN_CHANGE"});  // told at once, for code too
    s.dlg.m_edit.SetFocus();
    // An empty selection at the end matters: with text selected, the key would replace it and stay
    // within the limit.
    s.dlg.m_edit.SetSel(100, 100);
    QTest::keyClick(s.dlg.m_edit.GetWidget(), Qt::Key_8);
    EXPECT_EQ(s.dlg.m_edit.GetWindowTextString(), hundred);  // the typed 101st is refused
    // Removing one character leaves 99, so the next key fits and brings the text back to 100.
    QTest::keyClick(s.dlg.m_edit.GetWidget(), Qt::Key_Backspace);
    QTest::keyClick(s.dlg.m_edit.GetWidget(), Qt::Key_8);
    EXPECT_EQ(s.dlg.m_edit.GetWindowTextString(), std::string(99, '7') + "8");
}

TEST(TemplateDialog, TreeClickTellsNmClickThenSelChangedOnceEach)
{
    Shown s;
    CTreeCtrl& tree = s.dlg.m_tree;
    HTREEITEM a = tree.InsertItem("Alpha");
    HTREEITEM b = tree.InsertItem("Beta");
    tree.SelectItem(a);
    EXPECT_EQ(g_log, std::vector<std::string>{"TVN_SELCHANGED Alpha"});  // by code too
    g_log.clear();
    // Selecting the item that is already selected must not notify again.
    tree.SelectItem(a);
    EXPECT_TRUE(g_log.empty());
    RECT rb{};
    // TRUE asks for the rectangle of the text alone, so the click lands on the label and not
    // beside it.
    tree.GetItemRect(b, &rb, TRUE);
    QTest::mouseClick(tree.GetWidget(), Qt::LeftButton, Qt::NoModifier, Centre(rb));
    // The click is told before the selection moves, so an NM_CLICK handler still finds the old
    // item selected.
    EXPECT_EQ(g_log, (std::vector<std::string>{"NM_CLICK", "TVN_SELCHANGED Beta"}));
    EXPECT_EQ(tree.GetSelectedItem(), b);
}

TEST(TemplateDialog, SliderSetPosIsSilentAndAGrooveClickGivesOneReleasedCapture)
{
    Shown s;
    CLoggedSlider& slider = s.dlg.m_slider;
    slider.SetRange(0, 255);
    slider.SetPageSize(50);
    slider.SetPos(128);
    EXPECT_TRUE(g_log.empty());
    QWidget* w = slider.GetWidget();
    // The point is near the left end, far from the thumb at 128, so this is a groove click.
    // mouseClick sends both press and release.
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(5, w->height() / 2));
    // Code 2 is the page-up on the press and 8 the end code on the release. The released-capture
    // notification comes last, after the scroll messages.
    const std::vector<std::string> expected = {"WM_HSCROLL 2 1004", "subclass up", "WM_HSCROLL 8 1004",
                                               "NM_RELEASEDCAPTURE 1004"};
    EXPECT_EQ(g_log, expected);
    // One page of 50 down from 128.
    EXPECT_EQ(slider.GetPos(), 78);
}

TEST(TemplateDialog, ListCheckChangesOnlyForRealChangesWithOldAndNewState)
{
    Shown s;
    CListCtrl& list = s.dlg.m_list;
    list.SetExtendedStyle(LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
    list.InsertColumn(0, "Device", LVCFMT_LEFT, 120);
    list.InsertColumn(1, "State", LVCFMT_CENTER, 80);
    for (int i = 0; i < 100; ++i)
        list.InsertItem(i, ("dev" + std::to_string(i)).c_str());
    // Adding rows with check boxes must not look like the user ticking them.
    EXPECT_TRUE(s.dlg.m_checks.empty());  // filling 100 rows
    list.SetCheck(1, TRUE);
    list.SetCheck(1, TRUE);  // already so: nothing
    list.SetCheck(2, TRUE);
    list.SetCheck(1, FALSE);
    // Four calls leave three entries, as the repeated tick of row 1 is not a change. Entry 2 is
    // the untick, with both its old and new state checked below.
    ASSERT_EQ(s.dlg.m_checks.size(), 3u);
    EXPECT_EQ(s.dlg.m_checks[2].iItem, 1);
    EXPECT_EQ(s.dlg.m_checks[2].uOldState & LVIS_STATEIMAGEMASK, kStateChecked);
    EXPECT_EQ(s.dlg.m_checks[2].uNewState & LVIS_STATEIMAGEMASK, kStateUnchecked);
    s.dlg.m_checks.clear();
    RECT r0{};
    list.GetItemRect(0, &r0, LVIR_BOUNDS);
    // Eight pixels from the left falls on the check box of row 0, with the row's own rectangle
    // giving the height.
    QTest::mouseClick(list.GetWidget(), Qt::LeftButton, Qt::NoModifier, QPoint(8, (r0.top + r0.bottom) / 2));
    ASSERT_EQ(s.dlg.m_checks.size(), 1u);  // a click: one
    EXPECT_EQ(s.dlg.m_checks[0].iItem, 0);
    EXPECT_EQ(s.dlg.m_checks[0].uNewState & LVIS_STATEIMAGEMASK, kStateChecked);
}

TEST(TemplateDialog, ComboSetCurSelAndButtonSetCheckAreSilentAndRadioGroupsStayApart)
{
    Shown s;
    // Setting the state from code must not reach the handlers. One button is checked in each radio
    // group, so that a click in one can be shown to leave the other alone.
    s.dlg.m_combo.SetCurSel(1);
    static_cast<CButton*>(s.dlg.GetDlgItem(1012))->SetCheck(BST_CHECKED);
    static_cast<CButton*>(s.dlg.GetDlgItem(1008))->SetCheck(BST_CHECKED);
    static_cast<CButton*>(s.dlg.GetDlgItem(1010))->SetCheck(BST_CHECKED);
    EXPECT_TRUE(g_log.empty());

    QTest::mouseClick(s.dlg.GetDlgItem(1009)->GetWidget(), Qt::LeftButton);
    EXPECT_EQ(g_log, std::vector<std::string>{"BN_CLICKED 1009"});
    auto check = [&](int id) { return static_cast<CButton*>(s.dlg.GetDlgItem(id))->GetCheck(); };
    // Choosing 1009 clears 1008, its partner in the first group.
    EXPECT_EQ(check(1008), BST_UNCHECKED);
    EXPECT_EQ(check(1009), BST_CHECKED);
    EXPECT_EQ(check(1010), BST_CHECKED);  // the second group keeps its choice
    QTest::mouseClick(s.dlg.GetDlgItem(1011)->GetWidget(), Qt::LeftButton);
    EXPECT_EQ(check(1010), BST_UNCHECKED);
    EXPECT_EQ(check(1009), BST_CHECKED);

    g_log.clear();
    s.dlg.GetDlgItem(1012)->SendMessage(BM_CLICK);  // as a click: told, and the auto box flips
    EXPECT_EQ(g_log, std::vector<std::string>{"BN_CLICKED 1012"});
    EXPECT_EQ(check(1012), BST_UNCHECKED);
    // The message must give the same answer as the method, for code that talks to the control by
    // messages.
    EXPECT_EQ(static_cast<int>(s.dlg.GetDlgItem(1012)->SendMessage(BM_GETCHECK)), BST_UNCHECKED);

    g_log.clear();
    s.dlg.m_combo.SetFocus();
    // Moves on from item 1, set silently at the start, to item 2. Unlike SetCurSel, a key press is
    // told.
    QTest::keyClick(s.dlg.m_combo.GetWidget(), Qt::Key_Down);
    EXPECT_EQ(g_log, std::vector<std::string>{"CBN_SELCHANGE"});
    EXPECT_EQ(s.dlg.m_combo.GetCurSel(), 2);
}

TEST(TemplateDialog, APressInPaneAReleasedOverPaneBReachesB)
{
    Shown s;
    QWidget* a = s.dlg.m_paneA.GetWidget();
    QWidget* b = s.dlg.m_paneB.GetWidget();
    // Qt keeps sending mouse events to the widget that was pressed, so the release goes to A with
    // a point that lies over B. Going through global coordinates expresses that point in A's own
    // system.
    QPoint overB = a->mapFromGlobal(b->mapToGlobal(QPoint(20, 20)));
    QTest::mousePress(a, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseRelease(a, Qt::LeftButton, Qt::NoModifier, overB);
    // The release belongs to the pane under the pointer, as in Win32 when no window has captured
    // the mouse; A must not see it.
    EXPECT_EQ(g_log, (std::vector<std::string>{"A down", "B up"}));
}

TEST(TemplateDialog, IpAddressTextInAndOut)
{
    Shown s;
    EXPECT_EQ(s.dlg.m_ip.GetWindowTextString(), "0.0.0.0");
    s.dlg.m_ip.SetWindowText("10.1.2.3");
    DWORD a = 0;
    // The return value is the number of filled fields, while the address comes back through the
    // argument with 10 in its highest byte.
    EXPECT_EQ(s.dlg.m_ip.GetAddress(a), 4);
    EXPECT_EQ(a, 0x0A010203u);
    EXPECT_EQ(s.dlg.m_ip.GetWindowTextString(), "10.1.2.3");
}

namespace {

// A video pane's painting: its own area through its paint DC, its frame through its
// parent's client DC in the parent's coordinates.
class CFramedPane : public CWnd {
public:
    COLORREF m_frame = RGB(255, 0, 0);
    void OnPaint()
    {
        CPaintDC dc(this);
        CRect r;
        GetClientRect(&r);
        dc.FillSolidRect(r, RGB(0, 0, 0));
        // Drawing through the parent's DC is what lets the frame lie outside this window, where
        // the pane's own DC would be clipped.
        CClientDC parent(GetParent());
        CRect w;
        GetWindowRect(&w);
        GetParent()->ScreenToClient(&w);
        // One pixel larger on every side: the pane at (1,1)-(49,59) gets a frame of (0,0)-(50,60),
        // just around what it covers.
        w.InflateRect(1, 1);
        CBrush b(m_frame);
        parent.SaveDC();
        parent.FrameRect(w, &b);
        // -1 restores the most recently saved state, the one from SaveDC two lines up.
        parent.RestoreDC(-1);
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CFramedPane, CWnd)
    ON_WM_PAINT()
END_MESSAGE_MAP()

}  // namespace

TEST(TemplateDialog, APaneDrawsItsFrameInTheGapsOfItsParent)
{
    CDialog grid;
    ASSERT_TRUE(grid.Create(0, nullptr));
    grid.SetClientSize(100, 60);
    grid.ShowWindow(SW_SHOW);
    auto* pane = new CFramedPane;
    // The pane lives on the heap and the test has no delete for it, so auto-delete is switched on
    // before the window is created.
    pane->SetAutoDelete(true);
    ASSERT_TRUE(pane->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(1, 1, 49, 59), &grid, 1));
    QWidget* g = grid.GetWidget();
    g->grab();  // the first paint makes the recording's overlay
    QImage img = g->grab().toImage();
    // The middle is the pane's own black, so the frame has not painted over its content.
    EXPECT_EQ(img.pixelColor(20, 20), QColor(0, 0, 0));
    EXPECT_EQ(img.pixelColor(0, 0), QColor(255, 0, 0));
    // The frame's right edge is 50, exclusive, so its last column is 49. Column 51 below must be
    // untouched.
    EXPECT_EQ(img.pixelColor(49, 30), QColor(255, 0, 0));
    EXPECT_NE(img.pixelColor(51, 30), QColor(255, 0, 0));
    grid.DestroyWindow();
}

namespace {

// Paints itself solid red and counts the calls, so a test can tell both that DrawItem ran and that
// its output arrived.
class CRedButton : public CButton {
public:
    void DrawItem(LPDRAWITEMSTRUCT item) override
    {
        // Here the item's hDC carries a QPainter pointer, which the CDC wraps to draw on the
        // surface being painted.
        CDC dc(reinterpret_cast<QPainter*>(item->hDC));
        dc.FillSolidRect(item->rcItem, RGB(255, 0, 0));
        ++m_draws;
    }
    int m_draws = 0;
};

}  // namespace

// The parent is a plain CDialog with no drawing handler of its own, so the request has to come
// back to the button's DrawItem.
TEST(TemplateDialog, AnOwnerDrawnButtonIsDrawnByItselfWhenItsParentLeavesIt)
{
    CDialog dlg;
    ASSERT_TRUE(dlg.Create(0, nullptr));
    dlg.SetClientSize(100, 60);
    dlg.ShowWindow(SW_SHOW);
    CRedButton button;
    ASSERT_TRUE(button.Create("", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(10, 10, 50, 40), &dlg, 1200));
    // BS_PUSHBUTTON is 0, so adding the owner-draw bits changes the type with nothing to remove.
    // The switch after creation must take effect at the next paint.
    button.ModifyStyle(0, BS_OWNERDRAW);  // as a blinking button does on creation
    QImage img = button.GetWidget()->grab().toImage();
    // More than zero, not an exact count, since the toolkit decides how often it paints.
    EXPECT_GT(button.m_draws, 0);
    EXPECT_EQ(img.pixelColor(20, 15), QColor(255, 0, 0));
    button.DestroyWindow();
    dlg.DestroyWindow();
}
