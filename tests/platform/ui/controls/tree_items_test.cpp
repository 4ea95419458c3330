// The tree's item table: handles, caret and selection marks, visible walks.
#include <gtest/gtest.h>

#include "platform/ui/controls/tree_items.h"

namespace {

// Exercises the tree's item table without a window. The fixture gives each test the same small
// tree: Alpha with a1 and a2, Beta with b1, and Gamma, all closed at first. SetCaret, Expand and
// Delete report through a CaretMove whether the caret moved and where to.
struct Fixture {
    TreeItems t;
    HTREEITEM a, a1, a2, b, b1, c;
    Fixture()
    {
        a = t.Insert("Alpha", 0, 0, TVI_ROOT, TVI_LAST);
        b = t.Insert("Beta", 0, 0, TVI_ROOT, TVI_LAST);
        c = t.Insert("Gamma", 0, 0, TVI_ROOT, TVI_LAST);
        a2 = t.Insert("a2", 0, 0, a, TVI_LAST);
        // Inserted after a2 but with TVI_FIRST, so the children read a1, a2.
        a1 = t.Insert("a1", 0, 0, a, TVI_FIRST);
        b1 = t.Insert("b1", 0, 0, b, TVI_LAST);
    }
};

}  // namespace

TEST(TreeItems, HandlesAreNeverReusedAndOrderFollowsFirstLastAndAfter)
{
    Fixture f;
    EXPECT_EQ(f.t.GetNextItem(f.a, TVGN_CHILD), f.a1);
    EXPECT_EQ(f.t.GetNextItem(f.a1, TVGN_NEXT), f.a2);
    HTREEITEM mid = f.t.Insert("mid", 0, 0, TVI_ROOT, f.a);
    EXPECT_EQ(f.t.GetNextItem(f.a, TVGN_NEXT), mid);
    EXPECT_EQ(f.t.Insert("x", 0, 0, TVI_ROOT, f.a1), nullptr);  // a1 is no top-level sibling
    EXPECT_TRUE(f.t.Delete(mid));
    HTREEITEM again = f.t.Insert("again", 0, 0, TVI_ROOT, TVI_LAST);
    // A stale handle must not come to name a newer item; that is why the insert under mid fails
    // instead of landing in another branch.
    EXPECT_NE(again, mid);
    EXPECT_FALSE(f.t.Contains(mid));
    EXPECT_EQ(f.t.Insert("orphan", 0, 0, mid, TVI_LAST), nullptr);
    EXPECT_TRUE(f.t.Delete(f.a));  // the branch goes with it
    EXPECT_FALSE(f.t.Contains(f.a1));
    // Six from the fixture plus "again" make 7; Alpha takes a1 and a2 with it, which leaves 4.
    EXPECT_EQ(f.t.Count(), 4u);
}

TEST(TreeItems, CaretMovesItsMarkAndMarksElsewhereStayApart)
{
    Fixture f;
    TreeItems::CaretMove m = f.t.SetCaret(f.b);
    EXPECT_TRUE(m.moved);
    EXPECT_EQ(m.oldItem, nullptr);
    EXPECT_EQ(f.t.GetState(f.b, TVIS_SELECTED), TVIS_SELECTED);

    f.t.SetState(f.c, TVIS_SELECTED, TVIS_SELECTED);  // a mark without the caret
    EXPECT_EQ(f.t.Caret(), f.b);

    m = f.t.SetCaret(f.a);
    EXPECT_TRUE(m.moved);
    EXPECT_EQ(m.oldItem, f.b);
    EXPECT_EQ(m.newItem, f.a);
    EXPECT_EQ(f.t.GetState(f.b, TVIS_SELECTED), 0u);  // the old caret's mark is cleared
    EXPECT_EQ(f.t.GetState(f.c, TVIS_SELECTED), TVIS_SELECTED);

    // The mark is taken off by hand so that a SetCaret that put it back would show.
    f.t.SetState(f.a, 0, TVIS_SELECTED);
    m = f.t.SetCaret(f.a);  // re-selecting the caret: nothing, not even its mark
    EXPECT_FALSE(m.moved);
    EXPECT_EQ(f.t.GetState(f.a, TVIS_SELECTED), 0u);
}

TEST(TreeItems, VisibleWalksSkipCollapsedBranchesAndCollapseTakesTheCaret)
{
    Fixture f;
    std::vector<HTREEITEM> closed = {f.a, f.b, f.c};
    EXPECT_EQ(f.t.VisibleOrder(), closed);
    // a1 lies in the closed Alpha, so it has no place in the visible order to walk on from.
    EXPECT_EQ(f.t.GetNextItem(f.a1, TVGN_NEXTVISIBLE), nullptr);
    EXPECT_TRUE(f.t.Expand(f.a, TVE_EXPAND));
    EXPECT_FALSE(f.t.Expand(f.a, TVE_EXPAND));
    std::vector<HTREEITEM> open = {f.a, f.a1, f.a2, f.b, f.c};
    EXPECT_EQ(f.t.VisibleOrder(), open);
    EXPECT_EQ(f.t.GetNextItem(f.a2, TVGN_NEXTVISIBLE), f.b);
    EXPECT_EQ(f.t.GetNextItem(f.b, TVGN_PREVIOUSVISIBLE), f.a2);
    EXPECT_EQ(f.t.GetNextItem(nullptr, TVGN_LASTVISIBLE), f.c);

    f.t.SetCaret(f.a2);
    TreeItems::CaretMove m;
    // The toggle closes Alpha while the caret is on its child. The caret may not stay on an item
    // hidden this way, so it moves to the closed parent.
    EXPECT_TRUE(f.t.Expand(f.a, TVE_TOGGLE, &m));
    EXPECT_TRUE(m.moved);
    EXPECT_EQ(m.newItem, f.a);
    EXPECT_EQ(f.t.Caret(), f.a);

    f.t.SetCaret(f.b1);  // selecting a hidden item opens its branch
    EXPECT_TRUE(f.t.IsVisible(f.b1));
    EXPECT_EQ(f.t.Depth(f.b1), 1);
}

TEST(TreeItems, DeletingTheCaretHandsItToTheNextSiblingThenPreviousThenParent)
{
    Fixture f;
    f.t.Expand(f.a, TVE_EXPAND);
    f.t.SetCaret(f.a1);
    TreeItems::CaretMove m;
    f.t.Delete(f.a1, &m);
    EXPECT_TRUE(m.moved);
    EXPECT_EQ(m.newItem, f.a2);
    // The children now read a3, a2, so a2 has no next sibling when it goes.
    f.t.Insert("a3", 0, 0, f.a, TVI_FIRST);
    f.t.Delete(f.a2, &m);
    EXPECT_NE(m.newItem, f.a);  // the previous sibling a3
    f.t.Delete(m.newItem, &m);
    EXPECT_EQ(m.newItem, f.a);
    // m still says moved from the call before, so Delete has to write it even when the caret stays
    // on Alpha.
    f.t.Delete(f.c, &m);
    EXPECT_FALSE(m.moved);  // the caret was elsewhere
}

TEST(TreeItems, KeySearchWrapsRoundFromTheCaretWithoutCase)
{
    Fixture f;
    EXPECT_EQ(f.t.FindByPrefix(f.a, "g", false), f.c);
    EXPECT_EQ(f.t.FindByPrefix(f.c, "AL", false), f.a);  // wraps
    EXPECT_EQ(f.t.FindByPrefix(f.b, "be", true), f.b);
    // b1 exists, but Beta is closed and the search looks at visible items only.
    EXPECT_EQ(f.t.FindByPrefix(f.b, "b1", false), nullptr);  // hidden
}
