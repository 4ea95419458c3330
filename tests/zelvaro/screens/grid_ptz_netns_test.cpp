// Pan and tilt from presses on a pane, in a network namespace the test makes:
// a simulated camera (control side and video side on one address) found by
// discovery through the local library, played into a 400 x 300 pane of the
// grid, steered by presses in the pane's bands and by the main window's relay.
#include <gtest/gtest.h>

#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/local/qmx_local.h"
#include "platform/local/records/text_field.h"
#include "platform/ui/controls/control_factory.h"
#include "platform/win/message_box.h"
#include "sim/camera/control_camera.h"
#include "tests/lab/netns_lab.h"
#include "tests/zelvaro/screens/grid_lab.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/res/templates.h"

namespace {

namespace fs = std::filesystem;
using namespace gridlab;

// What the main window does with discovery's reports: a camera per device id.
struct Found {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<CCamera>> cameras;
    HWND owner = nullptr;
    CCamera* Find(const std::string& id)
    {
        std::lock_guard<std::mutex> hold(mutex);
        auto it = cameras.find(id);
        return it == cameras.end() ? nullptr : it->second.get();
    }
};
Found* g_found = nullptr;

void OnOnline(void* data, void*, void*)
{
    const auto* info = static_cast<const LanDevInfo*>(data);
    const std::string id(local::FieldText(info->devId));
    std::lock_guard<std::mutex> hold(g_found->mutex);
    auto& camera = g_found->cameras[id];
    if (!camera) {
        camera = std::make_unique<CCommonCamera>();
        camera->SetOwner(g_found->owner);
    }
    camera->InitFromLanInfo(info);
}

class GridPtz : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(geteuid(), 0u) << "the namespace needs root";
        ASSERT_TRUE(lab::EnterMulticastNamespace());
        char dir[] = "/tmp/gridptzXXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        m_dir = dir;
        std::ofstream(m_dir + "/local.ini") << "[timeouts]\nconnect_ms=1000\nreply_ms=4000\noffline_ms=4000\n"
                                               "[account]\nuser=kelpo\npassword=kelpo\n";
        setenv("QMXLOCAL_HOME", m_dir.c_str(), 1);
        ui::InstallResources();
        RegisterViewerTemplates();
        m_lab = std::make_unique<Lab>();
        ASSERT_TRUE(m_lab->HasMedia());
        ASSERT_TRUE(m_lab->Open(402, 302));
        app.m_pMainWnd = &m_lab->owner;
        app.m_nLoginMode = 0;
        SetMessageBoxHook([](const MessageBoxCall&) { return IDOK; });
        m_found.owner = m_lab->owner.m_hWnd;
        g_found = &m_found;
        QMX_SetCallBack(0, OnOnline, nullptr);
    }
    void TearDown() override
    {
        QMX_StopDescover();
        QMX_SetCallBack(0, nullptr, nullptr);
        if (m_lab && IsWindow(m_lab->grid.m_hWnd))
            m_lab->grid.DestroyWindow();
        m_found.cameras.clear();
        g_found = nullptr;
        if (m_control)
            m_control->Stop();
        m_lab.reset();
        SetMessageBoxHook({});
        app.m_pMainWnd = nullptr;
        if (!m_dir.empty())
            fs::remove_all(m_dir);
    }
    void Press(CWndVideoPanel* pane, int x, int y)
    {
        QTest::mousePress(pane->GetWidget(), Qt::LeftButton, {}, QPoint(x, y));
        QTest::mouseRelease(pane->GetWidget(), Qt::LeftButton, {}, QPoint(x, y));
        ui::ProcessPending();
    }
    std::vector<std::string> PtzTexts() { return m_control->Stats().ptzTexts; }
    // A control and video sim on 127.0.0.2, its camera as discovery makes it,
    // online. Ids differ by test: the LAN library keeps a stopped id's node a while.
    CCamera* DiscoverCamera(const std::string& id)
    {
        sim::LanCamera& video = m_lab->StartSim("127.0.0.2", id);
        sim::ControlCameraConfig c;
        c.address = "127.0.0.2";
        c.devId = id;
        c.videoPort = video.VideoPort();
        c.httpPort = -1;
        c.announceMs = 60000;
        m_control = std::make_unique<sim::ControlCamera>(c);
        std::string error;
        EXPECT_TRUE(m_control->Start(&error)) << error;
        EXPECT_EQ(QMX_StartDescover("234.10.10.1", 13000), 1);
        if (!WaitFor([&] { return m_found.Find(id) && m_found.Find(id)->GetOnline() == 1; }, 20000))
            return nullptr;
        return m_found.Find(id);
    }

    CZelvaroApp app;
    std::unique_ptr<Lab> m_lab;
    std::unique_ptr<sim::ControlCamera> m_control;
    Found m_found;
    std::string m_dir;
};

std::string Ptz(const char* command) { return std::string("<PTZ><CMD>") + command + "</CMD><STEP>0</STEP></PTZ>"; }

TEST_F(GridPtz, PressesInTheBandsSteerTheCamera)
{
    CCamera* camera = DiscoverCamera("GRIDPTZ");
    ASSERT_NE(camera, nullptr) << "discovery finds the camera";

    CDlgVideoScreen& grid = m_lab->grid;
    ASSERT_EQ(grid.SetLayout(1), 1);
    CWndVideoPanel* pane = grid.GetAFreeScreen();
    ASSERT_NE(pane, nullptr);
    ASSERT_EQ(camera->Play(pane->m_hWnd, 0, 1), 1);
    ASSERT_TRUE(m_lab->ShowsPicture(pane));
    CRect r;
    pane->GetClientRect(&r);
    ASSERT_EQ(r.Width(), 400);
    ASSERT_EQ(r.Height(), 300);

    // The first press only selects; the corner and the centre steer nothing.
    Press(pane, 50, 150);
    EXPECT_TRUE(pane->m_bSelected);
    for (auto [x, y] : {std::pair{50, 150}, {350, 150}, {200, 30}, {200, 280}, {50, 20}, {200, 150}})
        Press(pane, x, y);
    ASSERT_TRUE(m_control->WaitFor([](const sim::ControlCameraStats& s) { return s.ptzTexts.size() >= 4; }, 20000));
    // Each request is a connection of its own: wait for a straggler before judging the order.
    const std::vector<std::string> want = {Ptz("LEFT"), Ptz("RIGHT"), Ptz("UP"), Ptz("DOWN")};
    std::vector<std::string> got = PtzTexts();
    std::vector<std::string> sorted = got, wantSorted = want;
    std::sort(sorted.begin(), sorted.end());
    std::sort(wantSorted.begin(), wantSorted.end());
    EXPECT_EQ(sorted, wantSorted) << "left, right, up, down; nothing for the corner and the centre";

    // The main window's relay through the grid reaches the selected pane's camera.
    grid.PostMessage(WM_PTZ_COMMAND, 1, 0);  // up
    ASSERT_TRUE(WaitFor([&] { return PtzTexts().size() >= 5; }, 20000)) << "the loop delivers the post";
    EXPECT_EQ(PtzTexts().back(), Ptz("UP"));
    EXPECT_TRUE(m_lab->ShowsPicture(pane, Journal(pane->m_nPlayId).drawn)) << "the stream goes on";
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(PtzTexts().size(), 5u);
}

// The relay searches the page shown: a pane selected on roll-play page 2 is
// steered, though it is not among the first screens of the layout.
TEST_F(GridPtz, TheRelayReachesTheSelectedPanesCameraOnRollPlayPage2)
{
    CCamera* camera = DiscoverCamera("GRIDPTZROLL");
    ASSERT_NE(camera, nullptr) << "discovery finds the camera";
    CDlgVideoScreen& grid = m_lab->grid;
    ASSERT_EQ(grid.SetLayout(1), 1);
    CWndVideoPanel* first = grid.GetAFreeScreen();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(m_lab->Camera(1)->Play(first->m_hWnd, 0, 1), 1);  // a camera without PTZ on page 1
    CWndVideoPanel* second = grid.GetAFreeScreen();
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(camera->Play(second->m_hWnd, 0, 1), 1);

    // Roll play one screen a page: page 1 shows the first pane, page 2 the discovered camera's.
    m_lab->owner.m_bRollPlay = TRUE;
    grid.SetRollPlayLayout(1);
    ASSERT_EQ(grid.SendMessage(WM_ROLLPLAY_NEXT), 0);
    ASSERT_TRUE(second->IsWindowVisible());
    ASSERT_FALSE(first->IsWindowVisible());
    ASSERT_TRUE(m_lab->ShowsPicture(second));
    Press(second, 200, 150);  // selects; the centre steers nothing
    ASSERT_TRUE(second->m_bSelected);
    EXPECT_FALSE(first->m_bSelected);

    grid.PostMessage(WM_PTZ_COMMAND, 2, 0);  // down, as the main window's bar sends it
    ASSERT_TRUE(WaitFor([&] { return !PtzTexts().empty(); }, 20000)) << "the page-2 pane's camera is steered";
    EXPECT_EQ(PtzTexts(), std::vector<std::string>{Ptz("DOWN")});
    EXPECT_TRUE(m_lab->ShowsPicture(second, Journal(second->m_nPlayId).drawn)) << "the stream goes on";
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(PtzTexts().size(), 1u);
}

} // namespace
