// Menu 154 as loaded, and its items and pop-up labels taking the language texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/zelvaro/app/app_test_util.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/res/templates.h"
#include "zelvaro/trees/menu_translate.h"

namespace {

struct Row {
    // Position of the top-level pop-up in the menu bar, where the walk along path starts.
    int sub;
    std::vector<int> path;  // positions, the last one the item's
    UINT id;                // 0 separator, -1 pop-up
    const char* text;
};

// Every position but the last opens a pop-up, and the last names the entry to read: {1, 0} goes
// into the pop-up at 1 and reads its entry 0. The path must not be empty. If a step has no pop-up,
// the result is "?" and *id is left as it was.
std::string TextAt(CMenu* sub, const std::vector<int>& path, UINT* id)
{
    CMenu* m = sub;
    for (size_t i = 0; i + 1 < path.size() && m; ++i)
        m = m->GetSubMenu(path[i]);
    std::string text;
    if (!m)
        return "?";
    *id = m->GetMenuItemID(path.back());
    m->GetMenuString(static_cast<UINT>(path.back()), text, MF_BYPOSITION);
    return text;
}

const UINT kPopup = static_cast<UINT>(-1);

class DeviceMenu : public apptest::ProgramHome {
protected:
    void SetUp() override
    {
        ProgramHome::SetUp();
        RegisterViewerTemplates();
        app_.LoadConfig();
        app_.m_strExeDir = app_.GetExeDir();
        // Set after LoadConfig, so it replaces whatever the load left in this field.
        app_.m_bLangAuto = 0;
        ASSERT_TRUE(menu_.LoadMenu(IDR_DEVICE_MENU));
    }
    void Check(const std::vector<Row>& rows)
    {
        for (const Row& r : rows) {
            // No row uses this value, so a path that breaks off, which leaves id untouched, fails
            // the id check as well as the text check.
            UINT id = 12345;
            // This call also fills id, so it has to come before the id check.
            EXPECT_EQ(TextAt(menu_.GetSubMenu(r.sub), r.path, &id), r.text) << r.sub << "/" << r.path.back();
            EXPECT_EQ(id, r.id) << r.sub << "/" << r.path.back();
        }
    }
    CZelvaroApp app_;
    CMenu menu_;
};

TEST_F(DeviceMenu, AsStored)
{
    // Fatal, because the pointers from GetSubMenu are dereferenced below without a check.
    ASSERT_EQ(menu_.GetMenuItemCount(), 4u);
    // Only direct entries count: positions 0 to 10 give 11, with the PLAY and RECORD pop-ups as
    // one each and their children left out.
    EXPECT_EQ(menu_.GetSubMenu(0)->GetMenuItemCount(), 11u);
    EXPECT_EQ(menu_.GetSubMenu(1)->GetMenuItemCount(), 12u);
    EXPECT_EQ(menu_.GetSubMenu(2)->GetMenuItemCount(), 1u);
    EXPECT_EQ(menu_.GetSubMenu(3)->GetMenuItemCount(), 2u);
    std::string title;
    menu_.GetMenuString(0, title, MF_BYPOSITION);
    EXPECT_EQ(title, "本地设备菜单2");
    Check({
        {0, {0}, 32802, "STOP"}, {0, {1}, kPopup, "PLAY"}, {0, {1, 0}, 32803, "MAIN STREAM"},
        {0, {1, 1}, 32804, "SUB STREAM"}, {0, {2}, 32805, "STOP PLAY"}, {0, {3}, kPopup, "RECORD"},
        {0, {3, 0}, 32806, "MAIN STREAM"}, {0, {3, 1}, 32807, "SUB STREAM"}, {0, {4}, 32808, "STOP RECORDING"},
        {0, {5}, 32810, "LISTEN"}, {0, {6}, 32812, "SPEAK"}, {0, {7}, 32814, "DEV PARAM"},
        {0, {8}, 32816, "OPEN WEB"}, {0, {9}, 32818, "SD FILE"}, {0, {10}, 32841, "FLOW"},
        {1, {0}, 32819, "STOP"}, {1, {1, 0}, 32820, "MAIN STREAM"}, {1, {1, 1}, 32821, "SUB STREAM"},
        {1, {2}, 32822, "STOP PLAY"}, {1, {3, 0}, 32823, "MAIN STREAM"}, {1, {3, 1}, 32824, "SUB STREAM"},
        {1, {4}, 32825, "STOP RECORD"}, {1, {5}, 32828, "LISTEN"}, {1, {6}, 32830, "SPEAK"},
        {1, {7}, 32832, "DEV PARAM"}, {1, {8}, 32826, "SD FILE"}, {1, {9}, 32844, "FLOW"},
        {1, {10}, 0, ""}, {1, {11}, 32833, "ALARM BIND"},
        {2, {0}, 32839, "AUTO PLAY"}, {3, {0}, 32837, "ADD DEVICE"}, {3, {1}, 32834, "AUTHORIZE MANAGE"},
    });
}

TEST_F(DeviceMenu, LanguageTextsWhereTheFileHasThem)
{
    // Some ids are left out on purpose: 32804 has no text, so its item must keep SUB STREAM. 32835
    // is no item's id in the stored menu; its text shows up as the label of the PLAY pop-ups.
    apptest::WriteFile(dir_ + "chs.ini", "[LANG_TRANSLATE]\r\n32802=停止\r\n32803=主码流\r\n32807=子码流\r\n"
                                         "32835=播放\r\n32841=流量\r\n32837=添加设备\r\n32826=卡文件\r\n");
    EXPECT_EQ(TranslateDevMenu(nullptr, menu_.GetSubMenu(0)), 1);
    EXPECT_EQ(TranslateDevMenu(nullptr, menu_.GetSubMenu(1)), 1);
    // The result is 1 even though only one of this menu's two items has a text.
    EXPECT_EQ(TranslateMenu(menu_.GetSubMenu(3)), 1);
    Check({
        {0, {0}, 32802, "停止"}, {0, {1}, kPopup, "播放"}, {0, {1, 0}, 32803, "主码流"},
        {0, {1, 1}, 32804, "SUB STREAM"}, {0, {3}, kPopup, "RECORD"}, {0, {3, 1}, 32807, "子码流"},
        {0, {10}, 32841, "流量"}, {1, {1}, kPopup, "播放"}, {1, {8}, 32826, "卡文件"}, {1, {10}, 0, ""},
        {3, {0}, 32837, "添加设备"}, {3, {1}, 32834, "AUTHORIZE MANAGE"},
    });
    // The pop-ups' labels are the device menus' business only.
    CMenu plain;
    // A fresh copy is needed, since menu_ already carries the translated pop-up labels.
    ASSERT_TRUE(plain.LoadMenu(IDR_DEVICE_MENU));
    EXPECT_EQ(TranslateMenu(plain.GetSubMenu(0)), 1);
    UINT id = 0;
    EXPECT_EQ(TextAt(plain.GetSubMenu(0), {1}, &id), "PLAY");
    // Items inside the pop-up are still translated, though its own label is not.
    EXPECT_EQ(TextAt(plain.GetSubMenu(0), {1, 0}, &id), "主码流");

    EXPECT_EQ(TranslateMenu(nullptr), 0);
    EXPECT_EQ(TranslateDevMenu(nullptr, nullptr), 0);
}

} // namespace
