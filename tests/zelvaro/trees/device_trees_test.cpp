// The device-list panel and its two trees, driven by synthetic clicks and keys:
// multiple selection, the notifications to the main window (a recording stand-in),
// node texts, icons, colours and tooltips, the name filter, the context menus by
// camera state and their commands, the account tree's groups and the pane-tree
// selection exchange. Cameras are the camera model's, with stream states the test
// sets (the streams themselves are the camera streams' business).
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/local/records/text_field.h"
#include "platform/ui/controls/control_factory.h"
#include "platform/ui/qt/menu.h"
#include "platform/ui/qt/ui.h"
#include "platform/ui/qt/win_app.h"
#include "platform/win/message_box.h"
#include "sim/account/account_server.h"
#include "tests/tirvane/key_file.h"
#include "tests/zelvaro/app/app_test_util.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/camera/common_camera.h"
#include "zelvaro/camera/mul_camera.h"
#include "zelvaro/main/dev_map.h"
#include "zelvaro/res/templates.h"
#include "zelvaro/trees/dev_tree_nodes.h"
#include "zelvaro/trees/lan_dev_list_dlg.h"
#include "zelvaro/trees/tree_messages.h"
#include "zelvaro/app/web_page.h"

namespace {

// Single-channel camera whose stream state the test sets.
class StateCamera : public CCommonCamera {
public:
    int IsPlaying(int) override { return playing; }
    int IsRecording(int) override { return recording; }
    int GetPlayStream(int) override { return playStream; }
    int GetRecordStream(int) override { return recordStream; }
    int playing = 0, recording = 0, playStream = 0, recordStream = 0;
};

class StateMulCamera : public CMulCamera {
public:
    int IsPlaying(int c) override { return Ok(c) && playing[c]; }
    int IsRecording(int c) override { return Ok(c) && recording[c]; }
    static bool Ok(int c) { return c >= 0 && c < 4; }
    int playing[4] = {}, recording[4] = {};
};

template <class Camera>
Camera* LanCamera(const std::string& id, bool online, const std::string& location = "", std::uint32_t type = 0,
                  std::vector<std::string> channels = {})
{
    LanDevInfo info{};
    local::SetFieldText(info.devId, id);
    local::SetFieldText(info.location, location);
    info.type = type;
    info.state = online ? 0 : 1;
    std::vector<LanChannelEntry> entries(channels.size());
    for (size_t i = 0; i < channels.size(); ++i)
        local::SetFieldText(entries[i].name, channels[i]);
    info.chnCount = static_cast<std::uint8_t>(channels.size());
    info.channels = entries.empty() ? nullptr : entries.data();
    auto* camera = new Camera();
    camera->InitFromLanInfo(&info);
    return camera;
}

CCamera* WanCamera(const std::string& id, bool online, int group, const std::string& location = "")
{
    ST_DEV_INFO_T info{};
    local::SetFieldText(info.DevId, id);
    local::SetFieldText(info.Locat, location);
    info.Group = group;
    info.state = online ? WAN_DEV_ONLINE : WAN_DEV_OFFLINE;
    auto* camera = new StateCamera();
    camera->InitFromWanInfo(&info);
    camera->SetOnline(online ? 1 : 0);
    return camera;
}

struct Posted {
    UINT message;
    WPARAM w;
    LPARAM l;
};

// The main window's part: records what reaches it and, as the real one does,
// hands node refreshes back through the panel.
class CMain : public CWnd {
public:
    BOOL OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) override
    {
        if (message >= 0x0400 && message < 0x8000) {
            posted.push_back({message, w, l});
            if (message == WM_DEV_STATE_CHANGED && panel)
                panel->SendMessage(message, w, l);
            if (message == WM_WAN_ADD_DEVICE) {
                *result = 0;
                return TRUE;
            }
        }
        return CWnd::OnWndMsg(message, w, l, result);
    }
    std::vector<Posted> Of(UINT message) const
    {
        std::vector<Posted> out;
        for (const Posted& p : posted)
            if (p.message == message)
                out.push_back(p);
        return out;
    }
    std::vector<Posted> posted;
    CWnd* panel = nullptr;
};

class Trees : public apptest::ProgramHome {
protected:
    void SetUp() override
    {
        ProgramHome::SetUp();
        ui::InstallResources();
        RegisterViewerTemplates();
        app.LoadConfig();
        app.m_strExeDir = app.GetExeDir();
        app.m_bLangAuto = 0;
        apptest::WriteFile(dir_ + "chs.ini", "[LANG_TRANSLATE]\r\n10011=局域网设备\r\n10062=搜索结果\r\n"
                                             "32803=主码流\r\n32835=播放\r\n");
        ASSERT_TRUE(main.Create(nullptr, "main", WS_POPUP | WS_VISIBLE, CRect(0, 0, 400, 700), nullptr, 0));
        CCamera::SetMainWindow(main.m_hWnd);
        ui::qt::SetPopupMenuHook([this](const ui::qt::PopupMenuCall& c) {
            shown.push_back(Items(CMenu::FromHandle(c.menu)));
            menuWindow = c.window;
            return answer;
        });
    }
    void TearDown() override
    {
        ui::qt::SetPopupMenuHook({});
        SetMessageBoxHook({});
        if (panel.GetSafeHwnd())
            panel.DestroyWindow();
        main.DestroyWindow();
        CCamera::SetMainWindow(nullptr);
        map.DeleteAll();
        ProgramHome::TearDown();
    }
    // The panel in a mode, lent the map as the main window does at start-up.
    void MakePanel(int mode)
    {
        app.m_nLoginMode = mode;
        ASSERT_TRUE(panel.Create(IDD_DLG_LAN_DEV_LIST, &main));
        panel.MoveWindow(0, 0, 300, 600);
        panel.ShowWindow(SW_SHOW);
        panel.m_pDevMap = &map;
        panel.m_treeLan.m_pDevMap = &map;
        panel.m_treeWan.m_pDevMap = &map;
        main.panel = &panel;
        Pump();
    }
    CTreeCtrlDrag& Tree() { return app.m_nLoginMode == 0 ? static_cast<CTreeCtrlDrag&>(panel.m_treeLan) : panel.m_treeWan; }
    static void Pump()
    {
        for (int i = 0; i < 5; ++i)
            ui::ProcessPending();
    }
    static std::string Items(CMenu* m)
    {
        std::string out;
        for (UINT i = 0; i < m->GetMenuItemCount(); ++i) {
            std::string t;
            m->GetMenuString(i, t, MF_BYPOSITION);
            if (m->GetMenuItemID(static_cast<int>(i)) == 0)
                t = "-";
            if (CMenu* sub = m->GetSubMenu(static_cast<int>(i)))
                t += "(" + Items(sub) + ")";
            out += (out.empty() ? "" : "|") + t;
        }
        return out;
    }
    // Every node as "text" in visible order, children indented by "  ".
    std::vector<std::string> Shape()
    {
        std::vector<std::string> out;
        CTreeCtrlDrag& t = Tree();
        for (HTREEITEM h = t.GetRootItem(); h; h = t.GetNextVisibleItem(h)) {
            int depth = 0;
            for (HTREEITEM p = t.GetParentItem(h); p; p = t.GetParentItem(p))
                ++depth;
            out.push_back(std::string(2 * depth, ' ') + t.GetItemText(h));
        }
        return out;
    }
    HTREEITEM Find(const std::string& text)
    {
        CTreeCtrlDrag& t = Tree();
        for (HTREEITEM h = t.GetRootItem(); h; h = t.GetNextVisibleItem(h))
            if (t.GetItemText(h) == text)
                return h;
        return nullptr;
    }
    QPoint LabelCentre(HTREEITEM h)
    {
        RECT r{};
        EXPECT_TRUE(Tree().GetItemRect(h, &r, TRUE));
        return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    void Click(HTREEITEM h, Qt::KeyboardModifiers mods = {}, Qt::MouseButton b = Qt::LeftButton)
    {
        QTest::mouseClick(Tree().GetWidget(), b, mods, LabelCentre(h));
        Pump();
    }
    void ClickAt(QPoint p, Qt::MouseButton b = Qt::LeftButton)
    {
        QTest::mouseClick(Tree().GetWidget(), b, {}, p);
        Pump();
    }
    void Key(Qt::Key k, Qt::KeyboardModifiers mods = {})
    {
        QTest::keyClick(Tree().GetWidget(), k, mods);
        Pump();
    }
    std::set<std::string> Selected()
    {
        std::set<std::string> out;
        CTreeCtrlDrag& t = Tree();
        for (HTREEITEM h = t.GetFirstSelected(); h; h = t.GetNextSelected(h))
            out.insert(t.GetItemText(h));
        return out;
    }
    void Add(CCamera* camera)
    {
        map.AddDev(camera);
        panel.SendMessage(WM_DEV_ADDED, reinterpret_cast<WPARAM>(camera), 0);
        Pump();
    }
    int Image(HTREEITEM h)
    {
        int image = -1, selected = -1;
        Tree().GetItemImage(h, image, selected);
        EXPECT_EQ(image, selected);
        return image;
    }

    CZelvaroApp app;
    CDevMap map;  // outlives the panel: its cameras carry the panel's nodes
    CMain main;
    CLANDevListDlg panel;
    std::vector<std::string> shown;
    HWND menuWindow = nullptr;
    UINT answer = 0;
};

// The fixture tree of the selection cases: the LAN root, five device nodes and a
// collapsed 4-channel camera whose channel nodes are hidden.
class Selection : public Trees {
protected:
    void SetUp() override
    {
        Trees::SetUp();
        MakePanel(0);
        for (const char* id : {"alpha", "bravo", "charlie", "delta", "echo"})
            Add(LanCamera<StateCamera>(id, true));
        Add(LanCamera<StateMulCamera>("four", true, "", 0xA1008));
        panel.m_treeLan.Expand(Find("four"), TVE_COLLAPSE);
        Pump();
        main.posted.clear();
    }
};

TEST_F(Selection, ClickAndKeyCases)
{
    struct Step {
        enum Kind { Plain, Ctrl, Shift, Down, Up, Letter, Empty } kind;
        const char* item;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::set<std::string> selected;
        const char* caret;
    };
    using S = Step;
    const std::vector<Case> cases = {
        {"plain click on B leaves only B", {{S::Plain, "alpha"}, {S::Plain, "bravo"}}, {"bravo"}, "bravo"},
        {"Ctrl adds A", {{S::Plain, "bravo"}, {S::Ctrl, "alpha"}}, {"alpha", "bravo"}, "alpha"},
        {"second Ctrl on A removes only A", {{S::Plain, "bravo"}, {S::Ctrl, "alpha"}, {S::Ctrl, "alpha"}}, {"bravo"},
         "alpha"},
        {"Shift from the anchor", {{S::Plain, "alpha"}, {S::Shift, "delta"}},
         {"alpha", "bravo", "charlie", "delta"}, "delta"},
        {"Shift again keeps the anchor", {{S::Plain, "bravo"}, {S::Shift, "delta"}, {S::Shift, "alpha"}},
         {"alpha", "bravo"}, "alpha"},
        {"Shift+Down three times", {{S::Plain, "alpha"}, {S::Down, ""}, {S::Down, ""}, {S::Down, ""}},
         {"alpha", "bravo", "charlie", "delta"}, "delta"},
        {"then Shift+Up shrinks by one",
         {{S::Plain, "alpha"}, {S::Down, ""}, {S::Down, ""}, {S::Down, ""}, {S::Up, ""}},
         {"alpha", "bravo", "charlie"}, "charlie"},
        {"a letter clears the marks, then the search", {{S::Plain, "alpha"}, {S::Ctrl, "charlie"}, {S::Letter, "e"}},
         {"echo"}, "echo"},
        {"empty space keeps only the caret", {{S::Plain, "alpha"}, {S::Ctrl, "charlie"}, {S::Empty, ""}},
         {"charlie"}, "charlie"},
    };
    CTreeCtrlDrag& t = Tree();
    for (const Case& c : cases) {
        t.SelectItem(nullptr);
        t.ClearSelection();
        t.m_hAnchorItem = nullptr;
        for (const Step& s : c.steps) {
            switch (s.kind) {
            case S::Plain: Click(Find(s.item)); break;
            case S::Ctrl: Click(Find(s.item), Qt::ControlModifier); break;
            case S::Shift: Click(Find(s.item), Qt::ShiftModifier); break;
            case S::Down: Key(Qt::Key_Down, Qt::ShiftModifier); break;
            case S::Up: Key(Qt::Key_Up, Qt::ShiftModifier); break;
            case S::Letter: Key(Qt::Key_E); break;
            case S::Empty: ClickAt(QPoint(5, t.GetWidget()->height() - 5)); break;
            }
        }
        EXPECT_EQ(Selected(), c.selected) << c.name;
        EXPECT_EQ(t.GetItemText(t.GetSelectedItem()), c.caret) << c.name;
    }
    Click(Find("bravo"));
    EXPECT_EQ(t.m_hAnchorItem, Find("bravo")) << "a plain click anchors";
    Click(Find("delta"), Qt::ControlModifier);
    EXPECT_EQ(t.m_hAnchorItem, nullptr) << "a Ctrl click drops the anchor";
}

TEST_F(Selection, CollapsedBranchesAreOutsideTheWalks)
{
    CTreeCtrlDrag& t = Tree();
    auto* four = static_cast<CMulCamera*>(map.FindDevById("four"));
    HTREEITEM hidden = four->GetChnTreeItem(1);
    t.SetItemState(hidden, TVIS_SELECTED, TVIS_SELECTED);
    EXPECT_EQ(t.GetFirstSelected(), nullptr);
    t.SetItemState(Find("bravo"), TVIS_SELECTED, TVIS_SELECTED);
    EXPECT_EQ(t.GetFirstSelected(), Find("bravo"));
    EXPECT_EQ(t.GetNextSelected(Find("bravo")), nullptr);
    t.ClearSelection();
    EXPECT_EQ(t.GetItemState(hidden, TVIS_SELECTED), TVIS_SELECTED);
    EXPECT_EQ(t.GetItemState(Find("bravo"), TVIS_SELECTED), 0u);
}

TEST_F(Selection, NotificationsToTheMainWindow)
{
    HTREEITEM bravo = Find("bravo");
    Click(bravo);
    ASSERT_EQ(main.posted.size(), 2u);
    EXPECT_EQ(main.posted[0].message, WM_DEVTREE_RCLICK);
    EXPECT_EQ(main.posted[0].w, reinterpret_cast<WPARAM>(bravo));
    EXPECT_EQ(main.posted[1].message, WM_DEVTREE_SELCHANGED);
    EXPECT_EQ(main.posted[1].w, reinterpret_cast<WPARAM>(bravo));

    // The root is no device node: the click tells nothing, the caret move does.
    main.posted.clear();
    Click(Tree().GetRootItem());
    ASSERT_EQ(main.posted.size(), 1u);
    EXPECT_EQ(main.posted[0].message, WM_DEVTREE_SELCHANGED);

    main.posted.clear();
    QTest::mouseDClick(Tree().GetWidget(), Qt::LeftButton, {}, LabelCentre(Tree().GetRootItem()));
    Pump();
    EXPECT_TRUE(main.Of(WM_DEV_DBLCLICK).empty()) << "a double click on a root posts nothing";
    Tree().Expand(Tree().GetRootItem(), TVE_EXPAND);  // the double click folded it

    QTest::mouseDClick(Tree().GetWidget(), Qt::LeftButton, {}, LabelCentre(bravo));
    Pump();
    ASSERT_EQ(main.Of(WM_DEV_DBLCLICK).size(), 1u);
    EXPECT_EQ(main.Of(WM_DEV_DBLCLICK)[0].w, reinterpret_cast<WPARAM>(bravo));
    EXPECT_EQ(main.Of(WM_DEV_DBLCLICK)[0].l, 0);
}

TEST_F(Selection, PaneAndTreeSelectionExchangeEndsAfterOneRound)
{
    auto* four = static_cast<CMulCamera*>(map.FindDevById("four"));
    CCamera* delta = map.FindDevById("delta");
    EXPECT_EQ(panel.SendMessage(WM_CHANNEL_SELECTED, 0, 0), -1);
    panel.SendMessage(WM_CHANNEL_SELECTED, reinterpret_cast<WPARAM>(delta), 0);
    Pump();
    EXPECT_EQ(Tree().GetSelectedItem(), delta->GetTreeItem());
    ASSERT_EQ(main.Of(WM_DEVTREE_SELCHANGED).size(), 1u);
    // The main window selects the pane, which tells the panel again: nothing more.
    panel.SendMessage(WM_CHANNEL_SELECTED, reinterpret_cast<WPARAM>(delta), 0);
    Pump();
    EXPECT_EQ(main.Of(WM_DEVTREE_SELCHANGED).size(), 1u);

    panel.SendMessage(WM_CHANNEL_SELECTED, reinterpret_cast<WPARAM>(four), 2);
    Pump();
    EXPECT_EQ(Tree().GetSelectedItem(), four->GetChnTreeItem(2));
    for (LPARAM bad : {LPARAM{4}, LPARAM{-1}}) {
        panel.SendMessage(WM_CHANNEL_SELECTED, reinterpret_cast<WPARAM>(four), bad);
        Pump();
        EXPECT_EQ(Tree().GetSelectedItem(), four->GetChnTreeItem(2)) << bad;
    }
}

// The base tree's right press moves the caret to the item there, or removes it.
TEST_F(Trees, BaseTreeRightPressMovesTheCaret)
{
    CTreeCtrlDrag tree;
    ASSERT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS, CRect(0, 0, 200, 200), &main, 77));
    HTREEITEM a = tree.InsertItem("a");
    HTREEITEM b = tree.InsertItem("b");
    tree.SelectItem(a);
    RECT r{};
    ASSERT_TRUE(tree.GetItemRect(b, &r, TRUE));
    QTest::mouseClick(tree.GetWidget(), Qt::RightButton, {}, QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    EXPECT_EQ(tree.GetSelectedItem(), b);
    QTest::mouseClick(tree.GetWidget(), Qt::RightButton, {}, QPoint(5, 190));
    EXPECT_EQ(tree.GetSelectedItem(), nullptr);
    tree.DestroyWindow();
}

// The darkest grey level inside a rectangle of the grab (255: nothing drawn).
int Darkest(const QImage& img, const RECT& r)
{
    int darkest = 255;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            darkest = std::min(darkest, qGray(img.pixel(x, y)));
    return darkest;
}

TEST_F(Trees, LanNodesCountsIconsColoursAndTips)
{
    MakePanel(0);
    EXPECT_TRUE(panel.m_treeLan.IsWindowVisible());
    EXPECT_FALSE(panel.m_treeWan.IsWindowVisible());
    EXPECT_EQ(Shape(), std::vector<std::string>{"局域网设备"});
    auto* idle = LanCamera<StateCamera>("CAM-IDLE", false);
    auto* busy = LanCamera<StateCamera>("CAM-BUSY", true, "Porch");
    auto* flagged = LanCamera<StateCamera>("CAM-FLAG", true);
    auto* off = LanCamera<StateCamera>("CAM-OFF", false, "Attic");
    auto* four = LanCamera<StateMulCamera>("CAM-FOUR", true, "Hall", 0xA1008, {"Door", "", "Garage"});
    busy->playing = busy->recording = 1;
    flagged->playing = flagged->recording = 1;
    flagged->SetState2(1);
    four->playing[1] = 1;
    for (CCamera* c : std::vector<CCamera*>{idle, busy, flagged, off, four})
        Add(c);
    panel.SendMessage(WM_DEVLIST_COUNT, 0, 0);
    Pump();
    EXPECT_EQ(Shape(), (std::vector<std::string>{"局域网设备(3/5)", "  CAM-IDLE", "  Porch", "  CAM-FLAG", "  Attic",
                                                 "  Hall", "    Door", "    channel1", "    Garage", "    channel3"}));
    EXPECT_EQ(Image(idle->GetTreeItem()), 0);
    EXPECT_EQ(Image(busy->GetTreeItem()), 7);
    EXPECT_EQ(Image(flagged->GetTreeItem()), 11);
    EXPECT_EQ(Image(four->GetTreeItem()), 4);
    EXPECT_EQ(Image(four->GetChnTreeItem(1)), 5);
    EXPECT_EQ(Image(Tree().GetRootItem()), 12);
    EXPECT_EQ(Tree().m_imgList.GetImageCount(), 15) << "bitmap 553";
    EXPECT_EQ(Tree().GetItemData(Tree().GetRootItem()), kNodeLanRoot);
    EXPECT_EQ(Tree().GetItemData(four->GetTreeItem()), kNodeDevice);
    EXPECT_EQ(Tree().GetItemData(four->GetChnTreeItem(3)), kNodeChannel);

    // A camera going offline: the panel hears of it, the node greys and the count drops.
    busy->SetOnline(0);
    panel.SendMessage(WM_DEV_STATE_CHANGED, reinterpret_cast<WPARAM>(busy), 0);
    Pump();
    EXPECT_EQ(Tree().GetItemText(Tree().GetRootItem()), "局域网设备(2/5)");
    EXPECT_EQ(Image(busy->GetTreeItem()), 3);
    EXPECT_EQ(panel.SendMessage(WM_DEV_ADDED, 0, 0), 0) << "the panel passes it on";
    EXPECT_EQ(panel.m_treeLan.SendMessage(WM_DEV_ADDED, 0, 0), -1);
    EXPECT_EQ(panel.m_treeLan.SendMessage(WM_DEV_STATE_CHANGED, 0, 0), -1);

    // Grab: offline grey, online black, bold kept.
    Tree().SetItemState(flagged->GetTreeItem(), TVIS_BOLD, TVIS_BOLD);
    Tree().SetItemState(idle->GetTreeItem(), TVIS_BOLD, TVIS_BOLD);
    Tree().SelectItem(nullptr);
    Tree().ClearSelection();
    Pump();
    const QImage img = Tree().GetWidget()->grab().toImage();
    RECT r;
    for (auto [camera, grey] : std::vector<std::pair<CCamera*, bool>>{{idle, true}, {off, true}, {busy, true},
                                                                      {flagged, false}, {four, false}}) {
        ASSERT_TRUE(Tree().GetItemRect(camera->GetTreeItem(), &r, TRUE));
        // Grey text is nowhere darker than its grey; black text has black in it.
        const int darkest = Darkest(img, r);
        if (grey) {
            EXPECT_GE(darkest, 120) << camera->GetDevId();
            EXPECT_LE(darkest, 136) << camera->GetDevId();
        } else {
            EXPECT_LT(darkest, 40) << camera->GetDevId();
        }
    }
    CTreeCtrlDrag::Color_Font* cf = Tree().m_mapColorFont.at(idle->GetTreeItem());
    EXPECT_EQ(cf->color, RGB(128, 128, 128));
    EXPECT_EQ(cf->logfont.lfFaceName[0], ' ');

    // Tooltips: a channel node names its device and channel, a device node its id.
    auto tipAt = [&](HTREEITEM h) {
        const QPoint local = LabelCentre(h);
        QWidget* w = Tree().GetWidget();
        QHelpEvent e(QEvent::ToolTip, local, w->mapToGlobal(local));
        QApplication::sendEvent(w, &e);
        return QToolTip::text().toStdString();
    };
    EXPECT_EQ(tipAt(four->GetChnTreeItem(2)), "CAM-FOUR::2");
    EXPECT_EQ(tipAt(busy->GetTreeItem()), "CAM-BUSY");
    char none[8] = "x";
    EXPECT_EQ(Tree().GetItemTip(Tree().GetRootItem(), none, sizeof none), 0) << "a root names no device";
    char small[6];
    EXPECT_EQ(Tree().GetItemTip(four->GetChnTreeItem(2), small, sizeof small), 1);
    EXPECT_STREQ(small, "CAM-F");
    EXPECT_EQ(Tree().GetItemDevId(four->GetChnTreeItem(0)), "CAM-FOUR");
    EXPECT_EQ(Tree().GetItemDevId(Tree().GetRootItem()), "");
}

TEST_F(Trees, FilterFoldsCaseAndHoldsBackNewCameras)
{
    MakePanel(0);
    Add(LanCamera<StateCamera>("ABC-1", true));
    Add(LanCamera<StateCamera>("X-2", true, "КАМЕРА у двери"));
    Add(LanCamera<StateCamera>("X-3", false, "Yard"));
    Add(LanCamera<StateMulCamera>("X-4", true, "", 0xA1008, {"", "", "", "Back ABC"}));
    auto search = [&](const char* text) {
        panel.SetDlgItemText(IDC_EDIT_FILTER, text);
        QTest::mouseClick(panel.GetDlgItem(IDC_BTN_SEARCH)->GetWidget(), Qt::LeftButton);
        Pump();
    };
    search("abc");
    EXPECT_EQ(Shape(), (std::vector<std::string>{"搜索结果", "  ABC-1", "  X-4", "    channel0", "    channel1",
                                                 "    channel2", "    Back ABC"}));
    EXPECT_EQ(Tree().GetItemData(Tree().GetRootItem()), kNodeLanRoot);
    search("камера");
    EXPECT_EQ(Shape(), (std::vector<std::string>{"搜索结果", "  КАМЕРА у двери"}));
    // While filtered: no counts, and a new camera waits for show-all.
    panel.SendMessage(WM_DEVLIST_COUNT, 0, 0);
    auto* late = LanCamera<StateCamera>("LATE-камера", true);
    map.AddDev(late);
    EXPECT_EQ(panel.m_treeLan.SendMessage(WM_DEV_ADDED, reinterpret_cast<WPARAM>(late), 0), -2);
    Pump();
    EXPECT_EQ(Shape(), (std::vector<std::string>{"搜索结果", "  КАМЕРА у двери"}));
    QTest::mouseClick(panel.GetDlgItem(IDC_BTN_SHOW_ALL)->GetWidget(), Qt::LeftButton);
    Pump();
    EXPECT_EQ(Shape().front(), "局域网设备(4/5)");
    EXPECT_EQ(Shape().size(), 1u + 5u + 4u);
    EXPECT_NE(late->GetTreeItem(), nullptr);
    search("");  // an empty search is show-all too
    EXPECT_FALSE(panel.m_treeLan.m_bFiltered);
    EXPECT_EQ(Shape().front(), "局域网设备(4/5)");
}

// The device menus by state, and the commands of a selection.
TEST_F(Trees, LanMenusByStateAndTheirCommands)
{
    MakePanel(0);
    auto* recMain = LanCamera<StateCamera>("REC-MAIN", true);
    auto* playSub = LanCamera<StateCamera>("PLAY-SUB", true);
    auto* idle = LanCamera<StateCamera>("IDLE", true);
    auto* off = LanCamera<StateCamera>("OFF", false);
    auto* four = LanCamera<StateMulCamera>("FOUR", true, "", 0xA1008);
    recMain->recording = 1;
    recMain->recordStream = 0;
    playSub->playing = 1;
    playSub->playStream = 1;
    for (CCamera* c : std::vector<CCamera*>{recMain, playSub, idle, off, four})
        Add(c);
    struct Row {
        HTREEITEM item;
        const char* menu;  // empty: none shown
    };
    const std::vector<Row> rows = {
        // Recording stream 0: PLAY keeps only that stream, RECORD goes, STOP stays.
        {recMain->GetTreeItem(), "STOP|播放(SUB STREAM)|STOP RECORDING|DEV PARAM|OPEN WEB|SD FILE"},
        // Playing stream 1: RECORD keeps only that stream, PLAY goes.
        {playSub->GetTreeItem(), "STOP|STOP PLAY|RECORD(MAIN STREAM)|DEV PARAM|OPEN WEB|SD FILE"},
        {idle->GetTreeItem(), "播放(主码流|SUB STREAM)|RECORD(MAIN STREAM|SUB STREAM)|DEV PARAM|OPEN WEB|SD FILE"},
        {four->GetTreeItem(), "DEV PARAM|OPEN WEB|SD FILE"},
        {four->GetChnTreeItem(0), "播放(主码流|SUB STREAM)|RECORD(MAIN STREAM|SUB STREAM)|DEV PARAM|OPEN WEB|SD FILE"},
        {off->GetTreeItem(), ""},
        {Tree().GetRootItem(), ""},
    };
    for (const Row& r : rows) {
        shown.clear();
        Click(r.item, {}, Qt::RightButton);
        if (*r.menu == 0) {
            EXPECT_TRUE(shown.empty()) << Tree().GetItemText(r.item);
        } else {
            ASSERT_EQ(shown.size(), 1u) << Tree().GetItemText(r.item);
            EXPECT_EQ(shown[0], r.menu) << Tree().GetItemText(r.item);
            EXPECT_EQ(menuWindow, Tree().m_hWnd);
        }
        EXPECT_EQ(Selected(), std::set<std::string>{Tree().GetItemText(r.item)}) << "a right click selects";
    }
    shown.clear();
    ClickAt(QPoint(5, Tree().GetWidget()->height() - 5), Qt::RightButton);
    EXPECT_TRUE(shown.empty()) << "the LAN tree has no background menu";

    // Three nodes with Ctrl, a right click on one of them, "MAIN STREAM": one
    // command per node, with its channel; the selection stays.
    Click(idle->GetTreeItem());
    Click(four->GetChnTreeItem(2), Qt::ControlModifier);
    Click(recMain->GetTreeItem(), Qt::ControlModifier);
    main.posted.clear();
    answer = 32803;
    shown.clear();
    Click(four->GetChnTreeItem(2), {}, Qt::RightButton);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "STOP|播放(主码流|SUB STREAM)|STOP PLAY|RECORD(MAIN STREAM|SUB STREAM)|STOP RECORDING|DEV "
                        "PARAM|OPEN WEB|SD FILE")
        << "several selected: the whole menu";
    std::vector<Posted> plays = main.Of(WM_DEV_PLAY_MAIN);
    ASSERT_EQ(plays.size(), 3u);
    EXPECT_EQ(plays[0].w, reinterpret_cast<WPARAM>(recMain));
    EXPECT_EQ(plays[0].l, 0);
    EXPECT_EQ(plays[1].w, reinterpret_cast<WPARAM>(idle));
    EXPECT_EQ(plays[2].w, reinterpret_cast<WPARAM>(four));
    EXPECT_EQ(plays[2].l, 2);

    struct Command {
        UINT id;
        UINT message;
        size_t count;
    };
    for (const Command& c : std::vector<Command>{{32804, WM_DEV_PLAY_SUB, 3}, {32802, WM_DEV_STOP, 3},
                                                  {32805, WM_DEV_STOP_PLAY, 3}, {32806, WM_DEV_RECORD_MAIN, 3},
                                                  {32807, WM_DEV_RECORD_SUB, 3}, {32808, WM_DEV_STOP_RECORD, 3},
                                                  {32814, WM_DEV_PARAM, 1}, {32816, WM_DEV_OPEN_WEB, 1},
                                                  {32818, WM_DEV_SDCARD, 1}}) {
        main.posted.clear();
        Tree().SendMessage(WM_COMMAND, c.id, 0);
        Pump();
        std::vector<Posted> got = main.Of(c.message);
        ASSERT_EQ(got.size(), c.count) << c.id;
        EXPECT_EQ(got[0].w, reinterpret_cast<WPARAM>(recMain)) << c.id;
        EXPECT_EQ(got[0].l, 0) << c.id;
        EXPECT_EQ(main.posted.size(), c.count) << c.id;
    }
}

TEST_F(Trees, MenusTakeLanguageTextsElseTheResourceLabels)
{
    apptest::WriteFile(dir_ + "chs.ini", "[LANG_TRANSLATE]\r\n10011=LAN\r\n");
    MakePanel(0);
    auto* idle = LanCamera<StateCamera>("IDLE", true);
    Add(idle);
    Click(idle->GetTreeItem(), {}, Qt::RightButton);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "PLAY(MAIN STREAM|SUB STREAM)|RECORD(MAIN STREAM|SUB STREAM)|DEV PARAM|OPEN WEB|SD FILE");
}

class Account : public Trees {
protected:
    void SetUp() override
    {
        Trees::SetUp();
        local::SetFieldText(app.m_szUser, "a b&c");
        local::SetFieldText(app.m_szServerIP, "127.0.0.6");
        MakePanel(1);
        ST_GROUP_INFO_T unnamed{};
        unnamed.Id = 3;
        ST_GROUP_INFO_T yard{};
        yard.Id = 5;
        local::SetFieldText(yard.Name, "Yard");
        map.AddGroup(GroupKey(app.m_szUser, 3), unnamed);
        map.AddGroup(GroupKey(app.m_szUser, 5), yard);
        map.AddDev(WanCamera("W-1", true, 3));
        map.AddDev(WanCamera("W-2", false, 3, "Gate"));
        map.AddDev(WanCamera("W-3", true, 5));
        map.AddDev(WanCamera("W-4", true, 5, "Shed"));
        map.AddDev(WanCamera("W-5", false, 9));
        panel.SendMessage(WM_GROUP_LIST, reinterpret_cast<WPARAM>(&map), 0);
        panel.SendMessage(WM_DEVLIST_MAPS, reinterpret_cast<WPARAM>(&map), reinterpret_cast<LPARAM>(&map));
        Pump();
    }
};

TEST_F(Account, GroupsColoursFilterAndTheAuthorizePage)
{
    EXPECT_FALSE(panel.m_treeLan.IsWindowVisible());
    EXPECT_TRUE(panel.m_treeWan.IsWindowVisible());
    // Nodes go in first, so each level shows the reverse of the maps' order.
    EXPECT_EQ(Shape(), (std::vector<std::string>{"a b&c", "  W-5", "  Yard", "    Shed", "    W-3", "  a b&c::3",
                                                 "    Gate", "    W-1"}));
    CTreeCtrlDrag& t = Tree();
    EXPECT_EQ(t.GetItemData(t.GetRootItem()), kNodeWanRoot);
    EXPECT_EQ(Image(t.GetRootItem()), 13);
    EXPECT_EQ(t.GetItemData(Find("Yard")), kNodeGroup);
    EXPECT_EQ(Image(Find("Yard")), 14);
    EXPECT_EQ(map.FindGroup(GroupKey(app.m_szUser, 5))->hTreeItem, Find("Yard"));
    auto colour = [&](const char* text) { return t.m_mapColorFont.at(Find(text))->color; };
    EXPECT_EQ(colour("W-1"), RGB(0, 0, 0));
    EXPECT_EQ(colour("Gate"), RGB(128, 128, 128));
    EXPECT_EQ(colour("W-5"), RGB(128, 128, 128));
    EXPECT_EQ(colour("Yard"), RGB(0, 0, 0));
    EXPECT_EQ(Image(Find("W-1")), 4);

    // The filter stays over the next device list.
    panel.SetDlgItemText(IDC_EDIT_FILTER, "w-");
    QTest::mouseClick(panel.GetDlgItem(IDC_BTN_SEARCH)->GetWidget(), Qt::LeftButton);
    Pump();
    panel.SetDlgItemText(IDC_EDIT_FILTER, "typed meanwhile");
    map.AddDev(WanCamera("W-6", true, 5));
    map.AddDev(WanCamera("OTHER", true, 5));
    panel.SendMessage(WM_DEVLIST_MAPS, reinterpret_cast<WPARAM>(&map), reinterpret_cast<LPARAM>(&map));
    Pump();
    EXPECT_EQ(Shape(), (std::vector<std::string>{"搜索结果", "  W-5", "  Yard", "    W-6", "    Shed", "    W-3",
                                                 "  a b&c::3", "    Gate", "    W-1"}));

    // Background menu: on empty space, and on an offline camera's node.
    std::string opened = dir_ + "opened.txt";
    std::string bin = dir_ + "bin";
    std::filesystem::create_directories(bin);
    apptest::WriteFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + opened + "\n");
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    const std::string oldPath = getenv("PATH");
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    answer = 32834;
    ClickAt(QPoint(5, t.GetWidget()->height() - 5), Qt::RightButton);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "ADD DEVICE|AUTHORIZE MANAGE");
    EXPECT_TRUE(apptest::WaitFor([&] { return apptest::ReadFile(opened).size() > 0; }));
    EXPECT_EQ(apptest::ReadFile(opened), "http://127.0.0.6/plsvr/a%20b%26c.html\n");

    answer = 32837;
    shown.clear();
    Click(Find("Gate"), {}, Qt::RightButton);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "ADD DEVICE|AUTHORIZE MANAGE");
    ASSERT_EQ(main.Of(WM_WAN_ADD_DEVICE).size(), 1u);
    EXPECT_EQ(main.Of(WM_WAN_ADD_DEVICE)[0].w, 0u);

    // An online camera: the account device menu; its commands.
    answer = 32833;
    shown.clear();
    Click(Find("W-1"), {}, Qt::RightButton);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "播放(MAIN STREAM|SUB STREAM)|RECORD(MAIN STREAM|SUB STREAM)|DEV PARAM|SD FILE|-|ALARM BIND");
    ASSERT_EQ(main.Of(WM_DEV_ALARM_BIND).size(), 1u);
    EXPECT_EQ(main.Of(WM_DEV_ALARM_BIND)[0].w, reinterpret_cast<WPARAM>(map.FindDevById("W-1")));

    // A server setting that is no host: the message box, nothing opened.
    std::vector<std::string> boxes;
    SetMessageBoxHook([&](const MessageBoxCall& c) {
        boxes.push_back(c.text);
        return IDOK;
    });
    local::SetFieldText(app.m_szServerIP, "file:///etc/passwd");
    panel.m_treeWan.OpenAuthorizePage();
    setenv("PATH", "/nonexistent", 1);
    local::SetFieldText(app.m_szServerIP, "127.0.0.6");
    panel.m_treeWan.OpenAuthorizePage();  // no opener
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(boxes, (std::vector<std::string>(2, "提供的超级链接或者指定的文件无法执行")));
    EXPECT_EQ(apptest::ReadFile(opened), "http://127.0.0.6/plsvr/a%20b%26c.html\n");
}

TEST(FoldCase, UnicodeCaseFolding)
{
    EXPECT_EQ(FoldCase("КАМЕРА"), FoldCase("камера"));
    EXPECT_EQ(FoldCase("ΟΔΟΣ"), FoldCase("οδος"));  // final sigma folds as sigma
    EXPECT_EQ(FoldCase("ABC-1"), "abc-1");
}


// The account tree over the simulated account server on 127.0.0.6: Tirvane's
// device list, group list and states, put into the map as the account worker does.
template <class T>
struct ListReply {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::vector<T> records;
    static void On(void* data, void* user)
    {
        auto* r = static_cast<ListReply*>(user);
        std::lock_guard<std::mutex> hold(r->m);
        if (data && data != reinterpret_cast<void*>(1)) {
            auto* l = static_cast<ST_LIST_T*>(data);
            for (int i = 0; i < l->count; ++i)
                r->records.push_back(static_cast<const T*>(l->records)[i]);
        }
        r->done = true;
        r->cv.notify_all();
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> hold(m);
        return cv.wait_for(hold, std::chrono::seconds(20), [&] { return done; });
    }
};

class AccountServerTree : public Trees {
protected:
    void SetUp() override
    {
        Trees::SetUp();
        sim::AccountServerConfig config;
        config.account = "a b&c";
        config.password = "pw";
        WriteRandomKeyFile(dir_ + "Tirvane.ini", &config, "[TIMEOUTS]\nWAIT_MS=5000\nCONNECT_MS=5000\n");
        setenv("TIRVANE_HOME", dir_.c_str(), 1);
        WANAPI_UnLoadDll();
        server = std::make_unique<sim::AccountServer>(config);
        ASSERT_TRUE(server->Start("127.0.0.6", 0));
        server->SetBody(7, DevList(""));
        server->SetBody(26, "<DevGroups><Group><Id>3</Id><Name></Name></Group>"
                            "<Group><Id>5</Id><Name>Yard</Name></Group></DevGroups>");
        server->SetBody(22, "<Devs><Dev><DevId>ACC1</DevId><Online>1</Online></Dev>"
                            "<Dev><DevId>ACC2</DevId><Online>0</Online></Dev>"
                            "<Dev><DevId>ACC3</DevId><Online>1</Online></Dev>"
                            "<Dev><DevId>ACC4</DevId><Online>1</Online></Dev>"
                            "<Dev><DevId>ACC5</DevId><Online>0</Online></Dev></Devs>");
        ASSERT_EQ(WANAPI_LoadDll(), 1);
        ASSERT_EQ(WANAPI_Login("127.0.0.6", server->Port(), "a b&c", "pw", [](void*, void*) {}, nullptr), 1);
        local::SetFieldText(app.m_szUser, "a b&c");
        local::SetFieldText(app.m_szServerIP, "127.0.0.6");
        MakePanel(1);
    }
    void TearDown() override
    {
        WANAPI_UnLoadDll();
        server.reset();
        unsetenv("TIRVANE_HOME");
        Trees::TearDown();
    }
    static std::string DevList(const std::string& more)
    {
        std::string body = "<DevsInfo>";
        const char* rows[][3] = {{"ACC1", "", "3"}, {"ACC2", "Gate", "3"}, {"ACC3", "", "5"},
                                 {"ACC4", "Shed", "5"}, {"ACC5", "", "9"}};
        for (auto& r : rows)
            body += std::string("<DevInfo><DevId>") + r[0] + "</DevId><DevSn>S</DevSn><Locat>" + r[1] +
                    "</Locat><Type>1002</Type><Group>" + r[2] + "</Group></DevInfo>";
        return body + more + "</DevsInfo>";
    }
    // What the account worker does with a device list: cameras and groups into the
    // map, online states from the server, then the panel hears.
    void FetchLists()
    {
        ListReply<ST_DEV_INFO_T> devs;
        ASSERT_EQ(WANAPI_GetDevList(app.m_szUser, &ListReply<ST_DEV_INFO_T>::On, &devs), 1);
        ASSERT_TRUE(devs.Wait());
        for (const ST_DEV_INFO_T& d : devs.records)
            if (!map.FindDevById(d.DevId)) {
                auto* camera = new StateCamera();
                camera->InitFromWanInfo(&d);
                map.AddDev(camera);
            }
        ListReply<ST_GROUP_INFO_T> groups;
        ASSERT_EQ(WANAPI_GetGroupList(&ListReply<ST_GROUP_INFO_T>::On, &groups), 1);
        ASSERT_TRUE(groups.Wait());
        for (const ST_GROUP_INFO_T& g : groups.records)
            map.AddGroup(GroupKey(app.m_szUser, g.Id), g);
        ListReply<ST_DEV_INFO_T> states;
        ASSERT_EQ(WANAPI_GetDevsState(&ListReply<ST_DEV_INFO_T>::On, &states), 1);
        ASSERT_TRUE(states.Wait());
        for (const ST_DEV_INFO_T& d : states.records)
            if (CCamera* camera = map.FindDevById(d.DevId))
                camera->SetOnline(d.state == WAN_DEV_ONLINE ? 1 : 0);
        panel.SendMessage(WM_GROUP_LIST, reinterpret_cast<WPARAM>(&map), 0);
        panel.SendMessage(WM_DEVLIST_MAPS, reinterpret_cast<WPARAM>(&map), reinterpret_cast<LPARAM>(&map));
        Pump();
    }
    std::unique_ptr<sim::AccountServer> server;
};

TEST_F(AccountServerTree, TheServersListInGroupsAndTheFilterOverTheNextList)
{
    FetchLists();
    EXPECT_EQ(Shape(), (std::vector<std::string>{"a b&c", "  ACC5", "  Yard", "    Shed", "    ACC3", "  a b&c::3",
                                                 "    Gate", "    ACC1"}));
    auto colour = [&](const char* text) { return Tree().m_mapColorFont.at(Find(text))->color; };
    for (const char* online : {"ACC1", "ACC3", "Shed"})
        EXPECT_EQ(colour(online), RGB(0, 0, 0)) << online;
    for (const char* offline : {"Gate", "ACC5"})
        EXPECT_EQ(colour(offline), RGB(128, 128, 128)) << offline;

    panel.SetDlgItemText(IDC_EDIT_FILTER, "acc");
    QTest::mouseClick(panel.GetDlgItem(IDC_BTN_SEARCH)->GetWidget(), Qt::LeftButton);
    Pump();
    server->SetBody(7, DevList("<DevInfo><DevId>ACC6</DevId><DevSn>S</DevSn><Type>1002</Type><Group>5</Group>"
                               "</DevInfo><DevInfo><DevId>NEW7</DevId><DevSn>S</DevSn><Type>1002</Type></DevInfo>"));
    FetchLists();
    // Named nodes match by their device ids; NEW7 does not match at all.
    EXPECT_EQ(Shape(), (std::vector<std::string>{"搜索结果", "  ACC5", "  Yard", "    ACC6", "    Shed", "    ACC3",
                                                 "  a b&c::3", "    Gate", "    ACC1"}));
    QTest::mouseClick(panel.GetDlgItem(IDC_BTN_SHOW_ALL)->GetWidget(), Qt::LeftButton);
    Pump();
    EXPECT_EQ(Shape().front(), "a b&c");
    EXPECT_NE(Find("NEW7"), nullptr);
    EXPECT_EQ(Tree().GetParentItem(Find("NEW7")), Tree().GetRootItem()) << "no group: under the root";
}

} // namespace
