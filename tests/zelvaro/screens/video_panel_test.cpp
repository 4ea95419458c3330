// The panes' camera half, with a camera whose stream state the test sets (the
// stream operations are the camera streams' business): PTZ by press and relay,
// the context menus by state, their commands to the main window, the flow window.
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls/control_factory.h"
#include "platform/ui/qt/menu.h"
#include "platform/ui/qt/ui.h"
#include "platform/ui/qt/win_app.h"
#include "tests/platform/ui/qt/gui_test_util.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/camera/camera.h"
#include "zelvaro/res/templates.h"
#include "zelvaro/screens/video_screen.h"

namespace {

// A camera without a stream. The pane asks it for its recording state, stream and play id, and the
// tests set the first two through plain fields before a press; PTZ commands end up in m_ptz in the
// order they arrive.
class CStateCamera : public CCamera {
public:
    int IsRecording(int) override { return m_recording; }
    int GetPlayStream(int) override { return m_stream; }
    // A fixed id, recognisable where it turns up again: in the pane's m_nPlayId after an attach
    // and in the flow window's.
    int GetPlayId(int) override { return 7; }
    int PtzControl(int direction) override
    {
        m_ptz.push_back(direction);
        return 1;
    }
    // The type decides which menu a pane offers: with 0xA1008 and channel -1, MenusByState expects
    // none.
    void SetType(std::uint32_t t) { m_nType = t; }
    int m_recording = 0;
    int m_stream = 1;
    std::vector<int> m_ptz;
};

struct Posted {
    UINT message;
    WPARAM w;
    LPARAM l;
};

// Main window that notes the commands panes send it and still hands every message to CWnd, so that
// it goes on behaving as a window.
class CMain : public CWnd {
public:
    BOOL OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) override
    {
        // Keeps a range of message numbers that includes WM_DEV_STOP. Without the limit, ordinary
        // window messages would land in the list too, and main.m_posted[0] would not be the
        // command.
        if (message >= 0x0413 && message <= 0x0422)
            m_posted.push_back({message, w, l});
        return CWnd::OnWndMsg(message, w, l, result);
    }
    std::vector<Posted> m_posted;
};

// Fixture with a grid of one screen whose pane has the state camera attached. The menu hook notes
// the entries of a menu in shown and replies with answer, so a test sets answer, presses the right
// button and then looks at the camera, the main window or the pane.
class Pane : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::InstallResources();
        RegisterViewerTemplates();
        ASSERT_TRUE(main.Create(nullptr, "main", WS_POPUP | WS_VISIBLE, CRect(0, 0, 900, 700), nullptr, 0));
        app.m_pMainWnd = &main;
        ASSERT_TRUE(grid.Create(IDD_DLG_VIDEO_SCREEN, &main));
        // A border of one pixel on each side leaves the single pane 400 by 300, the size the press
        // positions below are chosen for.
        grid.MoveWindow(0, 0, 402, 302);
        grid.ShowWindow(SW_SHOW);
        grid.SetLayout(1);
        pane = grid.m_pScreens[0];
        // An attach carries the channel in the first parameter and the camera in the second. It
        // stands in for a real play and makes the pane used.
        pane->SendMessage(WM_VIDEO_ATTACH, 0, reinterpret_cast<LPARAM>(&camera));
        ui::qt::SetPopupMenuHook([this](const ui::qt::PopupMenuCall& c) {
            // The menu is turned into text inside the hook, while its handle is valid.
            shown.push_back(Items(CMenu::FromHandle(c.menu)));
            return answer;
        });
    }
    void TearDown() override
    {
        ui::qt::SetPopupMenuHook({});
        // The windows go while the camera and app, both members of the fixture, still exist.
        grid.DestroyWindow();
        main.DestroyWindow();
        app.m_pMainWnd = nullptr;
    }
    // Writes a menu as one line: entries joined by bars, a submenu in parentheses after its own
    // entry by recursion. RECORD with the single entry MAIN STREAM becomes "RECORD(MAIN STREAM)".
    static std::string Items(CMenu* m)
    {
        std::string out;
        for (UINT i = 0; i < m->GetMenuItemCount(); ++i) {
            std::string t;
            m->GetMenuString(i, t, MF_BYPOSITION);
            if (CMenu* sub = m->GetSubMenu(static_cast<int>(i)))
                t += "(" + Items(sub) + ")";
            out += (out.empty() ? "" : "|") + t;
        }
        return out;
    }
    void Press(Qt::MouseButton b, int x, int y)
    {
        QTest::mousePress(pane->GetWidget(), b, {}, QPoint(x, y));
        QTest::mouseRelease(pane->GetWidget(), b, {}, QPoint(x, y));
        ui::ProcessPending();
    }
    CZelvaroApp app;
    CMain main;
    CDlgVideoScreen grid;
    CWndVideoPanel* pane = nullptr;
    CStateCamera camera;
    std::vector<std::string> shown;
    // The command id the hook returns; 0 means that nothing was chosen.
    UINT answer = 0;
};

TEST_F(Pane, PtzBandsOfASelectedPane)
{
    CRect r;
    pane->GetClientRect(&r);
    ASSERT_EQ(r.Width(), 400);
    ASSERT_EQ(r.Height(), 300);
    EXPECT_EQ(pane->m_nPlayId, 7);
    Press(Qt::LeftButton, 50, 150);
    EXPECT_TRUE(camera.m_ptz.empty()) << "the first press only selects";
    // Left, right, top and bottom give 3, 4, 1 and 2. The last two presses, in a corner where two
    // bands meet and in the centre, must add nothing, so six presses leave four commands.
    for (auto [x, y] : {std::pair{50, 150}, {350, 150}, {200, 30}, {200, 280}, {50, 20}, {200, 150}})
        Press(Qt::LeftButton, x, y);
    EXPECT_EQ(camera.m_ptz, (std::vector<int>{3, 4, 1, 2}));
    // The main window's relay through the grid, also on a later roll-play page.
    camera.m_ptz.clear();
    grid.PostMessage(WM_PTZ_COMMAND, 2, 0);
    ASSERT_TRUE(WaitFor([&] { return camera.m_ptz.size() == 1; }));
    // With one screen to a page, a second used pane makes a second page; without it there would be
    // nothing to turn to.
    grid.m_pScreens[1]->m_bUsed = TRUE;
    ASSERT_EQ(grid.RollPlayNextPage(), 0);
    // The relay goes to the selected pane, so the first one is deselected and the command can be
    // expected from the second. Both have the same camera, which is why the count goes from 1 to
    // 2.
    pane->SetSelected(FALSE);
    grid.m_pScreens[1]->SendMessage(WM_VIDEO_ATTACH, 0, reinterpret_cast<LPARAM>(&camera));
    grid.m_pScreens[1]->SetSelected(TRUE);
    grid.PostMessage(WM_PTZ_COMMAND, 4, 0);
    ASSERT_TRUE(WaitFor([&] { return camera.m_ptz.size() == 2; }));
    EXPECT_EQ(camera.m_ptz.back(), 4);
    // A pane without a camera answers -1.
    EXPECT_EQ(grid.m_pScreens[5]->SendMessage(WM_PTZ_COMMAND, 1, 0), -1);
}

TEST_F(Pane, ChannelChosenElsewhereSelectsItsPaneOnThePageShown)
{
    CStateCamera other;
    grid.SetRollPlayLayout(4);
    // Panes 0 to 5 take channels 0 to 5 of one camera, then pane 5 goes to channel 1 of another.
    // Channel 1 now exists under both cameras, so a match must look at the camera as well as the
    // channel.
    for (int i = 0; i < 6; ++i)
        grid.m_pScreens[i]->SendMessage(WM_VIDEO_ATTACH, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&camera));
    grid.m_pScreens[5]->SendMessage(WM_VIDEO_ATTACH, 1, reinterpret_cast<LPARAM>(&other));
    // Turns to the page of panes 4 to 7, the ones the selections below can reach.
    ASSERT_EQ(grid.RollPlayNextPage(), 0);
    EXPECT_EQ(grid.SendMessage(WM_CHANNEL_SELECTED, reinterpret_cast<WPARAM>(&other), 1), 0);
    EXPECT_TRUE(grid.m_pScreens[5]->m_bSelected);
    // Channel 2 plays in pane 2 on the first page. The call still answers 0, and the selection
    // stays where it was.
    EXPECT_EQ(grid.SendMessage(WM_CHANNEL_SELECTED, reinterpret_cast<WPARAM>(&camera), 2), 0);
    EXPECT_TRUE(grid.m_pScreens[5]->m_bSelected) << "channel 2 is not on the page shown";
    EXPECT_EQ(grid.SendMessage(WM_CHANNEL_SELECTED, reinterpret_cast<WPARAM>(&camera), 4), 0);
    EXPECT_TRUE(grid.m_pScreens[4]->m_bSelected);
    EXPECT_FALSE(grid.m_pScreens[5]->m_bSelected) << "one pane selected at a time";
    // A null camera is refused with -1, unlike a channel that is merely out of sight.
    EXPECT_EQ(grid.SendMessage(WM_CHANNEL_SELECTED, 0, 0), -1);
}

TEST_F(Pane, MenusByState)
{
    struct Case {
        const char* name;
        int mode;
        int recording;
        int stream;
        bool fullScreen;
        bool free;
        std::uint32_t type;
        int channel;
        const char* items;  // empty: no menu
    };
    // Mode 0 offers OPEN WEB and mode 1 does not, and the entry that ends a recording is worded
    // differently in the two. While recording, that entry replaces the RECORD submenu.
    const Case cases[] = {
        {"lan main", 0, 0, 1, false, false, 0, 0, "STOP|STOP PLAY|RECORD(MAIN STREAM)|DEV PARAM|OPEN WEB|SD FILE|FLOW"},
        {"lan sub", 0, 0, 2, false, false, 0, 0, "STOP|STOP PLAY|RECORD(SUB STREAM)|DEV PARAM|OPEN WEB|SD FILE|FLOW"},
        {"lan recording", 0, 1, 1, false, false, 0, 0, "STOP|STOP PLAY|STOP RECORDING|DEV PARAM|OPEN WEB|SD FILE|FLOW"},
        {"wan main", 1, 0, 1, false, false, 0, 0, "STOP|STOP PLAY|RECORD(MAIN STREAM)|DEV PARAM|SD FILE|FLOW"},
        {"wan recording", 1, 1, 1, false, false, 0, 0, "STOP|STOP PLAY|STOP RECORD|DEV PARAM|SD FILE|FLOW"},
        {"free", 0, 0, 1, false, true, 0, 0, ""},
        {"full screen", 0, 0, 1, true, false, 0, 0, ""},
        {"four channels, whole camera", 0, 0, 1, false, false, 0xA1008, -1, ""},
        {"four channels, one channel", 0, 0, 1, false, false, 0xA1008, 2, "STOP|STOP PLAY|RECORD(MAIN STREAM)|DEV PARAM|OPEN WEB|SD FILE|FLOW"},
    };
    for (const Case& c : cases) {
        shown.clear();
        app.m_nLoginMode = c.mode;
        camera.m_recording = c.recording;
        camera.m_stream = c.stream;
        camera.SetType(c.type);
        // Attached anew for each case, because the free case detaches the camera and the channel
        // differs between cases.
        pane->SendMessage(WM_VIDEO_ATTACH, static_cast<WPARAM>(c.channel), reinterpret_cast<LPARAM>(&camera));
        if (c.free)
            pane->SendMessage(WM_VIDEO_DETACH);
        // Sets the flag alone, without moving the window, so the press position still holds; it is
        // cleared afterwards for the next case.
        pane->m_bFullScreen = c.fullScreen;
        Press(Qt::RightButton, 200, 150);
        pane->m_bFullScreen = FALSE;
        // The right press selects the pane even in the cases that open no menu.
        EXPECT_TRUE(pane->m_bSelected) << c.name;
        // A menu without entries would still put an empty string into shown, so an empty list
        // proves that no menu was opened.
        if (*c.items == 0)
            EXPECT_TRUE(shown.empty()) << c.name;
        else
            EXPECT_EQ(shown, std::vector<std::string>{c.items}) << c.name;
    }
}

TEST_F(Pane, StopGoesToTheMainWindowAndFlowReusesItsWindow)
{
    pane->SendMessage(WM_VIDEO_ATTACH, 0, reinterpret_cast<LPARAM>(&camera));
    answer = 32802;
    Press(Qt::RightButton, 200, 150);
    // The command is posted, so it can arrive after the press has returned.
    ASSERT_TRUE(WaitFor([&] { return !main.m_posted.empty(); }));
    EXPECT_EQ(main.m_posted[0].message, WM_DEV_STOP);
    EXPECT_EQ(main.m_posted[0].w, reinterpret_cast<WPARAM>(&camera));
    EXPECT_EQ(main.m_posted[0].l, 0);
    // The camera's stop detaches the pane: the logo again, and its flow window hidden.
    answer = 32841;
    Press(Qt::RightButton, 200, 150);
    ASSERT_NE(pane->m_pDlgBps, nullptr);
    // Keeps the address of the first flow window, to show that a second request brings back the
    // same object.
    CDialogBps* first = pane->m_pDlgBps.get();
    EXPECT_TRUE(first->IsWindowVisible());
    EXPECT_EQ(first->m_nPlayId, 7);
    CRect at, corner;
    first->GetWindowRect(&at);
    pane->GetWindowRect(&corner);
    EXPECT_EQ(at.TopLeft(), corner.TopLeft());
    // Moved away on purpose: the next request has to put it back at the pane's corner.
    first->MoveWindow(300, 300, at.Width(), at.Height());
    Press(Qt::RightButton, 200, 150);
    EXPECT_EQ(pane->m_pDlgBps.get(), first);
    first->GetWindowRect(&at);
    EXPECT_EQ(at.TopLeft(), corner.TopLeft());
    pane->SendMessage(WM_VIDEO_DETACH);
    // A detach hides the flow window without destroying it, so the pointer can still be used here.
    EXPECT_FALSE(first->IsWindowVisible());
    EXPECT_FALSE(pane->m_bUsed);
    // Without a camera the commands post nothing.
    const size_t posted = main.m_posted.size();
    // The command goes to the pane directly, because a free pane opens no menu to choose it from.
    pane->SendMessage(WM_COMMAND, 32805, 0);
    ui::ProcessPending();
    EXPECT_EQ(main.m_posted.size(), posted);
}

} // namespace
