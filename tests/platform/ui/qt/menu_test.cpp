// Menus as a table of operations on one loaded menu, each with the state it leaves.
#include <gtest/gtest.h>

#include <QKeySequence>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <string>

#include "tests/platform/ui/qt/gui_test_util.h"

namespace {

constexpr UINT kMenu = 154;
// The list is flat: MF_POPUP opens a nested menu and MF_END closes the innermost open one. The
// first MF_END therefore ends "More" and the second ends "Tree", which puts "Properties" back in
// "Tree" at position 4.
const MenuTemplateItem kRows[] = {
    {MF_POPUP, 0, "Tree"},
    {MF_STRING, 100, "Play"},
    {MF_STRING, 101, "Stop"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_POPUP, 0, "More"},
    {MF_STRING, 110, "Record"},
    {MF_STRING, 111, "Snapshot"},
    {MF_END, 0, nullptr},
    {MF_STRING, 102, "Properties"},
    {MF_END, 0, nullptr},
};
// Runs while the file's constants are initialised, before a test starts. The result is kept
// because a failure can only be asserted inside a test. It has to stay below kRows, which it
// reads.
const bool kRegistered = RegisterMenuTemplate(kMenu, kRows);

// The sub-menu's items as text: "Play,Stop,-,More>,Properties".
std::string Describe(CMenu* m)
{
    // Walks one level by position and does not enter pop-ups, so a change inside "More" leaves
    // this text as it was. Marks follow the text in a fixed order: a checked and greyed "Play"
    // would read "Play*~".
    std::string out;
    for (UINT i = 0; i < m->GetMenuItemCount(); ++i) {
        if (!out.empty())
            out += ",";
        std::string t;
        m->GetMenuString(i, t, MF_BYPOSITION);
        UINT state = m->GetMenuState(i, MF_BYPOSITION);
        // The text is replaced, not extended, so a separator reads "-" whatever GetMenuString left
        // in t.
        if (state & MF_SEPARATOR)
            t = "-";
        if (state & MF_POPUP)
            t += ">";
        if (state & MF_CHECKED)
            t += "*";
        if (state & MF_GRAYED)
            t += "~";
        out += t;
    }
    return out;
}

TEST(MenuTest, TableOfOperations)
{
    ASSERT_TRUE(kRegistered);
    struct Case {
        const char* name;
        std::function<UINT(CMenu&)> op;  // on the "Tree" sub-menu
        // Success flags, counts, ids, old states and -1 are all cast to UINT so that one column
        // can hold them.
        UINT result;
        const char* after;
    };
    // Some rows need their number worked out. The separator row expects 101 + 0 = 101. Removing
    // 110 takes "Record" out of "More", which the text cannot show, so the result 1 is its sole
    // evidence. The check row drops the first answer and expects the second to be the state set by
    // the first. The nested text row expects 8, the length of "Snapshot".
    const Case cases[] = {
        {"loaded", [](CMenu&) { return 0u; }, 0, "Play,Stop,-,More>,Properties"},
        {"count", [](CMenu& m) { return m.GetMenuItemCount(); }, 5, "Play,Stop,-,More>,Properties"},
        {"id by position; a pop-up is -1, a separator 0", [](CMenu& m) { return m.GetMenuItemID(1) + m.GetMenuItemID(2); }, 101,
         "Play,Stop,-,More>,Properties"},
        {"pop-up id", [](CMenu& m) { return m.GetMenuItemID(3); }, static_cast<UINT>(-1), "Play,Stop,-,More>,Properties"},
        {"modify by command", [](CMenu& m) { return static_cast<UINT>(m.ModifyMenu(101, MF_BYCOMMAND | MF_STRING, 105, "Halt")); }, 1,
         "Play,Halt,-,More>,Properties"},
        {"remove by command searches pop-ups", [](CMenu& m) { return static_cast<UINT>(m.RemoveMenu(110, MF_BYCOMMAND)); }, 1,
         "Play,Stop,-,More>,Properties"},
        {"delete by position shifts the later ones",
         [](CMenu& m) { return static_cast<UINT>(m.DeleteMenu(0, MF_BYPOSITION)) + m.GetMenuItemID(0); }, 102,
         "Stop,-,More>,Properties"},
        {"delete a pop-up by position", [](CMenu& m) { return static_cast<UINT>(m.DeleteMenu(3, MF_BYPOSITION)); }, 1,
         "Play,Stop,-,Properties"},
        {"remove of a missing command fails", [](CMenu& m) { return static_cast<UINT>(m.RemoveMenu(999, MF_BYCOMMAND)); }, 0,
         "Play,Stop,-,More>,Properties"},
        {"check returns the old state", [](CMenu& m) { m.CheckMenuItem(100, MF_CHECKED); return m.CheckMenuItem(100, MF_CHECKED); },
         MF_CHECKED, "Play*,Stop,-,More>,Properties"},
        {"check of a missing item is -1", [](CMenu& m) { return m.CheckMenuItem(999, MF_CHECKED); }, static_cast<UINT>(-1),
         "Play,Stop,-,More>,Properties"},
        {"grey by position", [](CMenu& m) { return m.EnableMenuItem(4, MF_BYPOSITION | MF_GRAYED); }, 0,
         "Play,Stop,-,More>,Properties~"},
        {"append", [](CMenu& m) { return static_cast<UINT>(m.AppendMenu(MF_STRING, 120, "关闭")); }, 1,
         "Play,Stop,-,More>,Properties,关闭"},
        {"text of a nested command", [](CMenu& m) { std::string t; return static_cast<UINT>(m.GetMenuString(111, t, MF_BYCOMMAND)); },
         8, "Play,Stop,-,More>,Properties"},
    };
    for (const Case& c : cases) {
        // A fresh load for each case keeps one operation's edits out of the next, so rows can be
        // added or reordered freely. The tree pointer is borrowed from menu and is used within the
        // same pass.
        CMenu menu;
        ASSERT_TRUE(menu.LoadMenu(kMenu));
        CMenu* tree = menu.GetSubMenu(0);
        ASSERT_NE(tree, nullptr);
        // The operation runs before Describe, so the text is the state it leaves. EXPECT lets the
        // remaining cases run after a mismatch, and the name tells which row failed.
        EXPECT_EQ(c.op(*tree), c.result) << c.name;
        EXPECT_EQ(Describe(tree), c.after) << c.name;
    }
    // No template is registered here under 9999, so the load has to report failure.
    CMenu none;
    EXPECT_FALSE(none.LoadMenu(9999));
}

// Receives the commands chosen in the menu. The range 100 to 199 takes in each command id of the
// template, so a wrong choice would be recorded too instead of being lost.
class CMenuOwner : public CWnd {
public:
    void OnCmd(UINT id) { m_commands.push_back(id); }
    std::vector<UINT> m_commands;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CMenuOwner, CWnd)
    ON_COMMAND_RANGE(100, 199, OnCmd)
END_MESSAGE_MAP()

TEST(MenuTest, TrackPopupPostsTheCommandOrReturnsIt)
{
    CMenuOwner owner;
    ASSERT_TRUE(owner.Create(nullptr, "owner", WS_POPUP | WS_VISIBLE, RECT{0, 0, 50, 50}, nullptr, 0));
    CMenu menu;
    ASSERT_TRUE(menu.LoadMenu(kMenu));
    CMenu* tree = menu.GetSubMenu(0);
    std::vector<ui::qt::PopupMenuCall> calls;
    // The hook captures this by reference, so assigning a new value changes what the next tracked
    // menu "chooses" without installing the hook again.
    UINT answer = 111;
    ui::qt::SetPopupMenuHook([&](const ui::qt::PopupMenuCall& c) {
        calls.push_back(c);
        return answer;
    });
    // Without TPM_RETURNCMD the return value tells success, and the chosen id travels to the owner
    // as a command.
    EXPECT_TRUE(tree->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, 300, 200, &owner));
    EXPECT_TRUE(owner.m_commands.empty());  // posted, not sent
    ASSERT_TRUE(WaitFor([&] { return !owner.m_commands.empty(); }));
    EXPECT_EQ(owner.m_commands.front(), 111u);
    answer = 100;
    // With TPM_RETURNCMD the chosen id itself comes back. The owner must not get it as well, which
    // the count of one command at the end confirms.
    EXPECT_EQ(tree->TrackPopupMenu(TPM_RETURNCMD | TPM_RIGHTALIGN | TPM_BOTTOMALIGN, 300, 200, &owner), 100);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].left, 300);
    EXPECT_EQ(calls[0].top, 200);
    EXPECT_LT(calls[1].left, 300);  // right-aligned: the menu ends at the point
    EXPECT_LT(calls[1].top, 200);
    answer = 0;
    EXPECT_FALSE(tree->TrackPopupMenu(0, 1, 1, &owner));  // dismissed
    // The hook refers to calls and answer on this stack frame, so it must be removed before the
    // test returns.
    ui::qt::SetPopupMenuHook({});
    // Gives a wrongly posted command the chance to arrive before the commands are counted.
    QApplication::processEvents();
    EXPECT_EQ(owner.m_commands.size(), 1u);
}

// Texts keep the window system's prefix rules in the shown menu: "&x" marks x as
// the mnemonic (its key chooses the item), "&&" shows one ampersand.
TEST(MenuTest, PrefixesMarkMnemonicsInTheShownMenu)
{
    CMenu menu;
    ASSERT_TRUE(menu.CreatePopupMenu());
    ASSERT_TRUE(menu.AppendMenu(MF_STRING, 120, "R&&D notes"));
    ASSERT_TRUE(menu.AppendMenu(MF_STRING, 121, "About Zelvaro(&A)..."));
    CMenu sub;
    ASSERT_TRUE(sub.CreatePopupMenu());
    ASSERT_TRUE(sub.AppendMenu(MF_STRING, 122, "&Zoom"));
    // Detach makes sub give up the handle, which then travels to the parent menu in the id
    // argument, as MF_POPUP requires.
    ASSERT_TRUE(menu.AppendMenu(MF_POPUP, reinterpret_cast<UINT_PTR>(sub.Detach()), "&View"));

    struct Shown {
        std::string text;  // as drawn (Qt's icon text also drops a trailing "...")
        QKeySequence mnemonic;
    };
    std::vector<Shown> shown;
    bool found = false;
    // Must be queued before TrackPopupMenu, which blocks until the menu closes. The lambda then
    // runs from the menu's own event loop.
    QTimer::singleShot(0, [&] {
        // The timer can fire before the pop-up is active, hence the wait. The pop-up is looked up
        // again afterwards because the wait yields just a bool.
        found = WaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, 10000);
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (popup == nullptr)
            return;
        // Copied before the key press, since choosing an item closes the menu.
        // QKeySequence::mnemonic gives Alt plus the marked letter, or an empty sequence for a text
        // without a mnemonic.
        for (QAction* a : popup->actions())
            shown.push_back({a->iconText().toStdString(), QKeySequence::mnemonic(a->text())});
        // Bounds the wait should the key not choose anything.
        QTimer::singleShot(10000, popup, &QMenu::close);
        // In an open menu the bare letter is enough, without Alt. It chooses the item marked "&A",
        // so the tracking call returns 121.
        QTest::keyClick(popup, Qt::Key_A);
    });
    EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, 10, 10, nullptr), 121);
    ASSERT_TRUE(found);
    // Fatal on a mismatch, because the checks below index the three entries.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text, "R&D notes");
    EXPECT_TRUE(shown[0].mnemonic.isEmpty());
    EXPECT_EQ(shown[1].text, "About Zelvaro(A)");
    EXPECT_EQ(shown[1].mnemonic, QKeySequence(Qt::ALT | Qt::Key_A));
    EXPECT_EQ(shown[2].text, "View");
    EXPECT_EQ(shown[2].mnemonic, QKeySequence(Qt::ALT | Qt::Key_V));
    std::string raw;
    menu.GetMenuString(121, raw, MF_BYCOMMAND);
    EXPECT_EQ(raw, "About Zelvaro(&A)...");  // the model keeps the text as given
}

}  // namespace
