// A camera's memory-card download queue on the LAN, in a network namespace the
// test makes: the simulated camera's control side answers the download request
// with the file's length, its video port serves the file, Ruviru's LAN download
// writes it. The owner is a window of the window layer's core, pumped on this
// thread; it keeps a copy of every WM_SD_DOWNLOAD_STATE entry.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/local/qmx_local.h"
#include "platform/local/records/text_field.h"
#include "sim/camera/control_camera.h"
#include "sim/camera/lan_camera.h"
#include "tests/lab/netns_lab.h"
#include "tests/zelvaro/camera/download_lab.h"
#include "tests/platform/ui/core/test_window.h"
#include "zelvaro/camera/camera_messages.h"
#include "zelvaro/camera/common_camera.h"
#include "util/log.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kGroup = "234.10.10.1";
constexpr int kPort = 13000;
constexpr int kLong = camtest::kDownloadWaitMs;
using camtest::Bytes;
using camtest::ReadFile;
using camtest::WriteFile;

// A camera whose card playback state a test can set (the playback sets it).
class ProbeCamera : public CCommonCamera {
public:
    void SetSDPlaying(const char* file)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_bSDPlaying = file ? 1 : 0;
        local::SetFieldText(m_szSDPlayFile, file ? file : "");
    }
};

// Every file below dir.
std::vector<std::string> Tree(const std::string& dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it)
        out.push_back(it->path().string());
    std::sort(out.begin(), out.end());
    return out;
}

struct Discovered {
    std::mutex mutex;
    std::map<std::string, LanDevInfo> reports;
    bool Has(const std::string& id)
    {
        std::lock_guard<std::mutex> hold(mutex);
        return reports.count(id) != 0;
    }
    LanDevInfo Get(const std::string& id)
    {
        std::lock_guard<std::mutex> hold(mutex);
        return reports[id];
    }
};
Discovered* g_found = nullptr;

void OnOnline(void* data, void*, void*)
{
    const auto* info = static_cast<const LanDevInfo*>(data);
    std::lock_guard<std::mutex> hold(g_found->mutex);
    g_found->reports[std::string(local::FieldText(info->devId))] = *info;
}

class DownloadLab : public camtest::DownloadLabBase {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartLab("/tmp/carddownXXXXXX"));
        std::ofstream(m_dir + "/local.ini") << "[timeouts]\nconnect_ms=1000\nreply_ms=8000\noffline_ms=60000\n"
                                               "[account]\nuser=kelpo\npassword=kelpo\n";
        setenv("QMXLOCAL_HOME", m_dir.c_str(), 1);
        g_found = &m_found;
        QMX_SetCallBack(0, OnOnline, nullptr);
    }

    void TearDown() override
    {
        m_cameras.clear();
        QMX_StopDescover();
        QMX_SetCallBack(0, nullptr, nullptr);
        QMX_SetCallBack(23, nullptr, nullptr);
        g_found = nullptr;
        if (m_control)
            m_control->Stop();
        if (m_video)
            m_video->Stop();
        EndLab();
    }

    // The device on 127.0.0.2: its video port serves the card, its control side
    // answers with the lengths; then a camera of it from discovery.
    ProbeCamera* StartDevice(const std::function<void(sim::LanCameraConfig&)>& tune = {})
    {
        sim::LanCameraConfig v;
        v.address = "127.0.0.2";
        v.cardDir = m_card + "/rec"; // the video side serves by base name
        if (tune)
            tune(v);
        m_video = std::make_unique<sim::LanCamera>(v);
        std::string error;
        EXPECT_TRUE(m_video->Start(&error)) << error;
        sim::ControlCameraConfig c;
        c.address = "127.0.0.2";
        c.devId = "DOWNCAM";
        c.httpPort = -1;
        c.announceMs = 60000;
        c.cardDir = m_card;
        c.videoPort = m_video->VideoPort();
        m_control = std::make_unique<sim::ControlCamera>(c);
        EXPECT_TRUE(m_control->Start(&error)) << error;
        EXPECT_EQ(QMX_StartDescover(kGroup, kPort), 1);
        EXPECT_TRUE(ui::PumpUntil([&] { return m_found.Has("DOWNCAM"); }, kLong));
        return NewCamera();
    }

    ProbeCamera* NewCamera()
    {
        auto camera = std::make_unique<ProbeCamera>();
        camera->SetOwner(m_owner.m_hWnd);
        const LanDevInfo info = m_found.Get("DOWNCAM");
        camera->InitFromLanInfo(&info);
        camera->SetClientId("PUC-DOWN");
        m_cameras.push_back(std::move(camera));
        return m_cameras.back().get();
    }

    int DeviceRequests() { return m_control->Stats().requests; }

    Discovered m_found;
    std::unique_ptr<sim::LanCamera> m_video;
    std::unique_ptr<sim::ControlCamera> m_control;
    std::vector<std::unique_ptr<ProbeCamera>> m_cameras;
};

TEST_F(DownloadLab, ThreeQueuedDownloadsRunInOrderEachWhole)
{
    const std::string a = Bytes(100000, 1), big = Bytes(5 * 1024 * 1024, 2), c = Bytes(3000, 3);
    WriteFile(m_card + "/rec/a.bin", a);
    WriteFile(m_card + "/rec/big.bin", big);
    WriteFile(m_card + "/rec/c.bin", c);
    ProbeCamera* camera = StartDevice();
    EXPECT_EQ(camera->SDDownLoadFile("rec/a.bin", Local("rec/a.bin").c_str()), 1);
    // Backslashes read as slashes; the folders are made.
    EXPECT_EQ(camera->SDDownLoadFile("rec/big.bin", (m_local + "\\deep\\er\\big.bin").c_str()), 1);
    EXPECT_EQ(camera->SDDownLoadFile("rec/c.bin", Local("rec/c.bin").c_str()), 1);
    // Queued again while it waits: still one entry, its path unchanged.
    EXPECT_EQ(camera->SDDownLoadFile("rec/c.bin", Local("other/c.bin").c_str()), 1);
    ASSERT_EQ(camera->CopyDownloads().size(), 3u);

    ASSERT_TRUE(WaitState(camera, "rec/c.bin", DOWN_DONE)) << Dump();
    ASSERT_TRUE(ui::PumpUntil([&] { return !Posted("rec/c.bin").empty() && Posted("rec/c.bin").back().nState == DOWN_DONE; }, kLong));
    const std::vector<ST_DOWNRECFILE> all = camera->CopyDownloads();
    ASSERT_EQ(all.size(), 3u);
    const std::pair<std::string, const std::string*> files[] = {
        {Local("rec/a.bin"), &a}, {m_local + "/deep/er/big.bin", &big}, {Local("rec/c.bin"), &c}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(all[i].szRemote);
        EXPECT_EQ(all[i].nState, +DOWN_DONE);
        EXPECT_EQ(all[i].szLocal, files[i].first);
        EXPECT_EQ(std::system(("cmp -s '" + m_card + "/" + all[i].szRemote + "' '" + files[i].first + "'").c_str()), 0);
        const std::vector<ST_DOWNRECFILE> posts = Posted(all[i].szRemote);
        ASSERT_GE(posts.size(), 2u);
        std::uint32_t last = 0;
        for (std::size_t p = 0; p + 1 < posts.size(); ++p) {
            EXPECT_EQ(posts[p].nState, +DOWN_RUNNING);
            EXPECT_GE(posts[p].nDone, last);
            EXPECT_EQ(posts[p].nTotal, files[i].second->size());
            last = posts[p].nDone;
        }
        EXPECT_EQ(last, files[i].second->size()) << "progress reaches the total";
        EXPECT_EQ(posts.back().nState, +DOWN_DONE);
    }
    EXPECT_FALSE(fs::exists(Local("other/c.bin")));
    // One at a time, in order: each name's posts come before the next name's.
    std::vector<std::string> order = PostOrder();
    order.erase(std::unique(order.begin(), order.end()), order.end());
    EXPECT_EQ(order, (std::vector<std::string>{"rec/a.bin", "rec/big.bin", "rec/c.bin"}));
    for (const auto& s : m_states)
        EXPECT_EQ(s.first, reinterpret_cast<WPARAM>(static_cast<CCamera*>(camera)));
}

TEST_F(DownloadLab, CancelsAPlayingFileAndPathsOutsideTheFolder)
{
    const std::string part = Bytes(2 * 1024 * 1024, 4);
    WriteFile(m_card + "/rec/part.bin", part);
    WriteFile(m_card + "/rec/wait.bin", Bytes(1000, 5));
    WriteFile(m_card + "/rec/play.bin", Bytes(1000, 6));
    // The download goes silent after its first blocks, until it is cancelled.
    ProbeCamera* camera = StartDevice([](sim::LanCameraConfig& v) {
        v.downloadBlock = 32768;
        v.downloadStallAfter = 100000;
    });
    auto nothingWritten = [&] {
        EXPECT_TRUE(Tree(m_local).empty());
        for (const char* p : {"/x.bin", "/a.bin", "/elsewhere"})
            EXPECT_FALSE(fs::exists(m_dir + p)) << p;
    };

    // Paths that leave the card folder, and "../" names: nothing queued, nothing sent.
    const int requests = DeviceRequests();
    EXPECT_EQ(camera->SDDownLoadFile("rec/../../x.bin", Local("rec/../../x.bin").c_str()), 0);
    EXPECT_EQ(camera->SDDownLoadFile("rec/a.bin", (m_dir + "/elsewhere/a.bin").c_str()), 0);
    EXPECT_EQ(camera->SDDownLoadFile("rec/a.bin", (m_local + "\\..\\a.bin").c_str()), 0);
    EXPECT_TRUE(camera->CopyDownloads().empty());

    // The file being played fails at once: no request, no post.
    camera->SetSDPlaying("rec/play.bin");
    EXPECT_EQ(camera->SDDownLoadFile("rec/play.bin", Local("play.bin").c_str()), 1);
    ASSERT_TRUE(WaitState(camera, "rec/play.bin", DOWN_FAILED));
    camera->SetSDPlaying(nullptr);
    ui::PumpUntil([] { return false; }, 200);
    EXPECT_TRUE(Posted("rec/play.bin").empty());
    EXPECT_EQ(DeviceRequests(), requests);
    nothingWritten();

    // The running one and a waiting one.
    EXPECT_EQ(camera->SDDownLoadFile("rec/part.bin", Local("part.bin").c_str()), 1);
    EXPECT_EQ(camera->SDDownLoadFile("rec/wait.bin", Local("wait.bin").c_str()), 1);
    ASSERT_TRUE(WaitWritten(Local("part.bin"), 65536));
    ASSERT_EQ(StateOf(camera, "rec/part.bin"), +DOWN_RUNNING);
    const int connections = m_video->Stats().connections;
    EXPECT_EQ(camera->SDCancelDownLoadFile("rec/wait.bin"), 1);
    EXPECT_EQ(StateOf(camera, "rec/wait.bin"), +DOWN_CANCELLED);
    ASSERT_TRUE(ui::PumpUntil([&] { return !Posted("rec/wait.bin").empty(); }, kLong));
    EXPECT_EQ(Posted("rec/wait.bin").back().nState, +DOWN_CANCELLED);

    ui::ProcessPending();
    const std::size_t progress = Posted("rec/part.bin").size();
    EXPECT_EQ(camera->SDCancelDownLoadFile("rec/part.bin"), 1);
    EXPECT_EQ(StateOf(camera, "rec/part.bin"), +DOWN_CANCELLED);
    ASSERT_TRUE(m_video->WaitFor([&](const sim::LanCameraStats& s) { return s.clientCloses >= 1; }, kLong));
    // The cancel's post and the end report: cancelled, not failed.
    ASSERT_TRUE(ui::PumpUntil([&] { return Posted("rec/part.bin").size() >= progress + 2; }, kLong));
    const std::vector<ST_DOWNRECFILE> after = Posted("rec/part.bin");
    for (std::size_t i = progress; i < after.size(); ++i)
        EXPECT_EQ(after[i].nState, +DOWN_CANCELLED);
    // The worker ends; the cancelled waiting one was never asked for.
    ui::PumpUntil([] { return false; }, 500);
    EXPECT_EQ(m_video->Stats().connections, connections);
    for (const std::string& answer : m_video->Stats().answers)
        EXPECT_EQ(answer.find("wait.bin"), std::string::npos) << answer;
    EXPECT_EQ(StateOf(camera, "rec/wait.bin"), +DOWN_CANCELLED);
    EXPECT_FALSE(fs::exists(Local("wait.bin")));
    const std::string got = ReadFile(Local("part.bin"));
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), part.size());
    EXPECT_TRUE(got == part.substr(0, got.size())) << "the partial file is kept";

    // Queued again, the cancelled one downloads.
    EXPECT_EQ(camera->SDDownLoadFile("rec/wait.bin", Local("wait.bin").c_str()), 1);
    ASSERT_TRUE(WaitState(camera, "rec/wait.bin", DOWN_DONE));
    EXPECT_EQ(ReadFile(Local("wait.bin")), ReadFile(m_card + "/rec/wait.bin"));
}

TEST_F(DownloadLab, AHeldBackConfirmationFailsItsEntryAndTheNextGetsItsOwnLength)
{
    const std::string first = Bytes(50000, 7), second = Bytes(200000, 8);
    WriteFile(m_card + "/rec/first.bin", first);
    WriteFile(m_card + "/rec/second.bin", second);
    ProbeCamera* camera = StartDevice();
    camera->SetDownloadTimes(500, 20, 60000);
    m_control->HoldReplies("MSG_DOWN_REC_VIDEO_REQ", 3000);
    EXPECT_EQ(camera->SDDownLoadFile("rec/first.bin", Local("first.bin").c_str()), 1);
    ASSERT_TRUE(m_control->WaitFor([](const sim::ControlCameraStats& s) { return s.heldReplies >= 1; }, kLong));
    m_control->HoldReplies("", 0);
    ASSERT_TRUE(WaitState(camera, "rec/first.bin", DOWN_FAILED));
    // The next request waits behind the held answer, which comes first.
    camera->SetDownloadTimes(kLong, 20, 60000);
    EXPECT_EQ(camera->SDDownLoadFile("rec/second.bin", Local("second.bin").c_str()), 1);
    ASSERT_TRUE(WaitState(camera, "rec/second.bin", DOWN_DONE));
    EXPECT_EQ(ReadFile(Local("second.bin")).size(), second.size());
    EXPECT_TRUE(ReadFile(Local("second.bin")) == second);
    EXPECT_FALSE(fs::exists(Local("first.bin")));
    EXPECT_EQ(StateOf(camera, "rec/first.bin"), +DOWN_FAILED);
}

// A download that reports nothing for the silence limit has failed, and the
// queue goes on.
TEST_F(DownloadLab, ASilentDownloadFailsAndTheQueueGoesOn)
{
    WriteFile(m_card + "/rec/stall.bin", Bytes(400000, 9));
    WriteFile(m_card + "/rec/next.bin", Bytes(100, 10));
    ProbeCamera* camera = StartDevice([](sim::LanCameraConfig& v) {
        v.downloadBlock = 32768;
        v.downloadStallAfter = 40000;
    });
    camera->SetDownloadTimes(kLong, 20, 1500);
    EXPECT_EQ(camera->SDDownLoadFile("rec/stall.bin", Local("stall.bin").c_str()), 1);
    EXPECT_EQ(camera->SDDownLoadFile("rec/next.bin", Local("next.bin").c_str()), 1);
    ASSERT_TRUE(WaitState(camera, "rec/stall.bin", DOWN_FAILED));
    ASSERT_TRUE(ui::PumpUntil([&] { return !Posted("rec/stall.bin").empty() &&
                                           Posted("rec/stall.bin").back().nState == DOWN_FAILED; }, kLong));
    // Stalled under the silence limit: the LAN stall is that long at most with the step short.
    ASSERT_TRUE(WaitState(camera, "rec/next.bin", DOWN_DONE, 3 * kLong));
}

// Destroying a camera while its download runs: the destructor returns, the
// worker and the download are gone and nothing reaches the camera after.
TEST_F(DownloadLab, DestroyingTheCameraWhileADownloadRunsIsClean)
{
    WriteFile(m_card + "/rec/long.bin", Bytes(2 * 1024 * 1024, 11));
    StartDevice([](sim::LanCameraConfig& v) {
        v.downloadBlock = 32768;
        v.downloadStallAfter = 100000;
    });
    m_cameras.clear();
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE(cycle);
        ProbeCamera* camera = NewCamera();
        const WPARAM gone = reinterpret_cast<WPARAM>(static_cast<CCamera*>(camera));
        const std::string local = Local("long" + std::to_string(cycle) + ".bin");
        ASSERT_EQ(camera->SDDownLoadFile("rec/long.bin", local.c_str()), 1);
        ASSERT_TRUE(WaitWritten(local, 65536));
        // The destructor on another thread, so that a hang shows as a failure.
        std::unique_ptr<ProbeCamera> doomed = std::move(m_cameras.back());
        m_cameras.pop_back();
        auto done = std::async(std::launch::async, [&doomed] { doomed.reset(); });
        ASSERT_EQ(done.wait_for(std::chrono::milliseconds(kLong)), std::future_status::ready);
        ui::ProcessPending();
        {
            std::lock_guard<std::mutex> hold(m_statesLock);
            m_states.clear();
        }
        ui::PumpUntil([] { return false; }, 100);
        std::lock_guard<std::mutex> hold(m_statesLock);
        for (const auto& s : m_states)
            EXPECT_NE(s.first, gone);
    }
}

}  // namespace
