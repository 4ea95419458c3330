// The main window in LAN mode with simulated cameras (the simcamera program) in a
// network namespace the test program made: auto play from rows the sqlite3 tool
// wrote, a camera that ends and comes back on another port or as another type,
// the exit with streams running, and many windows in one process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QtTest/QTest>

#include <algorithm>
#include <cstdio>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "tests/lab/netns_lab.h"
#include "platform/video/kavex_video_test.h"
#include "ruviru/ruviru_test.h"
#include "tests/platform/video/media_fixture.h"
#include "tests/platform/video/picture_check.h"
#include "tests/platform/video/pulse_server.h"
#include "tests/zelvaro/main/main_lab.h"
#include "tests/zelvaro/screens/pane_grab.h"
#include "zelvaro/camera/camera_messages.h"
#include "zelvaro/db/my_ado_opt.h"
#include "zelvaro/trees/lan_dev_list_dlg.h"

extern char** environ;

namespace {

using namespace mainlab;

constexpr const char* kOne = "LIVEONE";
constexpr const char* kFour = "LIVEFOUR";

using vtest::JournalOf;

// Play ids that took a stream.
std::vector<int> StreamIds()
{
    std::vector<int> ids;
    for (int id = 0; id < KAVEXVIDEO_MAX_ID; ++id) {
        const KavexVideoJournal j = JournalOf(id);
        if (j.playId == id && j.state == KAVEXVIDEO_WAITING && j.opens > 0)
            ids.push_back(id);
    }
    return ids;
}

using vtest::Varied;

class MainLive : public MainLab {
protected:
    void SetUp() override
    {
        MainLab::SetUp();
        KavexVideoTest_Reset();
        m_media = vtest::Media("testsrc.h264");
        ASSERT_TRUE(fs::exists(m_media)) << m_media;
        fs::create_directories(m_dir + "/rec");
        // What the start-up tells the video library before the window opens.
        KavexVideo_SetRecPathlistStr((m_dir + "/rec").c_str());
    }
    void TearDown() override
    {
        CloseWindow();
        for (pid_t pid : m_children) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        KavexVideoTest_Reset();
        MainLab::TearDown();
    }
    pid_t StartSim(const std::string& address, const std::string& id, const std::string& type, int port)
    {
        std::vector<std::string> args = {SIMCAMERA, "--address", address, "--port", std::to_string(port), "--h264",
                                         m_media, "--control", "--http-port", "-1", "--id", id, "--type", type,
                                         "--interval-ms", "1000"};
        const std::string log = m_dir + "/cam-" + id + "-" + std::to_string(m_children.size()) + ".txt";
        const pid_t pid = lab::StartProgram(args, log, &m_children);
        EXPECT_TRUE(WaitFor([&] { return ReadText(log).find("control port") != std::string::npos; }, 20000))
            << ReadText(log + ".err");
        return pid;
    }
    void EndSim(pid_t pid)
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        m_children.erase(std::remove(m_children.begin(), m_children.end(), pid), m_children.end());
    }
    // The tour, written by the sqlite3 tool into the database the viewer made.
    void WriteTour()
    {
        { CMyAdoOpt made; ASSERT_TRUE(made.IsOpen()); }
        const std::string sql =
            "INSERT INTO auto_play (dev_id, channel, enable, dev_location, play, record, stream) VALUES "
            "('LIVEONE', 0, 1, 'one', 1, 1, 1), ('LIVEFOUR', 2, 1, 'four', 1, 0, 0), "
            "('LIVEFOUR', 3, 0, 'four', 1, 1, 1);";
        ASSERT_EQ(lab::RunProgram({"sqlite3", m_dir + "/" + CMyAdoOpt::kFileName, sql}), 0);
    }
    void WriteLiveConfig(bool autoPlay)
    {
        WriteConfig(std::string("[AUTOPLAY]\nENABLE=") + (autoPlay ? "1" : "0") + "\n[QMX_PATH]\nPATH_REC=" + m_dir +
                    "/rec\n");
    }
    CWndVideoPanel* PaneOf(const char* id, int chn) { return panes::PaneOf(*m_dlg->m_pVideoScreen, id, chn); }
    QImage PaneImage(CWndVideoPanel* pane) { return panes::PaneImage(*m_dlg->m_pVideoScreen, pane); }
    bool ShowsPicture(CWndVideoPanel* pane, std::int64_t after = 0, int ms = 30000)
    {
        return WaitFor([&] {
            return pane->m_nPlayId >= 0 && JournalOf(pane->m_nPlayId).drawn > after && Varied(PaneImage(pane));
        }, ms);
    }
    bool Exit()
    {
        m_answer = IDYES;
        m_dlg->SendMessage(WM_COMMAND, IDCANCEL, 0);
        return !m_dlg->IsWindowVisible();
    }

    std::string m_media;
    std::vector<pid_t> m_children;
};

TEST_F(MainLive, AutoPlayReconnectAndExit)
{
    // The LAN channels' reconnect wait shortened (10 s otherwise).
    RuviruLanTimes times{};
    times.reconnectWaitMs = 500;
    ASSERT_EQ(KavexRuviruTest_SetLanTimes(&times), 1);
    struct RestoreLanTimes {
        ~RestoreLanTimes() { KavexRuviruTest_SetLanTimes(nullptr); }
    } restoreLanTimes;
    pid_t one = StartSim("127.0.0.2", kOne, "0x10101", 19000);
    StartSim("127.0.0.3", kFour, "0xA1008", 19000);
    WriteTour();
    WriteLiveConfig(true);
    // A first window shows pictures and ends: the video library's decode workers
    // (one per processor) start at the first picture and stay for the process.
    ASSERT_TRUE(OpenWindow());
    ASSERT_TRUE(WaitFor([&] { return PaneOf(kOne, 0) && PaneOf(kFour, 2); }, 30000));
    ASSERT_TRUE(ShowsPicture(PaneOf(kOne, 0)));
    ASSERT_TRUE(Exit());
    CloseWindow();
    KavexVideoTest_Reset();
    m_log->Clear();
    const std::set<std::string> threadsBefore = ThreadIds();
    QElapsedTimer started;
    started.start();
    ASSERT_TRUE(OpenWindow());
    m_dlg->MoveWindow(0, 0, 1000, 800);
    CRecorder& list = Fill(MainRole::DevList);

    // The two tour rows play as the cameras are found; the disabled row does not.
    ASSERT_TRUE(WaitFor([&] { return PaneOf(kOne, 0) && PaneOf(kFour, 2); }, 30000));
    CWndVideoPanel* paneOne = PaneOf(kOne, 0);
    CWndVideoPanel* paneFour = PaneOf(kFour, 2);
    EXPECT_TRUE(ShowsPicture(paneOne));
    EXPECT_TRUE(ShowsPicture(paneFour));
    std::printf("two panes show pictures %lld ms after the window opened\n", static_cast<long long>(started.elapsed()));
    EXPECT_EQ(PaneOf(kFour, 3), nullptr);
    EXPECT_EQ(m_dlg->m_pVideoScreen->CountUsedScreens(), 2);
    EXPECT_EQ(StreamIds().size(), 2u);
    EXPECT_TRUE(WaitFor([&] { return JournalOf(paneOne->m_nPlayId).recordFiles > 0; }, 30000));
    EXPECT_EQ(JournalOf(paneFour->m_nPlayId).recordFiles, 0);
    EXPECT_EQ(m_dlg->DevMap().GetCount(), 2);
    CCamera* cameraOne = m_dlg->FindDevById(kOne);
    ASSERT_NE(cameraOne, nullptr);

    // The camera ends: the device list hears of the count and of its state.
    const std::size_t counts = list.Count(WM_DEVLIST_COUNT);
    EndSim(one);
    ASSERT_TRUE(WaitFor([&] { return cameraOne->GetOnline() == 0; }, 30000));
    EXPECT_TRUE(WaitFor([&] { return list.Count(WM_DEVLIST_COUNT) > counts; }, 20000));
    EXPECT_TRUE(WaitFor([&] {
        return std::any_of(list.m_got.begin(), list.m_got.end(), [&](const Received& r) {
            return r.message == WM_DEV_STATE_CHANGED && r.w == reinterpret_cast<WPARAM>(cameraOne) && r.l == 0;
        });
    }, 20000));

    // Back on another port: the same camera object plays again.
    const pid_t moved = StartSim("127.0.0.2", kOne, "0x10101", 19010);
    ASSERT_TRUE(WaitFor([&] { return cameraOne->GetOnline() == 1 && cameraOne->GetPort() == 19010; }, 30000));
    EXPECT_EQ(m_dlg->FindDevById(kOne), cameraOne);
    EXPECT_EQ(m_dlg->DevMap().GetCount(), 2);
    const std::int64_t drawn = JournalOf(paneOne->m_nPlayId).drawn;
    started.restart();
    EXPECT_TRUE(ShowsPicture(paneOne, drawn, 60000)) << "plays again";
    std::printf("plays again %lld ms after it was found on its new port\n", static_cast<long long>(started.elapsed()));

    // Back as another type: logged, and it keeps its type.
    EndSim(moved);
    StartSim("127.0.0.2", kOne, "0xA1008", 19020);
    EXPECT_TRUE(WaitFor([&] { return m_log->Count("Dev type changed pre=65793,now=659464") > 0; }, 30000));
    EXPECT_EQ(cameraOne->GetType(), 0x10101u);
    EXPECT_EQ(m_dlg->FindDevById(kOne), cameraOne);

    // The exit with the four-channel camera playing: both lines, the window gone.
    ASSERT_TRUE(Exit());
    EXPECT_EQ(m_log->Count("Kavex_Multicast_Terminal()"), 1u);
    EXPECT_EQ(m_log->Count("QMX_StopDescover()"), 1u);
    EXPECT_TRUE(StreamIds().empty());
    // As the start-up ends: the window is destroyed, then ExitInstance runs.
    m_dlg->DestroyWindow();
    ui::ProcessPending();
    m_app->ExitInstance();
    CloseWindow();
    // Every thread the window and its libraries started has ended.
    EXPECT_TRUE(WaitFor([&] { return ThreadIds() == threadsBefore; }, 30000))
        << "new threads: " << NewThreads(threadsBefore);
}

// The window's own bars and trees: a camera it discovers shows in the LAN tree; a
// double click on the node plays it in a free pane (a second stops it); choosing
// the pane makes the node the tree's caret, and choosing the node marks the pane.
TEST_F(MainLive, TreeNodePlaysInAPaneAndPaneAndNodeChooseEachOther)
{
    StartSim("127.0.0.2", kOne, "0x10101", 19000);
    WriteLiveConfig(false);
    ASSERT_TRUE(OpenWindow());
    m_dlg->MoveWindow(0, 0, 1000, 800);
    auto* list = dynamic_cast<CLANDevListDlg*>(m_dlg->RoleWnd(MainRole::DevList));
    ASSERT_NE(list, nullptr);
    CTreeLANDevList& tree = list->m_treeLan;
    CCamera* camera = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        camera = m_dlg->FindDevById(kOne);
        return camera && camera->GetTreeItem() && camera->GetOnline() == 1;
    }, 30000));
    const HTREEITEM node = camera->GetTreeItem();
    auto centre = [&](HTREEITEM h) {
        RECT r{};
        EXPECT_TRUE(tree.GetItemRect(h, &r, TRUE));
        return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    };
    auto image = [&] {
        int normal = -1, selected = -1;
        tree.GetItemImage(node, normal, selected);
        return normal;
    };
    ASSERT_TRUE(tree.IsWindowVisible());

    QTest::mouseDClick(tree.GetWidget(), Qt::LeftButton, {}, centre(node));
    ASSERT_TRUE(WaitFor([&] { return PaneOf(kOne, 0) != nullptr; }, 10000));
    CWndVideoPanel* pane = PaneOf(kOne, 0);
    EXPECT_TRUE(ShowsPicture(pane));
    EXPECT_TRUE(WaitFor([&] { return image() == 5; }, 10000));

    // Another pane chosen, then the node: the camera's pane is marked again.
    CDlgVideoScreen* grid = m_dlg->m_pVideoScreen;
    CWndVideoPanel* other = nullptr;
    for (int k = 0; k < grid->m_nScreenNum && !other; ++k)
        if (grid->PaneAt(k) != pane)
            other = grid->PaneAt(k);
    ASSERT_NE(other, nullptr);
    QTest::mouseClick(other->GetWidget(), Qt::LeftButton, {}, other->GetWidget()->rect().center());
    ASSERT_TRUE(WaitFor([&] { return other->m_bSelected && !pane->m_bSelected; }, 10000));
    QTest::mouseClick(tree.GetWidget(), Qt::LeftButton, {}, centre(tree.GetRootItem()));
    QTest::mouseClick(tree.GetWidget(), Qt::LeftButton, {}, centre(node));
    EXPECT_TRUE(WaitFor([&] { return pane->m_bSelected && !other->m_bSelected; }, 10000));

    // The root chosen in the tree, then the pane: the node is the caret again.
    QTest::mouseClick(tree.GetWidget(), Qt::LeftButton, {}, centre(tree.GetRootItem()));
    ASSERT_TRUE(WaitFor([&] { return tree.GetSelectedItem() == tree.GetRootItem(); }, 10000));
    QTest::mouseClick(other->GetWidget(), Qt::LeftButton, {}, other->GetWidget()->rect().center());
    QTest::mouseClick(pane->GetWidget(), Qt::LeftButton, {}, pane->GetWidget()->rect().center());
    EXPECT_TRUE(WaitFor([&] { return tree.GetSelectedItem() == node; }, 10000));
    ui::ProcessPending();
    EXPECT_TRUE(pane->m_bSelected);
    EXPECT_FALSE(other->m_bSelected);

    QTest::mouseDClick(tree.GetWidget(), Qt::LeftButton, {}, centre(node));
    EXPECT_TRUE(WaitFor([&] { return !camera->IsPlaying(0) && image() == 4; }, 10000));
}

TEST_F(MainLive, NoKeepsEveryStream)
{
    StartSim("127.0.0.2", kOne, "0x10101", 19000);
    WriteTour();
    WriteLiveConfig(true);
    ASSERT_TRUE(OpenWindow());
    ASSERT_TRUE(WaitFor([&] { return PaneOf(kOne, 0) != nullptr; }, 30000));
    CWndVideoPanel* pane = PaneOf(kOne, 0);
    ASSERT_TRUE(ShowsPicture(pane));
    m_answer = IDNO;
    m_dlg->SendMessage(WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(m_dlg->IsWindowVisible());
    EXPECT_TRUE(ShowsPicture(pane, JournalOf(pane->m_nPlayId).drawn));
    EXPECT_EQ(StreamIds().size(), 1u);
}

// The first line holding `part` (-1: none).
long IndexOf(const std::vector<std::string>& lines, const std::string& part)
{
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(part) != std::string::npos)
            return static_cast<long>(i);
    return -1;
}

TEST_F(MainLive, ListenOnAThenOnB)
{
    vtest::PulseServer pulse;
    ASSERT_TRUE(pulse.Ready());
    StartSim("127.0.0.2", kOne, "0x10101", 19000);
    StartSim("127.0.0.3", kFour, "0xA1008", 19000);
    WriteTour();
    WriteLiveConfig(true);
    ASSERT_TRUE(OpenWindow());
    ASSERT_TRUE(WaitFor([&] { return PaneOf(kOne, 0) && PaneOf(kFour, 2); }, 30000));
    const int a = PaneOf(kOne, 0)->m_nPlayId;
    const int b = PaneOf(kFour, 2)->m_nPlayId;
    CCamera* one = m_dlg->FindDevById(kOne);
    CCamera* four = m_dlg->FindDevById(kFour);

    m_dlg->PostMessage(WM_DEV_LISTEN, reinterpret_cast<WPARAM>(one), 0);
    ASSERT_TRUE(WaitFor([&] { return JournalOf(a).audioOpen == 1; }, 20000));
    m_dlg->PostMessage(WM_DEV_LISTEN, reinterpret_cast<WPARAM>(four), 2);
    ASSERT_TRUE(WaitFor([&] { return JournalOf(b).audioOpen == 1; }, 20000));
    EXPECT_EQ(JournalOf(a).audioOpen, 0);
    const std::vector<std::string> lines = m_log->Lines();
    const long closeA = IndexOf(lines, "= KavexVideo_AudioClose(" + std::to_string(a) + ")");
    const long openB = IndexOf(lines, "1 = KavexVideo_AudioOpen(" + std::to_string(b) + ", " + kFour + ")");
    ASSERT_GE(closeA, 0);
    ASSERT_GE(openB, 0);
    EXPECT_LT(closeA, openB) << "A's sound ends before B's opens";
}

TEST_F(MainLive, ManyWindowsWhileCamerasAnnounce)
{
    StartSim("127.0.0.2", kOne, "0x10101", 19000);
    StartSim("127.0.0.3", kFour, "0xA1008", 19000);
    WriteTour();
    WriteLiveConfig(true);
    std::set<std::string> threads;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(OpenWindow());
        // The first run ends before any camera appeared; the others once both
        // play their tour rows.
        if (run > 0) {
            ASSERT_TRUE(WaitFor([&] { return m_dlg->DevMap().GetCount() == 2; }, 30000));
            ASSERT_TRUE(WaitFor([&] { return m_dlg->m_pVideoScreen->CountUsedScreens() == 2; }, 30000));
        }
        ASSERT_TRUE(Exit());
        CloseWindow();
        // No window leaves a thread behind (the second run has started the
        // video library's decode workers, which stay).
        if (run == 1) {
            threads = ThreadIds();
        } else if (run > 1) {
            EXPECT_TRUE(WaitFor([&] { return ThreadIds() == threads; }, 30000)) << NewThreads(threads);
        }
    }
}

} // namespace
