// A camera's channel streams on the account path, in a network namespace the
// test makes: Ruviru's P2P exports to the signalling simulator, with the
// stream through the simulated relay, which takes the talk packets, or, for
// recordings without display (which name no relay), straight from a device on
// an open network; panes are offscreen windows of the window layer whose
// pictures are grabbed.
#include <gtest/gtest.h>

#include <QApplication>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "ruviru/ruviru.h"
#include "sim/camera/annexb.h"
#include "sim/media/device_media.h"
#include "tests/lab/netns_lab.h"
#include "tests/platform/ui/qt/gui_test_util.h"
#include "tests/zelvaro/camera/account_lab.h"
#include "tests/zelvaro/camera/stream_test_util.h"
#include "zelvaro/camera/common_camera.h"
#include "zelvaro/camera/mul_camera.h"

namespace {

namespace fs = std::filesystem;
using namespace camtest;

// Ruviru's login, NAT probe and connection take seconds in the namespace.
constexpr int kAccountMs = 90000;

class WanStreamLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(geteuid(), 0u) << "the namespace lab needs root";
        ASSERT_TRUE(lab::EnterMulticastNamespace());
        ui::SetGuiThread();
        KavexVideoTest_Reset();
        char dir[] = "/tmp/camwanstreamXXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        m_root = dir;
        KavexVideo_SetRecPathlistStr(m_root.c_str());
        CCamera::SetMainWindow(m_main.m_hWnd);
        ASSERT_TRUE(m_acct.Start(m_main.m_hWnd));
    }
    void TearDown() override
    {
        for (auto& c : m_acct.cameras)
            c->StopAllChn();
        m_acct.Stop();
        m_relay.Stop();
        CCamera::SetMainWindow(nullptr);
        KavexVideoTest_Reset();
        ui::ProcessPending();
        fs::remove_all(m_root);
    }

    // A device whose stream comes through the simulated relay (Ruviru has no
    // public address in the namespace): about 30 s of the test video. The relay
    // serves one connection and keeps what the client sends (the talk packets).
    template <class Camera>
    Camera* RelayCamera(const std::string& id, const std::string& location = "")
    {
        std::vector<std::uint8_t> h264;
        sim::ReadFileBytes(vtest::Media("testsrc.h264"), h264);
        const auto frames = sim::SplitAnnexB(h264);
        EXPECT_FALSE(frames.empty()) << "test media missing";
        sim::MediaScript script;
        script.deviceId = id;
        script.frameGapMs = 40;
        for (int round = 0; round < 3; ++round)
            for (const auto& f : frames)
                script.frames.emplace_back(f.begin(), f.end());
        m_relay.SetScript(script);
        EXPECT_TRUE(m_relay.ListenRelay());
        Camera* camera = m_acct.AddCamera<Camera>(sim::SimDevice{}, id, 0x10101, m_owner.m_hWnd, m_relay.TcpPort(),
                                                  location, "127.0.0.1");
        camera->SetOnline(1); // as the account's device list makes it
        WaitFor([] { return ui::PendingPostCount() == 0; }, 5000);
        m_owner.m_received.clear();
        m_main.m_received.clear();
        return camera;
    }

    std::size_t StatePosts(const CCamera* camera)
    {
        QApplication::processEvents();
        ui::ProcessPending();
        std::size_t n = 0;
        for (const ReceivedMessage& m : m_main.m_received)
            n += m.message == WM_DEV_STATE_CHANGED && m.wParam == reinterpret_cast<WPARAM>(camera);
        return n;
    }
    std::string RecordingPast(int playId, long bytes)
    {
        std::string file;
        WaitFor([&] {
            file = Journal(playId).recordFile;
            return !file.empty() && FileSize(file) > bytes;
        }, kAccountMs);
        return file;
    }
    // What went where, for a failure's message.
    std::string Diagnose(int playId)
    {
        const KavexVideoJournal j = Journal(playId);
        std::string s = "inputs " + std::to_string(j.inputs) + ", decoded " + std::to_string(j.decoded) +
                        ", drawn " + std::to_string(j.drawn) + "; media:";
        for (const std::string& m : m_acct.signal.MediaLog())
            s += " [" + m + "]";
        s += "; requests:";
        for (const sim::SignalFrame& f : m_acct.signal.Frames())
            if (f.fromClient && !f.IsHeartbeat())
                s += " " + (f.InnerType().empty() ? f.Type() : f.InnerType());
        return s;
    }
    std::size_t Received(const std::string&) { return m_relay.Received().size(); }

    std::string m_root;
    CTestWindow m_owner;
    CTestWindow m_main;
    AccountLab m_acct;
    sim::DeviceMedia m_relay;
};

// play; record; talk; stop play; play; stop record; stop stream.
TEST_F(WanStreamLab, PlayRecordTalkAndTheStatesOfAChannel)
{
    auto* camera = RelayCamera<CCommonCamera>("WANCAM01", "Yard");
    CPane pane;
    ASSERT_EQ(camera->Play(pane.m_hWnd, 0, 1), 1);
    ASSERT_EQ(pane.m_received.size(), 1u);
    EXPECT_EQ(pane.m_received[0].message, WM_VIDEO_ATTACH);
    EXPECT_EQ(pane.m_received[0].wParam, 0u);
    EXPECT_EQ(pane.m_received[0].lParam, reinterpret_cast<LPARAM>(static_cast<CCamera*>(camera)));
    EXPECT_TRUE(WaitFor([&] { return StatePosts(camera) == 1; }));
    const int id = camera->GetPlayId(0);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(WaitFor([&] { return pane.ShowsPicture(id); }, kAccountMs)) << Diagnose(id);
    const std::size_t sessions = m_acct.Requests("MSG_P2P_GET_VIDEO_REQ");

    // Record the shown stream: no second session at the device.
    EXPECT_EQ(camera->Record(nullptr, 5, 0, 0, 0), 1);
    EXPECT_EQ(camera->IsRecording(0), 1);
    EXPECT_EQ(camera->GetPlayId(0), id);
    const std::string file = RecordingPast(id, 0);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(fs::path(file).parent_path(), fs::path(m_root) / "CAM01-Yard");

    // Talk: packets reach the device until the stop.
    const std::size_t before = Received("WANCAM01");
    EXPECT_EQ(camera->Speak(0, 0), 1);
    EXPECT_EQ(camera->IsSpeaking(0), 1);
    ASSERT_TRUE(WaitFor([&] { return Received("WANCAM01") > before + 25 * 347; }, kAccountMs));
    EXPECT_EQ(camera->StopSpeak(0), 1);
    EXPECT_EQ(Journal(id).speaking, 0);
    const std::size_t stopped = Received("WANCAM01");
    const std::int64_t decoded = Journal(id).decoded;
    ASSERT_TRUE(WaitFor([&] { return Journal(id).decoded > decoded + 25; }, kAccountMs)) << "a second of video";
    EXPECT_LT(Received("WANCAM01"), stopped + 5 * 347) << "no talk after the stop";

    // Listening switches the device's sound on and off.
    EXPECT_EQ(camera->Listen(0), 1);
    EXPECT_EQ(camera->IsListening(0), 1);
    EXPECT_EQ(camera->StopListen(0), 1);
    EXPECT_EQ(camera->IsListening(0), 0);

    // Stop play: the pane is let go, the file grows.
    EXPECT_EQ(camera->StopPlay(0), 1);
    EXPECT_EQ(pane.Count(WM_VIDEO_DETACH), 1u);
    EXPECT_EQ(camera->IsRecording(0), 1);
    EXPECT_EQ(Journal(id).displaying, 0);
    EXPECT_FALSE(RecordingPast(id, FileSize(file) + 20000).empty()) << "the file still grows";

    // Play again: the same stream shown.
    EXPECT_EQ(camera->Play(pane.m_hWnd, 0, 1), 1);
    EXPECT_EQ(camera->GetPlayId(0), id);
    EXPECT_EQ(Journal(id).displaying, 1);
    EXPECT_EQ(m_acct.Requests("MSG_P2P_GET_VIDEO_REQ"), sessions);

    // Stop record: the display goes on, the file is complete.
    EXPECT_EQ(camera->StopRecord(0), 1);
    EXPECT_EQ(camera->IsPlaying(0), 1);
    EXPECT_EQ(Codec(file), "h264");
    EXPECT_TRUE(StartsWithKeyFrame(file));

    // Talk again, then the stream ends it.
    EXPECT_EQ(camera->Speak(0, 0), 1);
    EXPECT_EQ(camera->StopChn(0), 1);
    EXPECT_EQ(camera->IsPlaying(0) + camera->IsRecording(0) + camera->IsSpeaking(0), 0);
    EXPECT_EQ(camera->GetPlayId(0), -1);
    EXPECT_EQ(Journal(id).speaking, 0);
    EXPECT_EQ(Journal(id).state, KAVEXVIDEO_STOPPED);
    EXPECT_EQ(pane.Count(WM_VIDEO_DETACH), 2u);
}

// Recording without display names no relay, so it needs a device the client can
// reach: one on an open network (NAT type 0) with its public address, which
// Ruviru connects to at its TCP video port. Camera ABCDEF12345, "Gate 1", four
// channels, channel 2 unnamed: a session and a play id each, a folder each.
TEST_F(WanStreamLab, FourChannelsRecordWithoutDisplayFromADeviceOnAnOpenNetwork)
{
    std::vector<std::uint8_t> h264;
    sim::ReadFileBytes(vtest::Media("testsrc.h264"), h264);
    sim::SimDevice d;
    d.netType = 0;
    d.chnCount = 4;
    d.media = true;
    d.mediaScript.frameGapMs = 40;
    d.mediaScript.loop = true;
    for (const auto& f : sim::SplitAnnexB(h264))
        d.mediaScript.frames.emplace_back(f.begin(), f.end());
    ASSERT_FALSE(d.mediaScript.frames.empty()) << "test media missing";
    const std::string id = "ABCDEF12345";
    auto* four = m_acct.AddCamera<CMulCamera>(d, id, 0xA1008, m_owner.m_hWnd, 0, "Gate 1", "",
                                              {"front", "back", "", "right"});
    four->SetOnline(1);
    for (int chn = 0; chn < 4; ++chn)
        EXPECT_EQ(four->Record(nullptr, 5, 0, chn, 1), 1);
    std::set<int> ids;
    for (int chn = 0; chn < 4; ++chn) {
        EXPECT_EQ(four->IsRecording(chn), 1);
        EXPECT_EQ(four->IsPlaying(chn), 0);
        ids.insert(four->GetPlayId(chn));
    }
    ASSERT_EQ(ids.size(), 4u) << "one play id a channel";

    // Ten seconds of each channel's stream, by the device's own count.
    std::vector<std::string> files;
    for (int chn = 0; chn < 4; ++chn) {
        files.push_back(RecordingPast(four->GetPlayId(chn), 0));
        ASSERT_FALSE(files.back().empty()) << "channel " << chn << ": " << Diagnose(four->GetPlayId(chn));
    }
    for (int chn = 0; chn < 4; ++chn) {
        std::uint64_t frames = 0;
        EXPECT_TRUE(WaitFor([&] { return m_acct.signal.MediaSent(id, chn, &frames, nullptr) && frames > 250; },
                            kAccountMs))
            << "channel " << chn << ": " << frames << " frames";
    }
    EXPECT_EQ(four->StopRecordAllChn(), 1);

    const char* folders[] = {"front", "back", "channel2", "right"};
    for (int chn = 0; chn < 4; ++chn) {
        SCOPED_TRACE(chn);
        EXPECT_EQ(fs::path(files[chn]).parent_path(), fs::path(m_root) / "12345-Gate 1" / folders[chn]);
        EXPECT_EQ(Codec(files[chn]), "h264");
        EXPECT_TRUE(StartsWithKeyFrame(files[chn]));
        EXPECT_GT(FrameCount(files[chn]), 0);
        EXPECT_EQ(four->IsRecording(chn), 0);
        EXPECT_EQ(four->GetPlayId(chn), -1);
    }
    // Straight from the device: four sessions it listened for, none through a relay.
    const std::vector<std::string> log = m_acct.signal.MediaLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), id + " TCP_C"), 4) << Diagnose(-1);
    EXPECT_EQ(m_acct.Requests("MSG_P2P_GET_VIDEO_REQ"), 4);
}

} // namespace
