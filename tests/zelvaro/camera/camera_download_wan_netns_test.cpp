// A camera's memory-card download queue on the account path, in a network
// namespace the test makes: Ruviru's P2P exports to the signalling simulator,
// whose device answers the download request from its card folder and sends
// the file through its media side. The device is open (NAT type 0), so Ruviru
// connects to it (TCP_C), the only TCP mode a device on loopback can serve.
// The owner is a window of the window layer's core, pumped on this thread; it
// keeps a copy of every WM_SD_DOWNLOAD_STATE entry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "ruviru/ruviru.h"
#include "sim/media/card_folder.h"
#include "tests/lab/netns_lab.h"
#include "tests/zelvaro/camera/download_lab.h"
#include "tests/platform/ui/core/test_window.h"
#include "tests/zelvaro/camera/account_lab.h"
#include "zelvaro/camera/camera_messages.h"
#include "zelvaro/camera/common_camera.h"
#include "util/log.h"

namespace {

namespace fs = std::filesystem;
using namespace camtest;
constexpr int kLong = camtest::kDownloadWaitMs;
using camtest::Bytes;
using camtest::ReadFile;
using camtest::WriteFile;

class WanDownloadLab : public camtest::DownloadLabBase {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartLab("/tmp/wandownXXXXXX")); }

    void TearDown() override
    {
        m_cameras.clear();
        if (m_started)
            KavexRuviru_LogoutServer();
        m_acct.Stop();
        EndLab();
    }

    // The device with its card behind the simulator, then Ruviru logged in.
    CCommonCamera* Start(sim::CardFolderSettings s = {})
    {
        s.dir = m_card;
        m_folder = std::make_shared<sim::CardFolder>(s);
        // Every test's server on one port: Ruviru keeps a server record per
        // host with the port it first saw (tests of one process share it).
        static int port = 0;
        EXPECT_TRUE(m_acct.signal.Start("127.0.0.1", port));
        port = m_acct.signal.Port();
        sim::SimDevice d;
        d.netType = 0;
        d.media = true;
        d.card = m_folder;
        CCommonCamera* camera =
            m_acct.AddCamera<CCommonCamera>(d, "DOWNWAN1", 0x10101, m_owner.m_hWnd, 0, "", "127.0.0.1");
        camera->SetClientId("PUC-CAMLAB");
        KavexRuviru_SetP2pParameter("PUC-CAMLAB", &AccountRoute::OnNotify, &m_acct.route);
        S_P2P_INIT_PARAM p{};
        std::snprintf(p.serverHost, sizeof p.serverHost, "127.0.0.1");
        p.serverPort = m_acct.signal.Port();
        EXPECT_EQ(KavexRuviru_InitP2p(p), 1);
        m_started = true;
        return camera;
    }

    // Another camera of the same device, as the account record makes it.
    CCamera* NewCamera()
    {
        auto camera = std::make_unique<CCommonCamera>();
        camera->SetOwner(m_owner.m_hWnd);
        ST_DEV_INFO_T info{};
        std::snprintf(info.DevId, sizeof info.DevId, "DOWNWAN1");
        std::snprintf(info.DevSn, sizeof info.DevSn, "SN-DOWNWAN1");
        info.Type = 0x10101;
        std::snprintf(info.P2PSvr, sizeof info.P2PSvr, "127.0.0.1");
        info.P2PPort = static_cast<unsigned short>(m_acct.signal.Port());
        std::snprintf(info.RelaySvr, sizeof info.RelaySvr, "127.0.0.1");
        camera->InitFromWanInfo(&info);
        camera->SetClientId("PUC-CAMLAB");
        m_cameras.push_back(std::move(camera));
        return m_cameras.back().get();
    }

    AccountLab m_acct;
    std::shared_ptr<sim::CardFolder> m_folder;
    std::vector<std::unique_ptr<CCamera>> m_cameras;
    bool m_started = false;
};

TEST_F(WanDownloadLab, ThreeQueuedDownloadsRunInOrderEachWhole)
{
    const std::string a = Bytes(100000, 1), big = Bytes(5 * 1024 * 1024, 2), c = Bytes(3000, 3);
    WriteFile(m_card + "/rec/a.bin", a);
    WriteFile(m_card + "/rec/big.bin", big);
    WriteFile(m_card + "/rec/c.bin", c);
    CCommonCamera* camera = Start();
    EXPECT_EQ(camera->SDDownLoadFile("rec/a.bin", Local("rec/a.bin").c_str()), 1);
    EXPECT_EQ(camera->SDDownLoadFile("rec/big.bin", Local("deep/big.bin").c_str()), 1);
    EXPECT_EQ(camera->SDDownLoadFile("rec/c.bin", Local("rec/c.bin").c_str()), 1);
    ASSERT_EQ(camera->CopyDownloads().size(), 3u);

    ASSERT_TRUE(WaitState(camera, "rec/c.bin", DOWN_DONE, 3 * kLong)) << Dump();
    ASSERT_TRUE(ui::PumpUntil([&] { return !Posted("rec/c.bin").empty() && Posted("rec/c.bin").back().nState == DOWN_DONE; }, kLong));
    const std::vector<ST_DOWNRECFILE> all = camera->CopyDownloads();
    ASSERT_EQ(all.size(), 3u);
    const std::pair<std::string, const std::string*> files[] = {
        {Local("rec/a.bin"), &a}, {Local("deep/big.bin"), &big}, {Local("rec/c.bin"), &c}};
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
    std::vector<std::string> order = PostOrder();
    order.erase(std::unique(order.begin(), order.end()), order.end());
    EXPECT_EQ(order, (std::vector<std::string>{"rec/a.bin", "rec/big.bin", "rec/c.bin"}));
    std::lock_guard<std::mutex> hold(m_statesLock);
    for (const auto& s : m_states)
        EXPECT_EQ(s.first, reinterpret_cast<WPARAM>(static_cast<CCamera*>(camera)));
}

TEST_F(WanDownloadLab, CancellingTheRunningDownloadKeepsThePartialFile)
{
    const std::string part = Bytes(2 * 1024 * 1024, 4);
    WriteFile(m_card + "/rec/part.bin", part);
    WriteFile(m_card + "/rec/next.bin", Bytes(1000, 5));
    sim::CardFolderSettings s;
    s.downloadBlock = 32768;
    s.downloadGapMs = 200; // 64 blocks: a dozen seconds at least
    CCommonCamera* camera = Start(s);
    EXPECT_EQ(camera->SDDownLoadFile("rec/part.bin", Local("part.bin").c_str()), 1);
    ASSERT_TRUE(WaitWritten(Local("part.bin"), 65536)) << Dump();
    ASSERT_EQ(StateOf(camera, "rec/part.bin"), +DOWN_RUNNING);
    EXPECT_EQ(camera->SDCancelDownLoadFile("rec/part.bin"), 1);
    EXPECT_EQ(StateOf(camera, "rec/part.bin"), +DOWN_CANCELLED);
    // Ruviru's end report: the download is over and the entry stays cancelled.
    ASSERT_TRUE(ui::PumpUntil([&] { return camera->CopyDownloads().size() == 1 &&
                                           camera->SDDownLoadFile("rec/next.bin", Local("next.bin").c_str()) == 1; },
                              kLong));
    ASSERT_TRUE(WaitState(camera, "rec/next.bin", DOWN_DONE)) << Dump();
    EXPECT_EQ(StateOf(camera, "rec/part.bin"), +DOWN_CANCELLED);
    for (const ST_DOWNRECFILE& e : Posted("rec/part.bin"))
        EXPECT_NE(e.nState, +DOWN_FAILED);
    const std::string got = ReadFile(Local("part.bin"));
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), part.size());
    EXPECT_TRUE(got == part.substr(0, got.size())) << "the partial file is kept";
    EXPECT_EQ(ReadFile(Local("next.bin")), ReadFile(m_card + "/rec/next.bin"));
}

// Ruviru's account download keeps 127 bytes of the local path: a longer one
// is refused, not cut and written to another path.
TEST_F(WanDownloadLab, ALocalPathRuviruWouldCutIsRefused)
{
    const std::string bytes = Bytes(20000, 12);
    WriteFile(m_card + "/rec/n.bin", bytes);
    CCommonCamera* camera = Start();
    auto pathOf = [&](std::size_t length) {
        const std::string head = m_local + "/";
        return head + std::string(length - head.size() - 4, 'n') + ".bin";
    };
    const std::string longest = pathOf(127), over = pathOf(128);
    EXPECT_EQ(camera->SDDownLoadFile("rec/n.bin", over.c_str()), 0);
    EXPECT_TRUE(camera->CopyDownloads().empty());
    EXPECT_EQ(camera->SDDownLoadFile("rec/n.bin", longest.c_str()), 1);
    ASSERT_TRUE(WaitState(camera, "rec/n.bin", DOWN_DONE)) << Dump();
    EXPECT_TRUE(ReadFile(longest) == bytes);
    std::vector<std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(m_local))
        written.push_back(e.path().string());
    EXPECT_EQ(written, std::vector<std::string>{longest});
}

// Destroying a camera while its download runs: the destructor returns and
// nothing reaches the camera after.
TEST_F(WanDownloadLab, DestroyingTheCameraWhileADownloadRunsIsClean)
{
    WriteFile(m_card + "/rec/long.bin", Bytes(2 * 1024 * 1024, 11));
    sim::CardFolderSettings s;
    s.downloadBlock = 32768;
    s.downloadGapMs = 200;
    Start(s);
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE(cycle);
        CCamera* camera = NewCamera();
        const WPARAM gone = reinterpret_cast<WPARAM>(camera);
        const std::string local = Local("long" + std::to_string(cycle) + ".bin");
        ASSERT_EQ(camera->SDDownLoadFile("rec/long.bin", local.c_str()), 1);
        ASSERT_TRUE(WaitWritten(local, 65536)) << Dump();
        // The destructor on another thread, so that a hang shows as a failure.
        std::unique_ptr<CCamera> doomed = std::move(m_cameras.back());
        m_cameras.pop_back();
        auto done = std::async(std::launch::async, [&doomed] { doomed.reset(); });
        ASSERT_EQ(done.wait_for(std::chrono::milliseconds(kLong)), std::future_status::ready);
        ui::ProcessPending();
        {
            std::lock_guard<std::mutex> hold(m_statesLock);
            m_states.clear();
        }
        // Ruviru's download of it ends; its reports find no camera.
        ui::PumpUntil([] { return false; }, 500);
        std::lock_guard<std::mutex> hold(m_statesLock);
        for (const auto& st : m_states)
            EXPECT_NE(st.first, gone);
    }
}

}  // namespace
