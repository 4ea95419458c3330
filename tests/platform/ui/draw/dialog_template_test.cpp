// Dialog units and the template registry.
#include <gtest/gtest.h>

#include "platform/ui/res/dialog_template.h"

// A horizontal unit is 6/4 = 1.5 pixels and a vertical one 13/8 = 1.625, with fractions rounded to
// the nearest pixel.
TEST(DialogTemplate, DialogUnitsScaleWithBaseUnitsSixByThirteen)
{
    struct Case {
        DluRect du;
        RECT px;
    } cases[] = {
        {{0, 0, 4, 8}, {0, 0, 6, 13}},
        {{7, 7, 50, 14}, {11, 11, 86, 34}},  // 10.5 -> 11, 11.375 -> 11, 75, 22.75 -> 23
        {{2, 3, 1, 1}, {3, 5, 5, 7}},        // 1.5 -> 2 and 4.875 -> 5, 1.625 -> 2
        {{-4, -8, 4, 8}, {-6, -13, 0, 0}},
    };
    // The input holds a size but the result holds edges, so right and bottom are position plus
    // size. In the second case that is 11 + 75 = 86 and 11 + 23 = 34.
    for (const Case& c : cases) {
        RECT r = DluRectToPixels(c.du);
        EXPECT_EQ(r.left, c.px.left) << c.du.x;
        EXPECT_EQ(r.top, c.px.top) << c.du.y;
        EXPECT_EQ(r.right, c.px.right) << c.du.cx;
        EXPECT_EQ(r.bottom, c.px.bottom) << c.du.cy;
    }
    RECT m = MapDialogRect(RECT{0, 0, 100, 100});
    EXPECT_EQ(m.right, 150);
    EXPECT_EQ(m.bottom, 163);  // 162.5 rounds up
}

TEST(DialogTemplate, RegistryFindsByIdAndKeepsTheFirstOfTwo)
{
    // Static storage keeps the templates and their items alive after the test, as the registry
    // outlives it.
    static const DlgItemTemplate items[] = {{CtrlKind::Button, 1, {0, 0, 50, 14}, BS_DEFPUSHBUTTON, "OK"}};
    static const DialogTemplate first{7001, "IDD_FIRST", {0, 0, 100, 50}, WS_POPUP | WS_CAPTION, "First", items};
    static const DialogTemplate second{7001, "IDD_SECOND", {0, 0, 100, 50}, WS_POPUP, "Second", {}};
    EXPECT_TRUE(RegisterDialogTemplate(first));
    // The refused template shares the id but not the name, so the name looked up below tells which
    // one was kept.
    EXPECT_FALSE(RegisterDialogTemplate(second));
    ASSERT_NE(FindDialogTemplate(7001), nullptr);
    EXPECT_STREQ(FindDialogTemplate(7001)->name, "IDD_FIRST");
    EXPECT_EQ(FindDialogTemplate(7002), nullptr);
    EXPECT_STREQ(CtrlKindClassName(CtrlKind::Slider), "msctls_trackbar32");
    EXPECT_STREQ(CtrlKindClassName(CtrlKind::IpAddress), "SysIPAddress32");
}
