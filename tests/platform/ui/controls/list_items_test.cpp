// The list's rows: every real state change reported once with old and new state.
#include <gtest/gtest.h>

#include "platform/ui/controls/list_items.h"

// Checks the list's row table without a window. SetCheck and SetState return the changes they
// really made, so an empty result means there is nothing to tell. Positions and the selection mark
// must follow as rows come and go.
TEST(ListItems, FillingIsNoChangeAndEveryRealCheckChangeIsReportedOnce)
{
    ListItems l;
    l.SetCheckBoxes(true);
    l.InsertColumn(0, {"Name", LVCFMT_LEFT, 100, -1});
    for (int i = 0; i < 100; ++i)
        l.InsertRow(i, "row", -1);
    EXPECT_TRUE(l.SetCheck(-1, false).empty());  // all already unchecked
    EXPECT_EQ(l.SetCheck(7, true).size(), 1u);
    EXPECT_EQ(l.SetCheck(9, true).size(), 1u);
    EXPECT_TRUE(l.SetCheck(7, true).empty());

    // Row -1 stands for all rows. Rows 7 and 9 are checked already, so 100 - 2 = 98 records come
    // back.
    std::vector<ListItems::StateChange> all = l.SetCheck(-1, true);
    ASSERT_EQ(all.size(), 98u);
    for (const auto& c : all) {
        EXPECT_EQ(c.oldState & LVIS_STATEIMAGEMASK, kStateUnchecked);
        EXPECT_EQ(c.newState & LVIS_STATEIMAGEMASK, kStateChecked);
        EXPECT_NE(c.row, 7);
        EXPECT_NE(c.row, 9);
    }
    l.SetState(3, LVIS_SELECTED, LVIS_SELECTED);
    // Value 0 under the mask LVIS_SELECTED clears that bit alone; the check came from the call for
    // all rows.
    std::vector<ListItems::StateChange> sel = l.SetState(3, 0, LVIS_SELECTED);
    ASSERT_EQ(sel.size(), 1u);
    EXPECT_EQ(sel[0].oldState, LVIS_SELECTED | kStateChecked);
    EXPECT_EQ(sel[0].newState, kStateChecked);  // bits outside the mask stay
    EXPECT_TRUE(l.GetCheck(3));
}

TEST(ListItems, TextsImagesDataAndSelectionMarkFollowInsertsAndDeletes)
{
    ListItems l;
    l.InsertColumn(0, {"A", LVCFMT_LEFT, 50, -1});
    l.InsertColumn(1, {"B", LVCFMT_CENTER, 0, -1});  // a hidden column keeps its texts
    for (int i = 0; i < 5; ++i) {
        l.InsertRow(i, "r" + std::to_string(i), 0);
        l.GetRow(i)->data = 100 + static_cast<unsigned>(i);
    }
    EXPECT_TRUE(l.SetText(2, 1, "sub"));
    EXPECT_FALSE(l.SetText(2, 2, "none"));
    EXPECT_EQ(l.GetText(2, 1), "sub");
    EXPECT_EQ(l.GetText(1, 1), "");
    EXPECT_EQ(l.FindByData(103), 3);
    // The search begins after the given row, so row 3 does not find itself again.
    EXPECT_EQ(l.FindByData(103, 3), -1);
    l.SetSelectionMark(3);
    l.InsertRow(0, "new", 0);
    // The mark stays with its row, pushed from 3 to 4; deleting that row leaves no mark.
    EXPECT_EQ(l.SelectionMark(), 4);
    l.DeleteRow(4);
    EXPECT_EQ(l.SelectionMark(), -1);
    l.SetState(2, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(l.NextWithState(-1, LVIS_SELECTED), 2);
    EXPECT_EQ(l.NextWithState(2, LVIS_SELECTED), -1);
}
