// A camera's memory card end to end, in a network namespace each test makes:
// on the LAN the simulated camera's control side (card lists and play replies
// through the local library) and its video port (card playback through
// Ruviru's LAN exports); on the account path Ruviru's P2P exports to the
// signalling simulator, whose device answers from its card folder and plays
// through its media side. The owner and the pane are offscreen windows of the
// window layer; the pane's picture is grabbed.
#include <gtest/gtest.h>

#include <QApplication>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/local/qmx_local.h"
#include "platform/local/records/text_field.h"
#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "ruviru/ruviru.h"
#include "sim/camera/annexb.h"
#include "sim/camera/control_camera.h"
#include "sim/camera/lan_camera.h"
#include "sim/media/card_folder.h"
#include "tests/lab/netns_lab.h"
#include "tests/platform/ui/qt/gui_test_util.h"
#include "tests/zelvaro/camera/account_lab.h"
#include "tests/zelvaro/camera/stream_test_util.h"
#include "zelvaro/camera/common_camera.h"
#include "zelvaro/main/wan_card_resp.h"

namespace {

namespace fs = std::filesystem;
using namespace camtest;

constexpr const char* kGroup = "234.10.10.1";
constexpr int kPort = 13000;
// Ruviru's login, NAT probe and connection take seconds in the namespace.
constexpr int kReplyMs = 60000;

// The owner: what reached it, with the copies its messages carried read while
// the handler ran (the window layer frees them afterwards).
class COwner : public CTestWindow {
public:
    COwner()
    {
        m_handler = [this](UINT m, WPARAM w, LPARAM) -> LRESULT {
            if (m == WM_SD_PLAY_STARTED && w)
                startedStatus.push_back(static_cast<int>(reinterpret_cast<const SDPlayResp*>(w)->status));
            if (m == WM_SD_PLAYPOS_RESP && w)
                positions.push_back(static_cast<int>(reinterpret_cast<const SDPlayPosResp*>(w)->position));
            return 0;
        };
    }
    std::size_t Count(UINT message) const
    {
        std::size_t n = 0;
        for (const ReceivedMessage& r : m_received)
            n += r.message == message;
        return n;
    }
    // The index of the first message of this kind; npos when none came.
    std::size_t First(UINT message) const
    {
        for (std::size_t i = 0; i < m_received.size(); ++i)
            if (m_received[i].message == message)
                return i;
        return std::string::npos;
    }
    std::vector<int> startedStatus;
    std::vector<int> positions;
};

// What both paths share: the card folder, the owner, the pane and the steps.
class CardLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(geteuid(), 0u) << "the namespace lab needs root";
        ASSERT_TRUE(lab::EnterMulticastNamespace());
        ui::SetGuiThread();
        KavexVideoTest_Reset();
        char dir[] = "/tmp/camcardlabXXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        m_dir = dir;
        m_card = m_dir + "/card";
        fs::create_directories(m_card + "/day");
        for (int i = 1; i <= 150; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "rec%03d.h264", i);
            std::ofstream(m_card + "/day/" + name) << "x";
        }
        sim::ReadFileBytes(vtest::Media("testsrc.h264"), m_h264);
        ASSERT_FALSE(m_h264.empty()) << "test media missing";
        // At the card's top: the simulated camera's video port plays by base
        // name. The device cuts its card files at 4-byte start codes: inside a
        // picture the units get 3-byte ones, so each cut is a whole picture.
        std::string card;
        static const std::string k4("\0\0\0\x01", 4);
        for (const sim::Frame& f : sim::SplitAnnexB(m_h264)) {
            std::string frame(f.begin(), f.end());
            for (std::size_t at = frame.find(k4, 4); at != std::string::npos; at = frame.find(k4, at + 3))
                frame.erase(at, 1);
            card += frame;
        }
        std::ofstream(m_card + "/a.h264", std::ios::binary) << card;
    }
    void TearDown() override
    {
        KavexVideoTest_RefuseWindows(0);
        KavexVideoTest_Reset();
        ui::ProcessPending();
        if (!m_dir.empty())
            fs::remove_all(m_dir);
    }

    bool Pump(const std::function<bool()>& done, int ms = kReplyMs)
    {
        return WaitFor([&] {
            ui::ProcessPending();
            return done();
        }, ms);
    }
    std::vector<std::string> DirNames(CCamera* camera)
    {
        SDDirList h{};
        SDListEntry area[100];
        camera->CopySDDirList(&h, area);
        std::vector<std::string> out;
        for (std::uint32_t i = 0; h.entries && i < h.count; ++i)
            out.emplace_back(h.entries[i].name);
        return out;
    }
    std::vector<std::string> FileNames(CCamera* camera)
    {
        SDFileList h{};
        SDListEntry area[100];
        camera->CopySDFileList(&h, area);
        std::vector<std::string> out;
        for (std::uint32_t i = 0; h.entries && i < h.count; ++i)
            out.emplace_back(h.entries[i].name);
        return out;
    }

    // Pages of 100 and 50 of a 150-file folder, as folder and as file lists;
    // start 0 refused before anything is sent.
    void ListPages(CCamera* camera, const std::function<int()>& listRequests)
    {
        struct Page {
            int start;
            std::size_t held;
            const char* first;
            const char* last;
        } pages[] = {{1, 100, "rec001.h264", "rec100.h264"}, {101, 50, "rec101.h264", "rec150.h264"}};
        for (const Page& p : pages) {
            SCOPED_TRACE(p.start);
            const std::size_t dirs = m_owner.Count(WM_SD_DIRLIST_RESP);
            ASSERT_EQ(camera->SDGetDirList("day", p.start, 100), 1);
            ASSERT_TRUE(Pump([&] { return m_owner.Count(WM_SD_DIRLIST_RESP) > dirs; })) << Diagnose();
            const std::vector<std::string> d = DirNames(camera);
            ASSERT_EQ(d.size(), p.held);
            EXPECT_EQ(d.front(), p.first);
            EXPECT_EQ(d.back(), p.last);

            const std::size_t files = m_owner.Count(WM_SD_FILELIST_RESP);
            ASSERT_EQ(camera->SDGetFileList("day", "2026-12-19 00:00:00", 1440, p.start, 100), 1);
            ASSERT_TRUE(Pump([&] { return m_owner.Count(WM_SD_FILELIST_RESP) > files; })) << Diagnose();
            EXPECT_EQ(FileNames(camera), d);
        }
        for (const ReceivedMessage& r : m_owner.m_received)
            if (r.message == WM_SD_DIRLIST_RESP || r.message == WM_SD_FILELIST_RESP) {
                EXPECT_EQ(r.wParam, reinterpret_cast<WPARAM>(camera));
                EXPECT_EQ(r.lParam, 0);
            }
        const int before = listRequests();
        EXPECT_EQ(camera->SDGetDirList("day", 0, 100), -1);
        // The next request is the only one the device sees.
        const std::size_t dirs = m_owner.Count(WM_SD_DIRLIST_RESP);
        ASSERT_EQ(camera->SDGetDirList("day", 1, 10), 1);
        ASSERT_TRUE(Pump([&] { return m_owner.Count(WM_SD_DIRLIST_RESP) > dirs; })) << Diagnose();
        EXPECT_EQ(listRequests(), before + 1);
        EXPECT_EQ(DirNames(camera).size(), 10u);
    }

    // Started, then frame events while the pane shows the card's picture; a
    // second SDPlay refused; position (answered when asked) and speed; stop.
    void PlayAndStop(CCamera* camera, bool positionAnswered)
    {
        CPane pane;
        m_owner.m_received.clear();
        ASSERT_EQ(camera->SDPlay("a.h264", pane.m_hWnd, 1), 1);
        ASSERT_TRUE(Pump([&] { return camera->IsSDPlaying() || m_owner.Count(WM_SD_PLAY_FAILED) > 0; }))
            << "no playback reply";
        ASSERT_TRUE(camera->IsSDPlaying()) << "the playback failed";
        const int id = camera->GetSDPlayId();
        ASSERT_GE(id, 0);
        ASSERT_TRUE(Pump([&] { return m_owner.Count(WM_SD_PLAY_EVENT) >= 10 && pane.ShowsPicture(id); }))
            << m_owner.Count(WM_SD_PLAY_EVENT) << " events (" << Events() << "), drawn " << Journal(id).drawn
            << ", inputs " << Journal(id).inputs << "; " << Diagnose();
        ASSERT_EQ(m_owner.startedStatus, std::vector<int>{0});
        EXPECT_LT(m_owner.First(WM_SD_PLAY_STARTED), m_owner.First(WM_SD_PLAY_EVENT));
        EXPECT_EQ(m_owner.Count(WM_SD_PLAY_FAILED), 0u);
        for (const ReceivedMessage& r : m_owner.m_received) {
            if (r.message == WM_SD_PLAY_EVENT) {
                EXPECT_EQ(r.wParam, 0u) << "frame events";
            }
        }

        EXPECT_EQ(camera->SDPlay("a.h264", pane.m_hWnd, 1), 0);
        EXPECT_EQ(camera->GetSDPlayId(), id);

        EXPECT_EQ(camera->SDPlayPosReq(2), 1);
        EXPECT_EQ(camera->SDPlaySpeedReq(2), 1);
        if (positionAnswered) {
            ASSERT_TRUE(Pump([&] { return !m_owner.positions.empty(); }));
            EXPECT_EQ(m_owner.positions, std::vector<int>{2});
            ASSERT_TRUE(Pump([&] { return m_owner.Count(WM_SD_PLAYSPEED_RESP) == 1; }));
        }

        EXPECT_EQ(camera->SDStopPlay(), 1);
        EXPECT_FALSE(camera->IsSDPlaying());
        EXPECT_EQ(camera->GetSDPlayId(), -1);
        EXPECT_EQ(camera->SDStopPlay(), 0);
        EXPECT_EQ(Journal(id).state, KAVEXVIDEO_STOPPED);
    }

    // The device accepts, the video library refuses the window: the start is
    // followed by the failure and nothing plays.
    void RefusedStart(CCamera* camera)
    {
        CPane pane;
        m_owner.m_received.clear();
        KavexVideoTest_RefuseWindows(1);
        ASSERT_EQ(camera->SDPlay("a.h264", pane.m_hWnd, 1), 1);
        ASSERT_TRUE(Pump([&] { return m_owner.Count(WM_SD_PLAY_FAILED) == 1; }));
        KavexVideoTest_RefuseWindows(0);
        EXPECT_EQ(m_owner.Count(WM_SD_PLAY_STARTED), 1u);
        EXPECT_LT(m_owner.First(WM_SD_PLAY_STARTED), m_owner.First(WM_SD_PLAY_FAILED));
        EXPECT_FALSE(camera->IsSDPlaying());
        EXPECT_EQ(camera->GetSDPlayId(), -1);
        EXPECT_EQ(camera->SDStopPlay(), 0);
    }

    std::string Events()
    {
        std::string s;
        for (const ReceivedMessage& r : m_owner.m_received)
            if (r.message == WM_SD_PLAY_EVENT)
                s += std::to_string(r.wParam) + " ";
        return s;
    }
    virtual std::string Diagnose() { return {}; }

    // A file the card does not hold: the failure, no playback.
    void MissingFile(CCamera* camera)
    {
        camera->SDStopPlay();
        CPane pane;
        m_owner.m_received.clear();
        ASSERT_EQ(camera->SDPlay("missing.h264", pane.m_hWnd, 1), 1);
        ASSERT_TRUE(Pump([&] { return m_owner.Count(WM_SD_PLAY_FAILED) == 1; }));
        EXPECT_EQ(m_owner.Count(WM_SD_PLAY_STARTED), 0u);
        EXPECT_FALSE(camera->IsSDPlaying());
        // Not active: the next play goes out.
        EXPECT_EQ(camera->SDPlay("missing.h264", pane.m_hWnd, 1), 1);
        ASSERT_TRUE(Pump([&] { return m_owner.Count(WM_SD_PLAY_FAILED) == 2; })) << Diagnose();
    }

    std::string m_dir, m_card;
    std::vector<std::uint8_t> m_h264;
    COwner m_owner;
};

// The LAN: discovery finds the simulated camera, whose video port plays the card.
struct Reports {
    std::mutex m;
    std::vector<LanDevInfo> all;
    static void OnOnline(void* data, void*, void* context)
    {
        auto* r = static_cast<Reports*>(context);
        std::lock_guard<std::mutex> hold(r->m);
        r->all.push_back(*static_cast<const LanDevInfo*>(data));
    }
    bool Has(const std::string& id, LanDevInfo* out)
    {
        std::lock_guard<std::mutex> hold(m);
        for (const LanDevInfo& i : all)
            if (local::FieldText(i.devId) == id) {
                *out = i;
                return true;
            }
        return false;
    }
};

class LanCardLab : public CardLab {
protected:
    void SetUp() override
    {
        CardLab::SetUp();
        if (HasFatalFailure())
            return;
        std::ofstream(m_dir + "/local.ini") << "[timeouts]\nconnect_ms=1000\nreply_ms=4000\noffline_ms=4000\n"
                                               "[account]\nuser=kelpo\npassword=kelpo\n";
        setenv("QMXLOCAL_HOME", m_dir.c_str(), 1);
        ASSERT_EQ(Kavex_Multicast_Init("234.10.10.72", 13072), 1);

        sim::LanCameraConfig v;
        v.address = "127.0.0.2";
        v.safeLoginPort = 0;
        v.puaId = "CARDLAN1";
        v.cardDir = m_card;
        v.frames = sim::SplitAnnexB(m_h264);
        m_video = std::make_unique<sim::LanCamera>(v);
        std::string error;
        ASSERT_TRUE(m_video->Start(&error)) << error;

        sim::ControlCameraConfig c;
        c.address = "127.0.0.2";
        c.devId = "CARDLAN1";
        c.httpPort = -1;
        c.announceMs = 60000;
        c.videoPort = m_video->VideoPort();
        c.cardDir = m_card;
        m_control = std::make_unique<sim::ControlCamera>(c);
        ASSERT_TRUE(m_control->Start(&error)) << error;

        QMX_SetCallBack(0, &Reports::OnOnline, &m_reports);
        ASSERT_EQ(QMX_StartDescover(kGroup, kPort), 1);
        LanDevInfo info{};
        ASSERT_TRUE(WaitFor([&] { return m_reports.Has("CARDLAN1", &info); }, 10000));
        m_camera = std::make_unique<CCommonCamera>();
        m_camera->SetOwner(m_owner.m_hWnd);
        m_camera->SetClientId("PUC-CARDLAN");
        m_camera->InitFromLanInfo(&info);
        ASSERT_TRUE(m_camera->IsLan());
        Pump([] { return ui::PendingPostCount() == 0; }, 5000);
        m_owner.m_received.clear();
    }
    void TearDown() override
    {
        if (m_camera)
            m_camera->StopAll();
        m_camera.reset();
        QMX_StopDescover();
        QMX_SetCallBack(0, nullptr, nullptr);
        Kavex_Multicast_Terminal();
        if (m_control)
            m_control->Stop();
        if (m_video)
            m_video->Stop();
        CardLab::TearDown();
    }
    int ListRequests() { return m_control->Stats().requests; }
    std::string Diagnose() override
    {
        const sim::LanCameraStats s = m_video->Stats();
        std::string out = "connections " + std::to_string(s.connections) + ", frames " + std::to_string(s.framesSent);
        for (const std::string& a : s.answers)
            out += " [" + a + "]";
        return out;
    }

    Reports m_reports;
    std::unique_ptr<sim::LanCamera> m_video;
    std::unique_ptr<sim::ControlCamera> m_control;
    std::unique_ptr<CCommonCamera> m_camera;
};

TEST_F(LanCardLab, ListsComePageByPageAndStartZeroSendsNothing)
{
    ListPages(m_camera.get(), [this] { return ListRequests(); });
    // A reply naming another device (the slot the LAN callback calls) is refused.
    std::vector<SDListEntry> e(3);
    SDDirList other{};
    std::strcpy(other.devId, "CARDLAN2");
    other.count = 3;
    other.entries = e.data();
    const std::size_t before = m_owner.m_received.size();
    EXPECT_EQ(m_camera->Notify_SD_GetDirLst(&other, nullptr), -1);
    Pump([] { return ui::PendingPostCount() == 0; }, 5000);
    EXPECT_EQ(m_owner.m_received.size(), before);
    EXPECT_EQ(DirNames(m_camera.get()).size(), 10u);
}

TEST_F(LanCardLab, PlaybackShowsTheCardFileAndAnswersPositionAndSpeed)
{
    PlayAndStop(m_camera.get(), true);
    MissingFile(m_camera.get());
    RefusedStart(m_camera.get());
}

// A camera that goes while its card playback runs ends it: the pane is no
// longer drawn into, and the frame events that follow find no camera.
TEST_F(LanCardLab, DestroyedCameraEndsItsPlayback)
{
    CPane pane;
    ASSERT_EQ(m_camera->SDPlay("a.h264", pane.m_hWnd, 1), 1);
    ASSERT_TRUE(Pump([&] { return m_owner.Count(WM_SD_PLAY_EVENT) >= 5; }));
    const int id = m_camera->GetSDPlayId();
    ASSERT_GE(id, 0);
    m_camera.reset();
    EXPECT_EQ(Journal(id).state, KAVEXVIDEO_STOPPED);
    // What was posted before the camera went may still arrive; nothing after.
    const std::size_t events = m_owner.Count(WM_SD_PLAY_EVENT) + ui::PendingPostCount(WM_SD_PLAY_EVENT);
    const long sent = m_video->Stats().framesSent;
    Pump([&] { return m_video->Stats().framesSent > sent + 10; }, 2000);
    Pump([] { return ui::PendingPostCount() == 0; }, 5000);
    EXPECT_EQ(m_owner.Count(WM_SD_PLAY_EVENT), events) << "events after the camera went";
}

// The account path: the device's notifies reach the cameras as the main window
// routes them.
struct CardRoute : AccountRoute {
    static void OnNotify(const char* text, int code, int success, void* cookie)
    {
        auto* r = static_cast<CardRoute*>(cookie);
        const CameraLookup find = [r](const char* id) { return r->Find(id); };
        // A refused playback (a missing file) comes as a failure with the
        // device's reply: it goes to the camera too, which posts the failure.
        if (code == SD_PlyRecVideo) {
            OnWanSDPlyRecResp(text, find);
            ++r->playReplies;
            return;
        }
        if ((success & 0xFF) == 0)
            return;
        if (code == SD_GetDirList) {
            const int reached = OnWanSDGetDirLstResp(text, find);
            std::lock_guard<std::mutex> hold(r->m);
            r->dirReplies.push_back(reached);
        }
        else if (code == SD_GetFileList)
            OnWanSDGetFlLstResp(text, find);
    }
    std::vector<int> DirReplies()
    {
        std::lock_guard<std::mutex> hold(m);
        return dirReplies;
    }
    std::vector<int> dirReplies; // what each folder reply's handler answered
    std::atomic<int> playReplies{0}; // play replies handled
};

class WanCardLab : public CardLab {
protected:
    void SetUp() override
    {
        CardLab::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_acct.signal.Start("127.0.0.1", 0));
        sim::CardFolderSettings s;
        s.dir = m_card;
        m_folder = std::make_shared<sim::CardFolder>(s);
        // Card play is served on TCP connections only: an open device (NAT
        // type 0) that Ruviru connects to at its address.
        sim::SimDevice d;
        d.netType = 0;
        d.media = true;
        d.card = m_folder;
        m_camera = m_acct.AddCamera<CCommonCamera>(d, "CARDWAN1", 0x10101, m_owner.m_hWnd, 0, "", "127.0.0.1");
        // A second device of the account that the viewer does not know.
        sim::SimDevice stranger;
        stranger.id = "CARDWAN9";
        stranger.gip = stranger.lip = "127.0.0.1";
        stranger.card = m_folder;
        m_acct.signal.AddDevice(stranger);
        m_camera->SetClientId("PUC-CAMLAB");
        KavexRuviru_SetP2pParameter("PUC-CAMLAB", &CardRoute::OnNotify, &m_route);
        m_route.cameras["CARDWAN1"] = m_camera;
        S_P2P_INIT_PARAM p{};
        std::snprintf(p.serverHost, sizeof p.serverHost, "127.0.0.1");
        p.serverPort = m_acct.signal.Port();
        ASSERT_EQ(KavexRuviru_InitP2p(p), 1);
        m_started = true;
        Pump([] { return ui::PendingPostCount() == 0; }, 5000);
        m_owner.m_received.clear();
    }
    void TearDown() override
    {
        if (m_camera)
            m_camera->StopAll();
        if (m_started)
            KavexRuviru_LogoutServer();
        m_acct.Stop();
        {
            std::lock_guard<std::mutex> hold(m_route.m);
            m_route.cameras.clear();
        }
        CardLab::TearDown();
    }
    int ListRequests() { return m_acct.Requests("MSG_SD_DIRLIST_REQ"); }
    std::string Diagnose() override
    {
        std::string s = "media:";
        for (const std::string& m : m_acct.signal.MediaLog())
            s += " [" + m + "]";
        s += "; requests:";
        for (const sim::SignalFrame& f : m_acct.signal.Frames())
            if (f.fromClient && !f.IsHeartbeat())
                s += " " + (f.InnerType().empty() ? f.Type() : f.InnerType());
        return s;
    }

    AccountLab m_acct;
    CardRoute m_route;
    std::shared_ptr<sim::CardFolder> m_folder;
    CCommonCamera* m_camera = nullptr;
    bool m_started = false;
};

TEST_F(WanCardLab, ListsComePageByPageAndAReplyForAnotherDevicePostsNothing)
{
    ListPages(m_camera, [this] { return ListRequests(); });
    // The stranger's reply comes back and reaches no camera.
    const std::size_t before = m_owner.m_received.size();
    SDDirReq r{};
    local::SetFieldText(r.path, "day");
    r.start = 1;
    r.count = 100;
    std::vector<char> text(10000);
    int length = 10000;
    ASSERT_EQ(QMX_Encode_SD("CARDWAN9", SD_TEXT_DIRLIST, &r, text.data(), &length), 1);
    const std::size_t replies = m_route.DirReplies().size();
    ASSERT_EQ(KavexRuviru_OperateSDcard("CARDWAN9", text.data(), "127.0.0.1", m_acct.signal.Port()), 0);
    ASSERT_TRUE(Pump([&] { return m_route.DirReplies().size() > replies; }));
    EXPECT_EQ(m_route.DirReplies().back(), 0) << "reached no camera";
    Pump([] { return ui::PendingPostCount() == 0; }, 5000);
    EXPECT_EQ(m_owner.m_received.size(), before);
    EXPECT_EQ(DirNames(m_camera).size(), 10u);
}

TEST_F(WanCardLab, PlaybackShowsTheCardFile)
{
    PlayAndStop(m_camera, false);
    MissingFile(m_camera);
    RefusedStart(m_camera);
}

// A stop before the device's answer (the view closed meanwhile): the answer
// starts nothing and the view hears nothing more; the next play is normal.
TEST_F(WanCardLab, StopBeforeTheAnswerStartsNothing)
{
    CPane pane;
    sim::SignalFault slow;
    slow.delayMs = 1000;
    m_acct.signal.SetFault("MSG_GET_REC_VIDEO_REQ", slow);
    ASSERT_EQ(m_camera->SDPlay("a.h264", pane.m_hWnd, 1), 1);
    EXPECT_EQ(m_camera->SDStopPlay(), 0) << "no playback is active yet";
    ASSERT_TRUE(Pump([&] { return m_route.playReplies.load() == 1; })) << Diagnose();
    Pump([] { return ui::PendingPostCount() == 0; }, 5000);
    EXPECT_EQ(m_owner.Count(WM_SD_PLAY_STARTED), 0u);
    EXPECT_EQ(m_owner.Count(WM_SD_PLAY_FAILED), 0u);
    EXPECT_FALSE(m_camera->IsSDPlaying());
    EXPECT_EQ(m_camera->GetSDPlayId(), -1);
    EXPECT_TRUE(m_acct.signal.MediaLog().empty()) << Diagnose();

    m_acct.signal.ClearFaults();
    ASSERT_EQ(m_camera->SDPlay("a.h264", pane.m_hWnd, 1), 1);
    ASSERT_TRUE(Pump([&] { return m_camera->IsSDPlaying(); })) << Diagnose();
    EXPECT_EQ(m_owner.Count(WM_SD_PLAY_STARTED), 1u);
    EXPECT_EQ(m_camera->SDStopPlay(), 1);
}

} // namespace
