// Combo box strings, IP address fields and trackbar codes, without widgets.
#include <gtest/gtest.h>

#include "platform/ui/controls/combo_items.h"
#include "platform/ui/controls/ip_address_text.h"
#include "platform/ui/controls/slider_track.h"

// Sorting and searching ignore case. A search begins after the given index and wraps, so -1 means
// from the first item.
TEST(ComboItems, SortedAddReturnsThePositionAndSearchesWrap)
{
    ComboItems c(true);
    struct Add {
        const char* text;
        // The position at the time of adding, not the final one: "mms" goes in at 0 and later
        // additions push it to 3. "mail" gets 1 because an equal text goes after the "Mail"
        // already there.
        int at;
    } adds[] = {{"mms", 0}, {"Mail", 0}, {"SMS", 2}, {"mail", 1}, {"", 0}, {"zz", 5}};
    for (const Add& a : adds)
        EXPECT_EQ(c.AddString(a.text), a.at) << a.text;
    // "", "Mail", "mail", "mms", "SMS", "zz"
    EXPECT_EQ(c.FindString(-1, "M"), 1);
    EXPECT_EQ(c.FindString(1, "m"), 2);
    // Starting after 3 it passes "SMS", "zz" and the empty text before reaching "Mail" at 1.
    EXPECT_EQ(c.FindString(3, "MA"), 1);  // wraps round past the end
    EXPECT_EQ(c.FindString(-1, "q"), CB_ERR);
    EXPECT_EQ(c.FindString(-1, ""), 0);  // everything matches: the search starts at the first
    EXPECT_EQ(c.FindStringExact(-1, "MMS"), 3);
    EXPECT_EQ(c.FindStringExact(-1, "mm"), CB_ERR);

    // Without sorting, AddString appends and InsertString takes the given place. An index past the
    // end is refused, not clamped.
    ComboItems u;
    EXPECT_EQ(u.AddString("b"), 0);
    EXPECT_EQ(u.AddString("a"), 1);
    EXPECT_EQ(u.InsertString(0, "c"), 0);
    EXPECT_EQ(u.InsertString(9, "d"), CB_ERR);
    EXPECT_EQ(u.GetItemData(7), static_cast<std::uintptr_t>(CB_ERR));
}

TEST(IpFields, DottedTextInAndOut)
{
    struct Case {
        const char* in;
        bool ok;
        const char* out;
        // Counts the fields that had digits, which the text cannot show: "10..3." fills 2 and the
        // blank ones read as 0.
        int filled;
    } cases[] = {
        {"192.168.1.10", true, "192.168.1.10", 4},
        {"", true, "0.0.0.0", 0},
        {"10..3.", true, "10.0.3.0", 2},
        {"300.1.2.3", true, "255.1.2.3", 4},
        {"1.2.3.4.5", false, "0.0.0.0", 0},
        {"1.2.x.4", false, "0.0.0.0", 0},
    };
    for (const Case& c : cases) {
        IpFields f;
        f.field = {1, 1, 1, 1};
        EXPECT_EQ(f.Parse(c.in), c.ok) << c.in;
        EXPECT_EQ(f.Text(), c.out) << c.in;
        int filled = -1;
        f.Address(&filled);
        EXPECT_EQ(filled, c.filled) << c.in;
    }
    IpFields f;
    // The first number sits in the highest byte: C0 is 192, A8 is 168, then 1 and 10.
    f.SetAddress(0xC0A8010Au);
    EXPECT_EQ(f.Text(), "192.168.1.10");
    EXPECT_EQ(f.Address(), 0xC0A8010Au);
}

TEST(SliderTrack, GrooveClickPagesTowardsThePointAndEveryReleaseEnds)
{
    SliderTrack s;
    s.SetRange(0, 255);
    s.SetPageSize(50);
    s.SetPos(300);
    EXPECT_EQ(s.Pos(), 255);  // code clamps, silently
    s.SetPos(10);

    // A page from 10 would land on 60, beyond the click at 30, so the thumb stops at 30.
    auto press = s.PressGroove(30);
    ASSERT_EQ(press.size(), 1u);
    EXPECT_EQ(press[0].code, TB_PAGEDOWN);
    EXPECT_EQ(s.Pos(), 30);  // a page would pass the point: it stops there
    // While the button is held the repeat has nothing left to do once the thumb has reached the
    // point.
    EXPECT_TRUE(s.RepeatGroove(30).empty());
    auto up = s.Release();
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].code, SB_ENDSCROLL);
    EXPECT_TRUE(s.Release().empty());  // no second release without a press

    s.PressThumb();
    auto drag = s.Drag(100);
    ASSERT_EQ(drag.size(), 1u);
    EXPECT_EQ(drag[0].code, TB_THUMBTRACK);
    EXPECT_EQ(drag[0].pos, 100);
    // Dragging to the same position again reports nothing, as codes are sent for changes.
    EXPECT_TRUE(s.Drag(100).empty());
    auto rel = s.Release();
    // Ending a drag gives the final position first and the end code second; the groove release
    // above gave the end code alone.
    ASSERT_EQ(rel.size(), 2u);
    EXPECT_EQ(rel[0].code, TB_THUMBPOSITION);
    EXPECT_EQ(rel[0].pos, 100);
    EXPECT_EQ(rel[1].code, TB_ENDTRACK);

    struct KeyCase {
        UINT vk;
        int code;
        // Each row builds on the last, starting from the drag's 100: one line down gives 101, a
        // page of 50 up gives 51, then the two ends of the range.
        int pos;
    } keys[] = {{0x27, TB_LINEDOWN, 101}, {0x21, TB_PAGEUP, 51}, {0x24, TB_TOP, 0}, {0x23, TB_BOTTOM, 255}};
    for (const KeyCase& k : keys) {
        auto r = s.Key(k.vk);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].code, k.code);
        EXPECT_EQ(s.Pos(), k.pos);
        EXPECT_EQ(s.KeyUp(k.vk)[0].code, TB_ENDTRACK);
    }
    EXPECT_TRUE(s.Key('A').empty());
    s.SetTicFreq(100);
    // The end of the range gets a tick even though 255 is not a multiple of 100.
    EXPECT_EQ(s.Ticks(), (std::vector<int>{0, 100, 200, 255}));
}
