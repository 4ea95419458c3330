// The tree and the list drawn by the layer, driven by synthetic clicks and keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>

#include "platform/ui/controls/list_control.h"
#include "platform/ui/controls/tree_control.h"
#include "recording_sink.h"

namespace {

// Drives the drawn tree and list with synthetic clicks, keys and wheel turns, then checks the
// notifications, the scroll position or the painted pixels. A control holds the items and a view
// over it paints and takes the events; where notifications matter, a RecordingSink passes input
// back to the control and logs what is told. The log is cleared between steps so that a check sees
// only its own step. Click points are worked out from the control's own rectangles, so the view is
// sized and shown first.
QPoint Centre(const RECT& r) { return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

}  // namespace

TEST(TreeView, AClickTellsNmClickThenSelChangedOnceEachAndReselectingTellsNothing)
{
    ui::TreeControl tree;
    ui::TreeView view(&tree);
    RecordingSink sink(&tree);
    tree.SetSink(&sink);
    tree.SetTreeStyle(TVS_HASBUTTONS | TVS_LINESATROOT);
    view.resize(200, 200);
    view.show();
    HTREEITEM a = tree.InsertItem("Alpha");
    HTREEITEM b = tree.InsertItem("Beta");
    tree.InsertItem("b1", b);
    EXPECT_TRUE(sink.log.empty());  // inserting tells nothing

    tree.SelectItem(a);
    // A selection made by code is told as well; the action, TVC_UNKNOWN here, is what sets it
    // apart from a click or a key.
    ASSERT_EQ(sink.Codes(), std::vector<UINT>{TVN_SELCHANGED});
    EXPECT_EQ(sink.log[0].action, TVC_UNKNOWN);
    EXPECT_EQ(sink.log[0].newItem, a);
    sink.log.clear();
    tree.SelectItem(a);
    EXPECT_TRUE(sink.log.empty());

    RECT rb;
    // TRUE asks for the rectangle of the text only, so its centre falls on the label and not on
    // the expand button or the indent.
    ASSERT_TRUE(tree.GetItemRect(b, &rb, TRUE));
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, Centre(rb));
    ASSERT_EQ(sink.Codes(), (std::vector<UINT>{NM_CLICK, TVN_SELCHANGED}));
    EXPECT_EQ(sink.log[1].oldItem, a);
    EXPECT_EQ(sink.log[1].newItem, b);
    EXPECT_EQ(sink.log[1].action, TVC_BYMOUSE);
    EXPECT_EQ(tree.GetItemState(a, TVIS_SELECTED), 0u);
    EXPECT_EQ(tree.GetItemState(b, TVIS_SELECTED), TVIS_SELECTED);

    sink.log.clear();
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, Centre(rb));
    EXPECT_EQ(sink.Codes(), std::vector<UINT>{NM_CLICK});  // the caret stays: no change told

    UINT flags = 0;
    EXPECT_EQ(tree.HitTest(POINT{Centre(rb).x(), Centre(rb).y()}, &flags), b);
    EXPECT_EQ(flags, TVHT_ONITEMLABEL);
    // TVHT_ONITEM is several bits together, so it is tested with a mask, while the exact flag is
    // the label's.
    EXPECT_NE(flags & TVHT_ONITEM, 0u);
    // Beta is still closed, so there are two rows, and y 190 lies below both.
    EXPECT_EQ(tree.HitTest(POINT{5, 190}, &flags), nullptr);
    EXPECT_EQ(flags, TVHT_NOWHERE);

    sink.log.clear();
    // Opening a branch moves no caret and adds nothing to the log, so the single TVN_SELCHANGED
    // belongs to the Down key.
    QTest::keyClick(&view, Qt::Key_Right);  // opens Beta
    QTest::keyClick(&view, Qt::Key_Down);   // to b1
    ASSERT_EQ(sink.Codes(), std::vector<UINT>{TVN_SELCHANGED});
    EXPECT_EQ(sink.log[0].action, TVC_BYKEYBOARD);
    EXPECT_EQ(tree.GetSelectedItem(), tree.GetChildItem(b));
}

TEST(ListView, CheckChangesCarryOldAndNewStateOnlyForRealChanges)
{
    ui::ListControl list;
    ui::ListView view(&list);
    RecordingSink sink(&list);
    list.SetSink(&sink);
    list.SetListStyle(LVS_REPORT | LVS_SHOWSELALWAYS);
    list.SetExtendedStyle(LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    list.InsertColumn(0, "Name", LVCFMT_LEFT, 120);
    list.InsertColumn(1, "State", LVCFMT_CENTER, 80);
    view.resize(220, 400);
    view.show();
    for (int i = 0; i < 100; ++i) {
        list.InsertItem(i, ("row " + std::to_string(i)).c_str());
        list.SetItemText(i, 1, "ok");
        list.SetItemData(i, static_cast<DWORD_PTR>(1000 + i));
    }
    EXPECT_TRUE(sink.log.empty());  // filling 100 rows: no check change, nothing at all

    // Row 3 is checked ahead of the loop and the log cleared, so the loop meets one row that does
    // not change: three calls, two records.
    list.SetCheck(3, TRUE);
    sink.log.clear();
    for (int row : {2, 3, 4})
        list.SetCheck(row, TRUE);  // row 3 already checked
    std::vector<Recorded> checks = sink.CheckChanges();
    ASSERT_EQ(checks.size(), 2u);
    for (const Recorded& r : checks) {
        EXPECT_EQ(r.oldState & LVIS_STATEIMAGEMASK, kStateUnchecked);
        EXPECT_EQ(r.newState & LVIS_STATEIMAGEMASK, kStateChecked);
    }
    EXPECT_EQ(checks[0].item, 2);
    EXPECT_EQ(checks[1].item, 4);
    sink.log.clear();
    // State image 1 is the empty box and 2 the ticked one. This clears the check of row 4 by the
    // general state call, which has to report it just as SetCheck does.
    list.SetItemState(4, INDEXTOSTATEIMAGEMASK(1), LVIS_STATEIMAGEMASK);
    ASSERT_EQ(sink.CheckChanges().size(), 1u);
    EXPECT_EQ(sink.CheckChanges()[0].newState & LVIS_STATEIMAGEMASK, kStateUnchecked);

    // A click on row 5's box: one change, and the selection stays.
    sink.log.clear();
    RECT r5;
    ASSERT_TRUE(list.GetItemRect(5, &r5, LVIR_BOUNDS));
    // x 8 falls on the box at the left of the first column; the height comes from the row itself.
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(8, (r5.top + r5.bottom) / 2));
    checks = sink.CheckChanges();
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].item, 5);
    EXPECT_EQ(checks[0].oldState & LVIS_STATEIMAGEMASK, kStateUnchecked);
    EXPECT_EQ(checks[0].newState & LVIS_STATEIMAGEMASK, kStateChecked);
    EXPECT_TRUE(list.GetCheck(5));
    EXPECT_EQ(list.GetSelectedCount(), 0u);

    // A click on the row's text selects it (a state change told too), and checks nothing.
    sink.log.clear();
    // x 150 is in the second column. It selects the row only because LVS_EX_FULLROWSELECT is set;
    // otherwise just the first column would answer.
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(150, (r5.top + r5.bottom) / 2));
    EXPECT_TRUE(sink.CheckChanges().empty());
    // How many state changes a click makes is left open; fixed are the selection first and
    // NM_CLICK last.
    ASSERT_GE(sink.log.size(), 2u);
    EXPECT_EQ(sink.log[0].code, LVN_ITEMCHANGED);
    EXPECT_EQ(sink.log[0].newState & LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(sink.log.back().code, NM_CLICK);
    EXPECT_EQ(list.GetSelectionMark(), 5);

    // The call fills in the row and column of this record; only the point is input.
    LVHITTESTINFO hit{POINT{150, (r5.top + r5.bottom) / 2}, 0, -1, 0, 0};
    EXPECT_EQ(list.SubItemHitTest(&hit), 5);
    EXPECT_EQ(hit.iSubItem, 1);
    RECT sub;
    ASSERT_TRUE(list.GetSubItemRect(5, 1, LVIR_BOUNDS, sub));
    // The first column is 120 wide and the second 80, so the second spans 120 to 200.
    EXPECT_EQ(sub.left, 120);
    EXPECT_EQ(sub.right, 200);
    // LVFI_PARAM searches by item data. Row i holds 1000 + i, so 1042 is row 42.
    LVFINDINFO find{LVFI_PARAM, nullptr, 1042, {0, 0}, 0};
    EXPECT_EQ(list.FindItem(&find), 42);

    sink.log.clear();
    list.DeleteAllItems();
    EXPECT_EQ(sink.log.front().code, LVN_DELETEALLITEMS);
    // One for the whole list and 100 for the rows.
    EXPECT_EQ(sink.log.size(), 101u);  // then one LVN_DELETEITEM a row
}

TEST(TreeView, TheWheelScrollsThreeRowsANotchWithinTheRows)
{
    ui::TreeControl tree;
    ui::TreeView view(&tree);
    // Exactly ten rows high, so with 30 rows the first visible one can be at most 30 - 10 = 20.
    view.resize(200, 10 * tree.RowHeight());
    view.show();
    std::vector<HTREEITEM> items;
    for (int i = 0; i < 30; ++i)
        items.push_back(tree.InsertItem(("item " + std::to_string(i)).c_str()));
    auto wheel = [&](int delta) {
        // One notch is 120, and a negative delta scrolls down. The event is sent, not posted, so
        // the tree has already scrolled when the lambda returns.
        QWheelEvent e(QPointF(50, 50), view.mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &e);
    };
    wheel(-120);
    EXPECT_EQ(tree.GetFirstVisibleItem(), items[3]);
    // Unclamped this would reach 3 + 20 * 3 = 63.
    for (int i = 0; i < 20; ++i)
        wheel(-120);
    EXPECT_EQ(tree.GetFirstVisibleItem(), items[20]);  // the last ten rows fill the view
    // Twenty notches in one event ask for 60 rows up from row 20, and the scroll stops at the
    // first.
    wheel(120 * 20);
    EXPECT_EQ(tree.GetFirstVisibleItem(), items[0]);
    UINT flags = 0;
    wheel(-120);
    EXPECT_EQ(tree.HitTest(POINT{10, tree.RowHeight() / 2}, &flags), items[3]);  // hit tests follow the scroll

    auto* bar = view.findChild<QScrollBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());  // 30 rows in a view of 10
    EXPECT_EQ(bar->value(), 3);
    // Setting the bar's value must move the rows, just as the wheel above moved the bar to 3.
    bar->setValue(7);  // the user drags it
    EXPECT_EQ(tree.GetFirstVisibleItem(), items[7]);
    tree.DeleteAllItems();
    EXPECT_FALSE(bar->isVisible());
}

namespace {

// Pixels of one colour inside a rectangle of the grab.
int CountColour(const QImage& img, const RECT& r, QRgb colour)
{
    // The match is exact on red, green and blue, with alpha masked off, so the blended edges of
    // smoothed text count only where they happen to hit the same value.
    int n = 0;
    // Clipped to the image, since a label may run past the view and pixel() must not be asked for
    // a point outside. Right and bottom are exclusive, and a rectangle wholly outside counts 0.
    for (int y = std::max(0L, (long)r.top); y < std::min((long)img.height(), (long)r.bottom); ++y)
        for (int x = std::max(0L, (long)r.left); x < std::min((long)img.width(), (long)r.right); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
                ++n;
    return n;
}

// Focus is granted by the window system through events, so the loop keeps processing them until it
// arrives or ten seconds pass. A false result means the highlight checks have no ground, so the
// caller asserts on it.
bool WaitForFocus(QWidget* w)
{
    w->activateWindow();
    w->setFocus();
    QElapsedTimer t;
    t.start();
    while (!w->hasFocus() && t.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return w->hasFocus();
}

}  // namespace

TEST(TreeView, ItemColoursAndFontsDrawAndTheFocusedHighlightWins)
{
    ui::TreeControl tree;
    ui::TreeView view(&tree);
    tree.SetTreeStyle(TVS_HASBUTTONS | TVS_SHOWSELALWAYS);
    view.resize(200, 200);
    view.show();
    HTREEITEM grey = tree.InsertItem("Offline camera");
    HTREEITEM black = tree.InsertItem("Online camera");
    // Same text as the first item, so that the pixel counts of plain and bold can be compared.
    HTREEITEM boldGrey = tree.InsertItem("Offline camera");
    HTREEITEM plainGrey = tree.InsertItem("Offline camera");
    ASSERT_TRUE(tree.SetItemColorFont(grey, RGB(128, 128, 128), nullptr));
    // CLR_DEFAULT keeps the tree's own text colour, and a null font keeps its font.
    ASSERT_TRUE(tree.SetItemColorFont(black, CLR_DEFAULT, nullptr));
    tree.SetItemState(boldGrey, TVIS_BOLD, TVIS_BOLD);
    ASSERT_TRUE(tree.SetItemColorFont(boldGrey, RGB(128, 128, 128), nullptr));
    LOGFONT lf;
    // A negative height asks for the character height, here 12, and not the cell height.
    lf.lfHeight = -12;
    ASSERT_TRUE(tree.SetItemColorFont(plainGrey, RGB(128, 128, 128), &lf));
    tree.SetItemState(plainGrey, TVIS_BOLD, TVIS_BOLD);  // bold also over a font of its own
    EXPECT_FALSE(tree.SetItemColorFont(reinterpret_cast<HTREEITEM>(std::uintptr_t{999}), 0, nullptr));

    COLORREF c = 0;
    // Starts as true so that the false below proves the call wrote it.
    bool own = true;
    ASSERT_TRUE(tree.GetItemColorFont(grey, &c, nullptr, &own));
    EXPECT_EQ(c, RGB(128, 128, 128));
    EXPECT_FALSE(own);

    auto label = [&](HTREEITEM h) {
        RECT r;
        // EXPECT and not ASSERT: ASSERT returns without a value, which a lambda returning a RECT
        // cannot do.
        EXPECT_TRUE(tree.GetItemRect(h, &r, TRUE));
        return r;
    };
    // Taken before anything is selected, so no highlight covers the item colours.
    QImage img = view.grab().toImage();
    const QRgb kGrey = qRgb(128, 128, 128), kBlack = qRgb(0, 0, 0);
    EXPECT_GT(CountColour(img, label(grey), kGrey), 0);
    EXPECT_EQ(CountColour(img, label(grey), kBlack), 0);
    EXPECT_GT(CountColour(img, label(black), kBlack), 0);  // (its smoothed edges may hold greys)
    // The same text in bold covers more pixels, in the item's colour.
    EXPECT_GT(CountColour(img, label(boldGrey), kGrey), CountColour(img, label(grey), kGrey));
    EXPECT_GT(CountColour(img, label(plainGrey), kGrey), CountColour(img, label(grey), kGrey));

    // Selected in a focused tree: the control's highlight, not the grey.
    tree.SelectItem(grey);
    ASSERT_TRUE(WaitForFocus(&view));
    img = view.grab().toImage();
    EXPECT_GT(CountColour(img, label(grey), qRgb(0, 120, 215)), 0);
    EXPECT_EQ(CountColour(img, label(grey), kGrey), 0);

    ASSERT_TRUE(tree.RemoveItemColorFont(boldGrey));
    EXPECT_FALSE(tree.GetItemColorFont(boldGrey, nullptr, nullptr, nullptr));
    // The colours go with their items: grey had its own until here, and its old handle now finds
    // none.
    tree.DeleteAllItems();
    EXPECT_FALSE(tree.GetItemColorFont(grey, nullptr, nullptr, nullptr));
}
