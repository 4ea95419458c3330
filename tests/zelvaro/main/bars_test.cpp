// The top bar, the bottom bar and the left panel as children of a recording owner
// window, driven by clicks; the skins' pictures of their buttons.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QToolTip>
#include <QWidget>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/skin/skin.h"
#include "platform/ui/controls/button_ctrl.h"
#include "platform/ui/controls/control_factory.h"
#include "platform/ui/qt/menu.h"
#include "platform/win/message_box.h"
#include "tests/zelvaro/app/app_test_util.h"
#include "tests/zelvaro/main/recording_owner.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/camera/camera_messages.h"
#include "zelvaro/main/bottom_menu.h"
#include "zelvaro/main/left_panel.h"
#include "zelvaro/main/top_menu.h"
#include "zelvaro/res/bar_ids.h"
#include "zelvaro/res/templates.h"
#include "zelvaro/screens/blink_button.h"
#include "zelvaro/screens/screen_messages.h"

using apptest::ReadFile;
using apptest::WaitFor;
using apptest::WriteFile;
using bartest::CRecordingOwner;
using bartest::Received;

namespace {

// The position is relative to the parent widget. A missing control, or one without a widget, gives
// a null rect, so a comparison with a real place fails instead of crashing.
QRect Geometry(CWnd* w)
{
    return w && w->GetWidget() ? w->GetWidget()->geometry() : QRect();
}

// A control that is missing counts as hidden, so a false result does not tell the two cases apart.
bool Visible(CDialog& bar, int id)
{
    CWnd* w = bar.GetDlgItem(id);
    return w && w->IsWindowVisible();
}

// Clicks the middle of the control through Qt's mouse events, then runs the event loop once so
// that some tests can read the owner's list right after it. A missing or hidden control is a fatal
// failure, but that leaves this helper only and the calling test goes on.
void Click(CDialog& bar, int id)
{
    CWnd* w = bar.GetDlgItem(id);
    ASSERT_NE(w, nullptr) << id;
    ASSERT_TRUE(w->IsWindowVisible()) << id;
    QWidget* widget = w->GetWidget();
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    QApplication::processEvents();
}

// Each test makes its bars with owner_ as the parent and reads what they send from
// owner_->m_received. The bars are local to the test body, so they are gone before TearDown drops
// the owner.
class Bars : public apptest::ProgramHome {
protected:
    // The templates are registered and a skin is loaded before a test creates its bar by template
    // id. If the skin file does not load, gtest skips the test body but still runs TearDown, where
    // owner_ is then null and resetting it does nothing.
    void SetUp() override
    {
        ProgramHome::SetUp();
        ui::InstallResources();
        RegisterViewerTemplates();
        app_.LoadConfig();
        app_.m_strExeDir = app_.GetExeDir();
        InitSkin(nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(LoadSkinFile((dir_ + "skin/skin_blue.smf").c_str()));
        owner_ = std::make_unique<CRecordingOwner>();
    }
    // The window goes before the skin. Both hooks are cleared because the tests' lambdas capture
    // local variables by reference, which no longer exist here; a later message box or menu would
    // otherwise call into them.
    void TearDown() override
    {
        owner_.reset();
        ExitSkin();
        SetMessageBoxHook({});
        ui::qt::SetPopupMenuHook({});
        ProgramHome::TearDown();
    }
    // Runs the GUI loop until the owner holds n messages.
    bool Got(size_t n)
    {
        // The count covers everything since the list was last cleared, so a test that wants one
        // click's message clears the list first. More than n messages also pass.
        return WaitFor([&] { return owner_->m_received.size() >= n; });
    }
    CZelvaroApp app_;
    std::unique_ptr<CRecordingOwner> owner_;
};

TEST_F(Bars, TopBarInLanModeHasNoAlarmRecordsAndNoAlarmButton)
{
    // The mode is set before Create. With 0 the alarm records button is disabled below; the next
    // test sets 1 and finds it enabled.
    app_.m_nLoginMode = 0;
    CDlgTopMenu top(owner_.get());
    ASSERT_TRUE(top.Create(IDD_DLG_TOP_MENU, owner_.get()));
    top.MoveWindow(0, 0, 1000, 50);
    top.ShowWindow(SW_SHOW);
    EXPECT_FALSE(top.GetDlgItem(IDC_BTN_ALARM_FILE)->IsWindowEnabled());
    // The view buttons post their views.
    const std::pair<int, UINT> views[] = {
        {IDC_BTN_RECORD_FILE, WM_SHOW_RECORD_VIEW},
        {IDC_BTN_SDCARD_FILE, WM_SHOW_SDCARD_VIEW},
        {IDC_BTN_SYSTEM_CONFIG, WM_SHOW_CONFIG_VIEW},
    };
    // The list is emptied for each button, so element 0 is this click's message and not one left
    // from the button before.
    for (const auto& [id, message] : views) {
        owner_->m_received.clear();
        Click(top, id);
        ASSERT_TRUE(Got(1)) << id;
        EXPECT_EQ(owner_->m_received[0], (Received{message, 0, 0}));
    }
    // The buttons' places on a 1000-wide bar.
    const std::pair<int, QRect> places[] = {
        {IDC_BTN_ALARM_FILE, {10, 0, 60, 50}},   {IDC_BTN_RECORD_FILE, {75, 0, 60, 50}},
        {IDC_BTN_SDCARD_FILE, {140, 0, 60, 50}}, {IDC_BTN_SYSTEM_CONFIG, {205, 0, 60, 50}},
        {IDC_BTN_VIEW, {270, 0, 60, 50}},        {IDC_BTN_GOTO_PLATFORM, {883, 0, 112, 50}},
    };
    // The left group steps by 65, a 60-wide button and a gap of 5: 10, 75, 140, 205, 270. The
    // platform button keeps to the right end: 883 + 112 = 995, which is 5 short of the bar's 1000.
    for (const auto& [id, rect] : places)
        EXPECT_EQ(Geometry(top.GetDlgItem(id)), rect) << id;
    // The blinking button is not part of the template's controls: without a WM_NEW_ALARMS there is
    // neither a pointer nor a control with its id.
    EXPECT_EQ(top.m_pBlinkBtn, nullptr);
    EXPECT_EQ(top.GetDlgItem(IDC_BTN_NEW_ALARM), nullptr);
    top.DestroyWindow();
}

TEST_F(Bars, FirstNewAlarmShowsTheButtonWhoseClickOpensTheAlarmView)
{
    app_.m_nLoginMode = 1;
    CDlgTopMenu top(owner_.get());
    ASSERT_TRUE(top.Create(IDD_DLG_TOP_MENU, owner_.get()));
    top.MoveWindow(0, 0, 1000, 60);
    top.ShowWindow(SW_SHOW);
    EXPECT_TRUE(top.GetDlgItem(IDC_BTN_ALARM_FILE)->IsWindowEnabled());
    Click(top, IDC_BTN_ALARM_FILE);
    ASSERT_TRUE(Got(1));
    EXPECT_EQ(owner_->m_received[0], (Received{WM_SHOW_ALARM_VIEW, 0, 0}));

    owner_->SendMessage(WM_NULL);
    // SendMessage returns after the bar has handled the message, so the button can be checked at
    // once without running the event loop.
    EXPECT_EQ(top.SendMessage(WM_NEW_ALARMS), 0);
    ASSERT_NE(top.m_pBlinkBtn, nullptr);
    CBlinkButton* first = top.m_pBlinkBtn;
    EXPECT_EQ(top.GetDlgItem(IDC_BTN_NEW_ALARM), first);
    EXPECT_TRUE(first->IsWindowVisible());
    // The button is placed from the right edge: x is 1000 - 277 = 723 here and 1200 - 277 = 923
    // once the bar is widened below.
    EXPECT_EQ(Geometry(first), QRect(1000 - 277, 5, 60, 50));
    // A second alarm keeps the one button; a wider bar moves it.
    EXPECT_EQ(top.SendMessage(WM_NEW_ALARMS), 0);
    EXPECT_EQ(top.m_pBlinkBtn, first);
    top.MoveWindow(0, 0, 1200, 60);
    EXPECT_EQ(Geometry(first), QRect(1200 - 277, 5, 60, 50));

    owner_->m_received.clear();
    // The point (30, 25) is the middle of the 60 x 50 button.
    QTest::mouseClick(first->GetWidget(), Qt::LeftButton, {}, QPoint(30, 25));
    ASSERT_TRUE(Got(1));
    EXPECT_EQ(owner_->m_received[0], (Received{WM_SHOW_ALARM_VIEW, 0, 0}));
    top.DestroyWindow();
    // Destroying the bar clears the pointer. The local copy in first keeps its old value and must
    // not be used from here on.
    EXPECT_EQ(top.m_pBlinkBtn, nullptr);
}

TEST_F(Bars, ViewMenuTogglesThePanelsAndItsChecksFollow)
{
    // The file translates 32773 only. The text of the other menu item, 32774, is therefore
    // compared with what GetText returns.
    WriteFile(dir_ + "chs.ini", "[LANG_TRANSLATE]\n32773=Left side\n");
    app_.m_bLangAuto = 0;
    CDlgTopMenu top(owner_.get());
    ASSERT_TRUE(top.Create(IDD_DLG_TOP_MENU, owner_.get()));
    top.MoveWindow(0, 0, 1000, 50);
    top.ShowWindow(SW_SHOW);
    // Screen coordinates of the button; the menu is expected to open at its left edge, directly
    // below it.
    RECT view{};
    top.GetDlgItem(IDC_BTN_VIEW)->GetWindowRect(&view);

    struct Seen {
        UINT left, bottom;
        std::string leftText, bottomText;
        int x, y;
    };
    std::vector<Seen> seen;
    UINT choice = ID_VIEW_LEFT_PANEL;
    // The hook stands in for the popup menu: it notes texts, check marks and position, then
    // returns the command as if the user had picked it. It runs before the choice takes effect, so
    // each record shows the state left by the earlier choices. It captures choice by reference,
    // which lets the loop change the answer between clicks.
    ui::qt::SetPopupMenuHook([&](const ui::qt::PopupMenuCall& call) {
        CMenu* m = CMenu::FromHandle(call.menu);
        Seen s{m->GetMenuState(ID_VIEW_LEFT_PANEL, MF_BYCOMMAND) & MF_CHECKED,
               m->GetMenuState(ID_VIEW_BOTTOM_PANEL, MF_BYCOMMAND) & MF_CHECKED, "", "", call.x, call.y};
        m->GetMenuString(ID_VIEW_LEFT_PANEL, s.leftText, MF_BYCOMMAND);
        m->GetMenuString(ID_VIEW_BOTTOM_PANEL, s.bottomText, MF_BYCOMMAND);
        seen.push_back(s);
        return choice;
    });
    // Left panel twice, then the bottom panel once.
    for (UINT c : {ID_VIEW_LEFT_PANEL, ID_VIEW_LEFT_PANEL, ID_VIEW_BOTTOM_PANEL, 0u}) {
        // The last choice, 0, is a menu closed without a pick. It posts nothing and is there to
        // record the check marks after the third choice.
        choice = c;
        Click(top, IDC_BTN_VIEW);
    }
    ASSERT_TRUE(Got(3));
    ASSERT_EQ(seen.size(), 4u);
    // Traced by click: both panels on at first; left off after the first choice; left on again
    // after the second; bottom off after the third.
    const UINT checks[][2] = {{MF_CHECKED, MF_CHECKED}, {0, MF_CHECKED}, {MF_CHECKED, MF_CHECKED}, {MF_CHECKED, 0}};
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].left, checks[i][0]);
        EXPECT_EQ(seen[i].bottom, checks[i][1]);
        EXPECT_EQ(seen[i].leftText, "Left side");  // the language file's
        EXPECT_EQ(seen[i].bottomText, app_.GetText(32774));
        EXPECT_EQ(seen[i].x, view.left);
        EXPECT_EQ(seen[i].y, view.bottom);
    }
    // The first parameter is the panel's new state, 0 for off and 1 for on. Comparing the whole
    // list also shows that the fourth click added no message.
    const std::vector<Received> want = {
        {WM_TOGGLE_LEFT_PANEL, 0, 0}, {WM_TOGGLE_LEFT_PANEL, 1, 0}, {WM_TOGGLE_BOTTOM_PANEL, 0, 0}};
    EXPECT_EQ(owner_->m_received, want);
    EXPECT_TRUE(top.m_bLeftPanelOn);
    EXPECT_FALSE(top.m_bBottomPanelOn);
    top.DestroyWindow();
}

TEST_F(Bars, AccountServerLinkOpensOnlyWebAddresses)
{
    // The opener: a recording script first on PATH; a broken one (not executable)
    // alone on PATH.
    const std::string good = dir_ + "opener/", broken = dir_ + "broken/";
    std::filesystem::create_directories(good);
    std::filesystem::create_directories(broken);
    const std::string log = dir_ + "opened.txt";
    // The script logs its argument count before the first argument, so an address passed on in
    // pieces would not give a line starting with "1:".
    WriteFile(good + "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#:$1\" >> '" + log + "'\n");
    chmod((good + "xdg-open").c_str(), 0755);
    WriteFile(broken + "xdg-open", "#!/bin/sh\nexit 0\n");
    // Without the execute bit the file is found on PATH but cannot be started, which makes the
    // opener itself fail for a valid address.
    chmod((broken + "xdg-open").c_str(), 0644);
    // PATH is changed for the whole process, so the old value is kept for restoring after the
    // cases, with a plain default if it was unset.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";

    std::vector<MessageBoxCall> boxes;
    // The hook answers each message box with OK, so a refused address does not leave the click
    // waiting for a user.
    SetMessageBoxHook([&](const MessageBoxCall& c) {
        boxes.push_back(c);
        return IDOK;
    });
    CDlgTopMenu top(owner_.get());
    ASSERT_TRUE(top.Create(IDD_DLG_TOP_MENU, owner_.get()));
    top.MoveWindow(0, 0, 1000, 50);
    top.ShowWindow(SW_SHOW);
    struct Case {
        const char* setting;
        const std::string* opener;
        bool refused;
    } cases[] = {
        {"localhost", &good, false},
        {"file:///etc/passwd", &good, true},
        {"javascript:alert(1)", &good, true},
        {"http://a b", &good, true},
        {"ftp://127.0.0.6", &good, true},
        {"localhost", &broken, true},
        {"HTTPS://127.0.0.6:8443/plsvr", &good, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        // The broken directory stands alone on PATH so that no installed xdg-open is found
        // instead. The good one comes first, with the old PATH behind it.
        setenv("PATH", (*c.opener == broken ? broken : good + ":" + path).c_str(), 1);
        // The bar was created before the loop, so the link has to read the setting at the time of
        // the click.
        std::snprintf(app_.m_szServerIP, sizeof app_.m_szServerIP, "%s", c.setting);
        boxes.clear();
        Click(top, IDC_BTN_GOTO_PLATFORM);
        if (c.refused) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, kLinkFailedText);
        } else {
            EXPECT_TRUE(boxes.empty());
        }
    }
    setenv("PATH", path.c_str(), 1);
    // Each opened address came as the opener's one argument.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).size() >= std::string("1:http://localhost\n1:HTTPS://127.0.0.6:8443/plsvr\n").size(); }));
    const std::string opened = ReadFile(log);
    // The two addresses are looked for separately, because the scripts run as processes of their
    // own and this check does not depend on which one wrote first.
    EXPECT_NE(opened.find("1:http://localhost\n"), std::string::npos) << opened;
    EXPECT_NE(opened.find("1:HTTPS://127.0.0.6:8443/plsvr\n"), std::string::npos) << opened;
    // The lines are 19 and 31 bytes long. A log of exactly 50 bytes that holds both has no room
    // for a refused address.
    EXPECT_EQ(opened.size(), std::string("1:http://localhost\n1:HTTPS://127.0.0.6:8443/plsvr\n").size()) << opened;
    EXPECT_TRUE(owner_->m_received.empty());
    top.DestroyWindow();
}

TEST_F(Bars, BottomBarSwitchesLayoutAndPosts)
{
    // While the map is empty the owner answers with the count asked for; an entry such as 4 -> 6
    // makes it answer that 6 panes are in effect instead.
    std::map<int, int> layoutAnswer;  // asked count -> count in effect
    owner_->m_answer = [&](UINT message, WPARAM w, LPARAM) -> LRESULT {
        if (message == WM_BOTTOM_LAYOUT)
            return layoutAnswer.count(static_cast<int>(w)) ? layoutAnswer[static_cast<int>(w)] : static_cast<LRESULT>(w);
        return 0;
    };
    CDlgBottonMenu bottom(owner_.get());
    ASSERT_TRUE(bottom.Create(IDD_DLG_BOTTOM_MENU, owner_.get()));
    bottom.MoveWindow(0, 0, 1000, 60);
    bottom.ShowWindow(SW_SHOW);

    for (int id : {IDC_BTN_LISTEN, IDC_BTN_SPEAK, IDC_BTN_ROLLPLAY})
        EXPECT_TRUE(Visible(bottom, id)) << id;
    for (int id : {IDC_BTN_LISTEN_OFF, IDC_BTN_SPEAK_OFF, IDC_BTN_ROLLPLAY_OFF})
        EXPECT_FALSE(Visible(bottom, id)) << id;

    // Every button 45 x 45 at y 7; the layout buttons between x 635 and 995.
    for (CWnd* child : bottom.GetChildren()) {
        // The loop covers the hidden off buttons too, as the children are taken whether they are
        // shown or not.
        const QRect g = Geometry(child);
        EXPECT_EQ(g.y(), 7) << child->GetDlgCtrlID();
        EXPECT_EQ(g.size(), QSize(45, 45)) << child->GetDlgCtrlID();
    }
    for (int id = IDC_RADIO_LAYOUT_1; id <= IDC_RADIO_LAYOUT_36; ++id) {
        const QRect g = Geometry(bottom.GetDlgItem(id));
        EXPECT_GE(g.left(), 635) << id;
        // The edge is computed as left plus width because QRect::right() is one less than that.
        EXPECT_LE(g.left() + g.width(), 995) << id;
    }
    // The on and off buttons share one place, so switching looks like one button changing its
    // picture.
    EXPECT_EQ(Geometry(bottom.GetDlgItem(IDC_BTN_LISTEN)), Geometry(bottom.GetDlgItem(IDC_BTN_LISTEN_OFF)));
    EXPECT_EQ(Geometry(bottom.GetDlgItem(IDC_BTN_ROLLPLAY)).x(), 580);
    EXPECT_EQ(Geometry(bottom.GetDlgItem(IDC_BTN_FULLSCREEN)).x(), 490);

    // Listen and speak: each click's message, and never both shown as on.
    struct Step {
        int click;
        Received posted;
        bool listenOn, speakOn;
    } steps[] = {
        {IDC_BTN_LISTEN, {WM_BOTTOM_LISTEN, 1, 0}, true, false},
        {IDC_BTN_SPEAK, {WM_BOTTOM_SPEAK, 1, 0}, false, true},
        {IDC_BTN_LISTEN, {WM_BOTTOM_LISTEN, 1, 0}, true, false},
        {IDC_BTN_LISTEN_OFF, {WM_BOTTOM_LISTEN, 0, 0}, false, false},
        {IDC_BTN_SPEAK, {WM_BOTTOM_SPEAK, 1, 0}, false, true},
        {IDC_BTN_SPEAK_OFF, {WM_BOTTOM_SPEAK, 0, 0}, false, false},
        {IDC_BTN_PLAY_ALL, {WM_BOTTOM_PLAYALL, 0, 0}, false, false},
        {IDC_BTN_STOP_ALL, {WM_BOTTOM_STOPALL, 0, 0}, false, false},
        {IDC_BTN_RECORD_ALL, {WM_BOTTOM_RECORDALL, 0, 0}, false, false},
        {IDC_BTN_STOP_RECORD_ALL, {WM_BOTTOM_STOPRECORDALL, 0, 0}, false, false},
        {IDC_BTN_FULLSCREEN, {WM_BOTTOM_FULLSCREEN, 0, 0}, false, false},
        {IDC_BTN_FULLSCREEN_ALL, {WM_BOTTOM_FULLSCREEN_ALL, 0, 0}, false, false},
    };
    // The rows build on each other and their order matters. Row two clicks speak while listen is
    // on, which must bring the plain listen button back; row three can click that button only
    // because of this.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.click);
        owner_->m_received.clear();
        Click(bottom, s.click);
        ASSERT_TRUE(Got(1));
        EXPECT_EQ(owner_->m_received[0], s.posted);
        EXPECT_EQ(Visible(bottom, IDC_BTN_LISTEN_OFF), s.listenOn);
        EXPECT_EQ(Visible(bottom, IDC_BTN_LISTEN), !s.listenOn);
        EXPECT_EQ(Visible(bottom, IDC_BTN_SPEAK_OFF), s.speakOn);
        EXPECT_EQ(Visible(bottom, IDC_BTN_SPEAK), !s.speakOn);
    }

    // Roll play: sent on and off; the main window's state shows too.
    owner_->m_received.clear();
    Click(bottom, IDC_BTN_ROLLPLAY);
    EXPECT_TRUE(Visible(bottom, IDC_BTN_ROLLPLAY_OFF));
    Click(bottom, IDC_BTN_ROLLPLAY_OFF);
    EXPECT_TRUE(Visible(bottom, IDC_BTN_ROLLPLAY));
    // The two clicks were not waited for: Click runs the event loop itself, and the whole list
    // must hold exactly the on and the off message in that order.
    EXPECT_EQ(owner_->m_received, (std::vector<Received>{{WM_BOTTOM_ROLLPLAY, 1, 0}, {WM_BOTTOM_ROLLPLAY, 0, 0}}));
    // The message the bar sends to its owner is also accepted by the bar itself, where the first
    // parameter says which of the two buttons to show.
    EXPECT_EQ(bottom.SendMessage(WM_BOTTOM_ROLLPLAY, 1), 0);  // started by auto play
    EXPECT_TRUE(Visible(bottom, IDC_BTN_ROLLPLAY_OFF));
    EXPECT_FALSE(Visible(bottom, IDC_BTN_ROLLPLAY));
    bottom.SendMessage(WM_BOTTOM_ROLLPLAY, 0);
    EXPECT_TRUE(Visible(bottom, IDC_BTN_ROLLPLAY));
    EXPECT_FALSE(Visible(bottom, IDC_BTN_ROLLPLAY_OFF));

    // Layout buttons: the count in effect stays marked.
    layoutAnswer = {{4, 6}, {36, 16}};
    // The order must match the button ids: entry i belongs to IDC_RADIO_LAYOUT_1 + i.
    const int counts[] = {1, 4, 6, 8, 9, 16, 28, 36};
    // All checked buttons are collected, so a mark left on the previous button fails the
    // comparison as well as a wrong one.
    auto marked = [&] {
        std::vector<int> on;
        for (int i = 0; i < 8; ++i)
            if (static_cast<CButton*>(bottom.GetDlgItem(IDC_RADIO_LAYOUT_1 + i))->GetCheck() == BST_CHECKED)
                on.push_back(counts[i]);
        return on;
    };
    struct Press {
        int count;
        std::vector<int> marked;
    } presses[] = {{9, {9}}, {4, {6}}, {36, {16}}, {1, {1}}};
    // For a press on 4 the message carries 4, the owner answers 6, and the button for 6 must end
    // up marked although it was not the one clicked. In the same way 36 ends with 16 marked.
    for (const Press& p : presses) {
        SCOPED_TRACE(p.count);
        owner_->m_received.clear();
        // The count must be one of those in the table; an unknown one would give index 8, past the
        // last layout button.
        int index = static_cast<int>(std::find(std::begin(counts), std::end(counts), p.count) - std::begin(counts));
        Click(bottom, IDC_RADIO_LAYOUT_1 + index);
        EXPECT_EQ(owner_->m_received, (std::vector<Received>{{WM_BOTTOM_LAYOUT, static_cast<WPARAM>(p.count), 0}}));
        EXPECT_EQ(marked(), p.marked);
    }
    bottom.MarkLayoutButton(28);
    EXPECT_EQ(marked(), std::vector<int>{28});
    // No button stands for 5, so the mark is removed from 28 and none is set.
    bottom.MarkLayoutButton(5);
    EXPECT_TRUE(marked().empty());
    bottom.DestroyWindow();
}

// The device-list panel's stand-in: made by the factory, keeps what reaches it.
class CStandInPanel : public CWnd {
public:
    // The flag belongs to the test and is written in the destructor, so it must outlive the panel.
    explicit CStandInPanel(bool* deleted) : m_deleted(deleted) {}
    ~CStandInPanel() override { *m_deleted = true; }
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // Keeps messages from WM_USER up to, but not including, the registered range at 0xC000.
        // System messages such as sizing and painting stay out of the list, and all messages still
        // go on to the base class.
        if (message >= 0x0400 && message < 0xC000)
            m_received.push_back({message, wParam, lParam});
        return CWnd::DefWindowProc(message, wParam, lParam);
    }
    bool* m_deleted;
    std::vector<Received> m_received;
};

TEST_F(Bars, LeftPanelTabsLayOutTheirPanels)
{
    bool deleted = false;
    CStandInPanel* made = nullptr;
    // Called while the left panel is being created, with that panel as the parent. The raw pointer
    // is handed over: the test does not delete it, and the checks at the end expect destroying the
    // panel to do so.
    CDlgLeftPanel::SetDevListFactory([&](CWnd* parent) -> CWnd* {
        auto* p = new CStandInPanel(&deleted);
        p->Create(nullptr, "devlist", WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), parent, 0);
        made = p;
        return p;
    });
    auto panel = std::make_unique<CDlgLeftPanel>(owner_.get());
    ASSERT_TRUE(panel->Create(IDD_DLG_LEFT_PANEL, owner_.get()));
    // The factory is static and its lambda refers to this test's local variables, so it is taken
    // out as soon as it has been used.
    CDlgLeftPanel::SetDevListFactory({});
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(panel->m_pDevListDlg, made);
    EXPECT_EQ(made->GetParent(), panel.get());
    panel->MoveWindow(0, 0, 200, 800);
    panel->ShowWindow(SW_SHOW);

    struct Row {
        int tab;  // the header clicked
        QRect dev, ptzTab, ptz, imageTab, image;  // a null rect: hidden
    } rows[] = {
        {IDC_TAB_PTZ, {0, 30, 200, 510}, {0, 540, 200, 30}, {0, 570, 200, 200}, {0, 770, 200, 30}, {}},
        {IDC_TAB_VIDEO_PARAM, {0, 30, 200, 510}, {0, 540, 200, 30}, {}, {0, 570, 200, 30}, {0, 600, 200, 200}},
        {IDC_TAB_DEV_LIST, {0, 30, 200, 710}, {0, 740, 200, 30}, {}, {0, 770, 200, 30}, {}},
    };
    EXPECT_EQ(panel->m_nCurTab, 0);
    // Three headers of 30 take 90 of the 800. An open lower panel takes 200 and leaves 800 - 90 -
    // 200 = 510 for the device list; with no lower panel open the list gets 800 - 90 = 710. Row
    // one adds up as 30 + 510 = 540, then 570, 770 and 800.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tab);
        Click(*panel, r.tab);
        // The tab number is the header's distance from IDC_TAB_DEV_LIST, so the header ids must
        // stay in tab order.
        EXPECT_EQ(panel->m_nCurTab, r.tab - IDC_TAB_DEV_LIST);
        EXPECT_EQ(Geometry(panel->GetDlgItem(IDC_TAB_DEV_LIST)), QRect(0, 0, 200, 30));
        EXPECT_EQ(Geometry(panel->m_pDevListDlg), r.dev);
        EXPECT_TRUE(panel->m_pDevListDlg->IsWindowVisible());
        EXPECT_EQ(Geometry(panel->GetDlgItem(IDC_TAB_PTZ)), r.ptzTab);
        EXPECT_EQ(Geometry(panel->GetDlgItem(IDC_TAB_VIDEO_PARAM)), r.imageTab);
        EXPECT_EQ(panel->m_pPtzPanel->IsWindowVisible(), !r.ptz.isNull());
        if (!r.ptz.isNull()) {
            EXPECT_EQ(Geometry(panel->m_pPtzPanel), r.ptz);
        }
        EXPECT_EQ(panel->m_pVideoParamDlg->IsWindowVisible(), !r.image.isNull());
        if (!r.image.isNull()) {
            EXPECT_EQ(Geometry(panel->m_pVideoParamDlg), r.image);
        }
    }
    // A size change keeps the tab.
    Click(*panel, IDC_TAB_PTZ);
    panel->MoveWindow(0, 0, 220, 700);
    // With a height of 700 the list shrinks to 700 - 90 - 200 = 410, so the PTZ header is at 440
    // and its panel at 470, still 200 high.
    EXPECT_EQ(Geometry(panel->m_pPtzPanel), QRect(0, 470, 220, 200));

    // A channel selection goes on unchanged; the panel paints no background.
    EXPECT_EQ(panel->SendMessage(WM_CHANNEL_SELECTED, 0x1234, 2), 0);
    ASSERT_TRUE(WaitFor([&] { return !made->m_received.empty(); }));
    // Being element 0 also means that the tab clicks and the size change before it sent the panel
    // no message in the recorded range.
    EXPECT_EQ(made->m_received[0], (Received{WM_CHANNEL_SELECTED, 0x1234, 2}));
    // TRUE tells the caller that the background has been dealt with, so no default erasing
    // follows.
    EXPECT_EQ(panel->SendMessage(WM_ERASEBKGND, 0, 0), TRUE);

    // The handle is taken now because made points to a deleted object after DestroyWindow; from
    // then on only the handle and the flag can be examined.
    const HWND devList = made->GetSafeHwnd();
    panel->DestroyWindow();
    EXPECT_FALSE(IsWindow(devList));
    EXPECT_TRUE(deleted);
    EXPECT_EQ(panel->m_pDevListDlg, nullptr);
    EXPECT_EQ(panel->m_pPtzPanel, nullptr);
}

// A button's tooltip is the language text of its id (the language file's first).
TEST_F(Bars, TooltipsAreTheTextsOfTheButtonIds)
{
    WriteFile(dir_ + "chs.ini", "[LANG_TRANSLATE]\n1011=Play every pane\n");
    app_.m_bLangAuto = 0;
    CDlgTopMenu top(owner_.get());
    ASSERT_TRUE(top.Create(IDD_DLG_TOP_MENU, owner_.get()));
    top.MoveWindow(0, 0, 1000, 50);
    CDlgBottonMenu bottom(owner_.get());
    ASSERT_TRUE(bottom.Create(IDD_DLG_BOTTOM_MENU, owner_.get()));
    bottom.MoveWindow(0, 60, 1000, 60);
    top.ShowWindow(SW_SHOW);
    bottom.ShowWindow(SW_SHOW);
    // Sends the tooltip event directly instead of hovering and waiting. The text is read while the
    // tip is up, and the tip is then hidden so that the next button cannot be credited with it.
    auto tip = [](CDialog& bar, int id) {
        QWidget* w = bar.GetDlgItem(id)->GetWidget();
        const QPoint local = w->rect().center();
        QHelpEvent help(QEvent::ToolTip, local, w->mapToGlobal(local));
        QApplication::sendEvent(w, &help);
        const std::string text = QToolTip::text().toStdString();
        QToolTip::hideText();
        return text;
    };
    EXPECT_EQ(tip(bottom, IDC_BTN_PLAY_ALL), "Play every pane");
    for (int id : {1000, 1004, 5039})
        EXPECT_EQ(tip(top, id), app_.GetText(id)) << id;
    for (int id : {1015, 1019, 1020, 1027})
        EXPECT_EQ(tip(bottom, id), app_.GetText(id)) << id;
    // An empty text would also match a button that shows no tip, so this makes sure the comparison
    // for 1027 had something to compare.
    EXPECT_FALSE(app_.GetText(1027).empty());
    top.DestroyWindow();
    bottom.DestroyWindow();
}

// Each skinned bar button shows a picture of its own; switch pairs differ.
TEST_F(Bars, EverySkinGivesEachBarButtonItsOwnPicture)
{
    for (const char* skin : {"skin_blue.smf", "skin_black.smf"}) {
        SCOPED_TRACE(skin);
        // The skin is loaded before the bars are made, and both bars are made anew for each skin.
        ASSERT_TRUE(LoadSkinFile((dir_ + "skin/" + skin).c_str()));
        CDlgTopMenu top(owner_.get());
        ASSERT_TRUE(top.Create(IDD_DLG_TOP_MENU, owner_.get()));
        top.MoveWindow(0, 0, 1000, 50);
        CDlgBottonMenu bottom(owner_.get());
        ASSERT_TRUE(bottom.Create(IDD_DLG_BOTTOM_MENU, owner_.get()));
        bottom.MoveWindow(0, 60, 1000, 60);
        top.ShowWindow(SW_SHOW);
        bottom.ShowWindow(SW_SHOW);
        // The map starts empty for each skin, so pictures are compared within one skin and not
        // between the two.
        std::map<std::string, QImage> shots;
        // The button is shown first because the off halves of the switch pairs start hidden.
        // Converting to one format without alpha makes the later comparison depend on the colours
        // alone.
        auto shoot = [&](CDialog& bar, int id, const std::string& name) {
            CWnd* w = bar.GetDlgItem(id);
            ASSERT_NE(w, nullptr);
            w->ShowWindow(SW_SHOW);
            QApplication::processEvents();
            shots[name] = w->GetWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        };
        for (int id : {1000, 1001, 1002, 1003, 1004, 5039})
            shoot(top, id, std::to_string(id));
        for (int id : {1011, 1012, 1013, 1014, 1015, 5077, 1016, 5078, 1017, 1018, 1019, 5079})
            shoot(bottom, id, std::to_string(id));
        // Each layout button is taken twice, unmarked and marked, under two names. The check state
        // is set both times, so it does not matter which one the bar marks at the start.
        for (int id = IDC_RADIO_LAYOUT_1; id <= IDC_RADIO_LAYOUT_36; ++id) {
            auto* radio = static_cast<CButton*>(bottom.GetDlgItem(id));
            radio->SetCheck(BST_UNCHECKED);
            shoot(bottom, id, std::to_string(id));
            radio->SetCheck(BST_CHECKED);
            shoot(bottom, id, std::to_string(id) + " on");
        }
        for (const auto& [name, image] : shots) {
            ASSERT_FALSE(image.isNull()) << name;
            std::set<QRgb> colours;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    colours.insert(image.pixel(x, y));
            // A picture of a single colour counts as blank, which is what a button without its
            // skin image could look like.
            EXPECT_GT(colours.size(), 1u) << name << " is blank";
        }
        // Starting b after a compares each pair once and no picture with itself. Six top buttons,
        // twelve bottom ones and eight layout buttons in two states make 34 pictures, or 34 * 33 /
        // 2 = 561 pairs.
        for (auto a = shots.begin(); a != shots.end(); ++a)
            for (auto b = std::next(a); b != shots.end(); ++b)
                EXPECT_NE(a->second, b->second) << a->first << " looks like " << b->first;
        top.DestroyWindow();
        bottom.DestroyWindow();
    }
}

} // namespace
