// The LAN tree over discovery, in a network namespace the test makes: five
// simulated cameras announce (one a four-channel kind), two stop; the tree counts
// them, a double click plays a node's camera in a free pane of the grid and a
// second stops it, and three nodes chosen with Ctrl play in three panes from the
// menu. The main window's part is played by a stand-in that does what it will:
// it keeps the cameras in a device map, tells the panel of new cameras and state
// changes, and plays a node's channel in a free pane.
#include <gtest/gtest.h>

#include <algorithm>

#include <QTest>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/local/qmx_local.h"
#include "platform/local/records/text_field.h"
#include "platform/ui/controls/control_factory.h"
#include "platform/ui/qt/menu.h"
#include "platform/win/message_box.h"
#include "sim/camera/control_camera.h"
#include "tests/lab/netns_lab.h"
#include "tests/zelvaro/screens/grid_lab.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/camera/common_camera.h"
#include "zelvaro/camera/mul_camera.h"
#include "zelvaro/main/dev_map.h"
#include "zelvaro/res/templates.h"
#include "zelvaro/trees/dev_tree_nodes.h"
#include "zelvaro/trees/lan_dev_list_dlg.h"
#include "zelvaro/trees/tree_messages.h"

namespace {

namespace fs = std::filesystem;
using namespace gridlab;

class CMain : public CWnd {
public:
    BOOL OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) override
    {
        if (message == WM_DEV_STATE_CHANGED && panel) {
            panel->SendMessage(message, w, l);
        } else if (message == WM_DEV_DBLCLICK) {
            CCamera* camera = map->FindDevByTreeItem(reinterpret_cast<HTREEITEM>(w));
            if (camera)
                Toggle(camera, ChannelOfItem(camera, reinterpret_cast<HTREEITEM>(w)));
        } else if (message == WM_DEV_PLAY_MAIN) {
            auto* camera = reinterpret_cast<CCamera*>(w);
            if (!camera->IsPlaying(static_cast<int>(l)))
                Toggle(camera, static_cast<int>(l));
        }
        return CWnd::OnWndMsg(message, w, l, result);
    }
    // Plays the channel in a free pane, or stops it; the node shows the change.
    void Toggle(CCamera* camera, int chn)
    {
        if (camera->IsPlaying(chn)) {
            camera->StopPlay(chn);
        } else if (CWndVideoPanel* pane = grid->GetAFreeScreen()) {
            camera->Play(pane->m_hWnd, chn, 1);
            panes.push_back(pane);
        }
        panel->PostMessage(WM_DEV_STATE_CHANGED, reinterpret_cast<WPARAM>(camera), 0);
    }
    CLANDevListDlg* panel = nullptr;
    CDevMap* map = nullptr;
    CDlgVideoScreen* grid = nullptr;
    std::vector<CWndVideoPanel*> panes;
};

// Discovery's reports, on the library's thread: a camera per id into the map;
// the panel hears by post.
struct Discovery {
    std::mutex mutex;
    CDevMap* map = nullptr;
    HWND main = nullptr;
    HWND panel = nullptr;
};
Discovery* g_discovery = nullptr;

void OnDevice(void* data, void*, void*)
{
    const auto* info = static_cast<const LanDevInfo*>(data);
    std::lock_guard<std::mutex> hold(g_discovery->mutex);
    CCamera* camera = g_discovery->map->FindDevById(info->devId);
    const bool added = camera == nullptr;
    if (added) {
        camera = CCamera::IsMulChnDev(info->type) ? static_cast<CCamera*>(new CMulCamera())
                                                  : static_cast<CCamera*>(new CCommonCamera());
        camera->SetOwner(g_discovery->main);
    }
    camera->InitFromLanInfo(info);
    if (added) {
        g_discovery->map->AddDev(camera);
        PostMessage(g_discovery->panel, WM_DEV_ADDED, reinterpret_cast<WPARAM>(camera), 0);
    }
    PostMessage(g_discovery->panel, WM_DEV_STATE_CHANGED, reinterpret_cast<WPARAM>(camera), 0);
}

class TreeLan : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(geteuid(), 0u) << "the namespace needs root";
        ASSERT_TRUE(lab::EnterMulticastNamespace());
        char dir[] = "/tmp/treelanXXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        m_dir = dir;
        m_dir += "/";
        std::ofstream(m_dir + "local.ini") << "[timeouts]\nconnect_ms=1000\nreply_ms=4000\noffline_ms=3000\n"
                                               "[account]\nuser=kelpo\npassword=kelpo\n";
        setenv("QMXLOCAL_HOME", m_dir.c_str(), 1);
        ui::InstallResources();
        RegisterViewerTemplates();
        m_lab = std::make_unique<Lab>();
        ASSERT_TRUE(m_lab->HasMedia());
        ASSERT_TRUE(m_lab->Open(402, 302));
        app.m_pMainWnd = &main;
        app.m_nLoginMode = 0;
        app.m_strExeDir = m_dir;
        app.m_bLangAuto = 0;
        std::snprintf(app.m_szLangRes, sizeof app.m_szLangRes, "chs.ini");
        std::ofstream(m_dir + "chs.ini") << "[LANG_TRANSLATE]\r\n10011=LAN\r\n";
        SetMessageBoxHook([](const MessageBoxCall&) { return IDOK; });
        ASSERT_TRUE(main.Create(nullptr, "main", WS_POPUP | WS_VISIBLE, CRect(500, 0, 800, 600), nullptr, 0));
        CCamera::SetMainWindow(main.m_hWnd);
        ASSERT_TRUE(panel.Create(IDD_DLG_LAN_DEV_LIST, &main));
        panel.MoveWindow(0, 0, 300, 600);
        panel.ShowWindow(SW_SHOW);
        panel.m_pDevMap = panel.m_treeLan.m_pDevMap = panel.m_treeWan.m_pDevMap = &map;
        main.panel = &panel;
        main.map = &map;
        main.grid = &m_lab->grid;
        m_discovery.map = &map;
        m_discovery.main = main.m_hWnd;
        m_discovery.panel = panel.m_hWnd;
        g_discovery = &m_discovery;
        QMX_SetCallBack(0, OnDevice, nullptr);
        QMX_SetCallBack(1, OnDevice, nullptr);
    }
    void TearDown() override
    {
        QMX_StopDescover();
        QMX_SetCallBack(0, nullptr, nullptr);
        QMX_SetCallBack(1, nullptr, nullptr);
        ui::qt::SetPopupMenuHook({});
        for (CCamera* camera : map.Snapshot())
            camera->StopAll();
        for (auto& c : m_controls)
            c->Stop();
        if (IsWindow(panel.m_hWnd))
            panel.DestroyWindow();
        if (m_lab && IsWindow(m_lab->grid.m_hWnd))
            m_lab->grid.DestroyWindow();
        map.DeleteAll();
        g_discovery = nullptr;
        m_lab.reset();
        if (IsWindow(main.m_hWnd))
            main.DestroyWindow();
        CCamera::SetMainWindow(nullptr);
        SetMessageBoxHook({});
        app.m_pMainWnd = nullptr;
        if (!m_dir.empty())
            fs::remove_all(m_dir);
    }
    sim::ControlCamera& Announce(int i, const std::string& id, std::uint32_t type, int videoPort,
                                 std::vector<std::string> channels = {})
    {
        sim::ControlCameraConfig c;
        c.address = "127.0.0." + std::to_string(2 + i);
        c.devId = id;
        c.type = type;
        c.location = "";
        c.channelNames = std::move(channels);
        c.videoPort = videoPort;
        c.httpPort = -1;
        c.announceMs = 500;
        m_controls.push_back(std::make_unique<sim::ControlCamera>(c));
        std::string error;
        EXPECT_TRUE(m_controls.back()->Start(&error)) << error;
        return *m_controls.back();
    }
    CTreeLANDevList& Tree() { return panel.m_treeLan; }
    std::string RootText() { return Tree().GetItemText(Tree().GetRootItem()); }
    QPoint LabelCentre(HTREEITEM h)
    {
        RECT r{};
        EXPECT_TRUE(Tree().GetItemRect(h, &r, TRUE));
        return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    int Image(HTREEITEM h)
    {
        int image = -1, selected = -1;
        Tree().GetItemImage(h, image, selected);
        return image;
    }

    CZelvaroApp app;
    CDevMap map;
    CMain main;
    CLANDevListDlg panel;
    std::unique_ptr<Lab> m_lab;
    std::vector<std::unique_ptr<sim::ControlCamera>> m_controls;
    Discovery m_discovery;
    std::string m_dir;
};

TEST_F(TreeLan, DiscoveredCamerasCountPlayAndStop)
{
    const std::vector<std::string> ids = {"TREELAN0", "TREELAN1", "TREELAN2", "TREELAN3", "TREELAN4"};
    for (int i = 0; i < 5; ++i) {
        const std::string ip = "127.0.0." + std::to_string(2 + i);
        sim::LanCamera& video = m_lab->StartSim(ip, ids[static_cast<size_t>(i)]);
        if (i == 4)
            Announce(i, ids[4], 0xA1008, video.VideoPort(), {"Door", "", "", ""});
        else
            Announce(i, ids[static_cast<size_t>(i)], 0x10101, video.VideoPort());
    }
    ASSERT_EQ(QMX_StartDescover("234.10.10.1", 13000), 1);
    // The count can reach the root before the last cameras' nodes: wait for both.
    ASSERT_TRUE(WaitFor([&] {
        return RootText() == "LAN(5/5)" && std::all_of(ids.begin(), ids.end(), [&](const std::string& id) {
                   CCamera* camera = map.FindDevById(id.c_str());
                   return camera && camera->GetTreeItem();
               });
    }, 30000)) << RootText();
    auto* four = dynamic_cast<CMulCamera*>(map.FindDevById("TREELAN4"));
    ASSERT_NE(four, nullptr);
    ASSERT_NE(four->GetTreeItem(), nullptr);
    std::vector<std::string> channels;
    for (int c = 0; c < 4; ++c)
        channels.push_back(Tree().GetItemText(four->GetChnTreeItem(c)));
    EXPECT_EQ(channels, (std::vector<std::string>{"Door", "channel1", "channel2", "channel3"}));
    EXPECT_EQ(Image(four->GetTreeItem()), 4);

    // Two stop announcing: discovery reports them offline.
    m_controls[3]->Stop();
    m_controls[4]->Stop();
    ASSERT_TRUE(WaitFor([&] { return RootText() == "LAN(3/5)"; }, 30000)) << RootText();
    CCamera* gone = map.FindDevById("TREELAN3");
    auto grey = [&](HTREEITEM h) { return Tree().m_mapColorFont.at(h)->color == RGB(128, 128, 128); };
    EXPECT_TRUE(WaitFor([&] { return Image(gone->GetTreeItem()) == 0 && grey(gone->GetTreeItem()); }, 10000));
    EXPECT_TRUE(WaitFor([&] { return Image(four->GetTreeItem()) == 0 && grey(four->GetChnTreeItem(0)); }, 10000));

    // A double click plays the node's camera in a free pane; a second stops it.
    CCamera* first = map.FindDevById("TREELAN0");
    QTest::mouseDClick(Tree().GetWidget(), Qt::LeftButton, {}, LabelCentre(first->GetTreeItem()));
    ASSERT_TRUE(WaitFor([&] { return main.panes.size() == 1u; }, 10000));
    CWndVideoPanel* pane = main.panes[0];
    EXPECT_TRUE(m_lab->ShowsPicture(pane)) << "the pane shows the sim camera's picture";
    EXPECT_TRUE(WaitFor([&] { return Image(first->GetTreeItem()) == 5; }, 10000));
    QTest::mouseDClick(Tree().GetWidget(), Qt::LeftButton, {}, LabelCentre(first->GetTreeItem()));
    EXPECT_TRUE(WaitFor([&] { return !first->IsPlaying(0) && Image(first->GetTreeItem()) == 4; }, 10000));

    // Three nodes with Ctrl, a right click, "MAIN STREAM": three panes play.
    ASSERT_EQ(m_lab->grid.SetLayout(4), 4);
    main.panes.clear();
    CCamera* second = map.FindDevById("TREELAN1");
    CCamera* third = map.FindDevById("TREELAN2");
    QTest::mouseClick(Tree().GetWidget(), Qt::LeftButton, {}, LabelCentre(first->GetTreeItem()));
    QTest::mouseClick(Tree().GetWidget(), Qt::LeftButton, Qt::ControlModifier, LabelCentre(second->GetTreeItem()));
    QTest::mouseClick(Tree().GetWidget(), Qt::LeftButton, Qt::ControlModifier, LabelCentre(third->GetTreeItem()));
    ui::qt::SetPopupMenuHook([](const ui::qt::PopupMenuCall&) { return 32803u; });
    QTest::mouseClick(Tree().GetWidget(), Qt::RightButton, {}, LabelCentre(third->GetTreeItem()));
    ASSERT_TRUE(WaitFor([&] { return main.panes.size() == 3u; }, 10000));
    for (CWndVideoPanel* p : main.panes)
        EXPECT_TRUE(m_lab->ShowsPicture(p));
    for (CCamera* c : {first, second, third})
        EXPECT_TRUE(WaitFor([&] { return Image(c->GetTreeItem()) == 5; }, 10000)) << c->GetDevId();
}

} // namespace
