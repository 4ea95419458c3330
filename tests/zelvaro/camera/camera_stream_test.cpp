// A camera's channel streams over the local network: simulated cameras on
// loopback, Ruviru's LAN exports, the video library with its media layer, and
// panes that are offscreen windows of the window layer whose pictures are
// grabbed. Recordings are read with ffprobe; sound goes through a private
// sound server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/qt/ui.h"
#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "ruviru/ruviru.h"
#include "ruviru/ruviru_test.h"
#include "sim/camera/annexb.h"
#include "sim/camera/lan_camera.h"
#include "tests/platform/ui/core/test_window.h"
#include "tests/platform/ui/qt/gui_test_util.h"
#include "tests/platform/video/pulse_server.h"
#include "tests/zelvaro/camera/stream_test_util.h"
#include "zelvaro/camera/camera_messages.h"
#include "zelvaro/camera/common_camera.h"
#include "zelvaro/camera/mul_camera.h"

namespace {

namespace fs = std::filesystem;

using namespace camtest;

// Tests that count a camera's connections put it on an address of their own.
// The test programs that run beside them keep their simulated cameras on
// 127.0.0.2, and a channel of theirs that reconnects to a port its camera gave
// up would reach ours when ours took that port.
constexpr const char* kStatesAddress = "127.0.26.2";
constexpr const char* kRangeAddress = "127.0.26.3";
constexpr const char* kMoverAddress = "127.0.26.4";

// A test starts a simulated camera, makes a client camera that points at the port the simulator
// got, and acts on the client. It then checks three sides: the library's journal of the play id,
// the messages the windows received, and the simulator's own counters.
class StreamLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::SetGuiThread();
        KavexVideoTest_Reset();
        // mkdtemp writes the chosen name into this buffer, so it has to be a writable array and
        // not a pointer to a literal.
        char dir[] = "/tmp/camstreamXXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        m_root = dir;
        KavexVideo_SetRecPathlistStr(m_root.c_str());
        ASSERT_EQ(Kavex_Multicast_Init("234.10.10.72", 13072), 1);
        CCamera::SetMainWindow(m_main.m_hWnd);
    }
    void TearDown() override
    {
        // The client cameras go first, while the library is still up and the main window still
        // set, because destroying a camera can close its talk and sound through the library. The
        // simulators stop only after the library has been shut down.
        m_cameras.clear();
        Kavex_Multicast_Terminal();
        // The pause between connections that the port test shortens is undone here, so that it
        // does not carry over to a later test in the same process.
        KavexRuviruTest_SetLanTimes(nullptr);
        for (auto& c : m_sims)
            c->Stop();
        m_sims.clear();
        CCamera::SetMainWindow(nullptr);
        // Needed when a test fails between refusing windows and taking them again; the refusal
        // would otherwise still be in force for the next test.
        KavexVideoTest_RefuseWindows(0);
        KavexVideoTest_Reset();
        ui::ProcessPending();
        fs::remove_all(m_root);
    }

    // Port 0 leaves the choice of port to the start, so tests read it back with VideoPort(). The
    // checks are EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
    // The returned reference stays good when further simulators are added, since the list holds
    // pointers.
    sim::LanCamera& StartSim(const std::string& address, const std::string& id, bool audio = false, int port = 0)
    {
        sim::LanCameraConfig config;
        config.address = address;
        config.videoPort = port;
        config.safeLoginPort = 0;
        config.puaId = id;
        config.audio = audio;
        sim::ReadFileBytes(vtest::Media("testsrc.h264"), m_h264);
        config.frames = sim::SplitAnnexB(m_h264);
        EXPECT_FALSE(config.frames.empty()) << "test media missing";
        m_sims.push_back(std::make_unique<sim::LanCamera>(config));
        std::string error;
        EXPECT_TRUE(m_sims.back()->Start(&error)) << error;
        return *m_sims.back();
    }

    // A camera as discovery fills it: online, at the simulated camera's port.
    template <class Camera>
    Camera* MakeCamera(const std::string& id, std::uint32_t type, const std::string& ip, int port,
                       const std::string& location = "", std::vector<std::string> channels = {})
    {
        auto camera = std::make_unique<Camera>();
        camera->SetOwner(m_owner.m_hWnd);
        // The owner window is set before the report, so it is already known when the camera is
        // initialised.
        Report(camera.get(), id, type, ip, port, location, channels);
        Camera* raw = camera.get();
        // The list owns the camera from here on. The raw pointer handed to the test is good until
        // m_cameras is cleared.
        m_cameras.push_back(std::move(camera));
        // Messages caused by making the camera are dropped here, so a later StatePosts count
        // starts from zero.
        Settle();
        return raw;
    }
    // Can be called again for a camera that already exists: the port test does so to give a
    // playing camera its new port. The strings are cut to their fields and stay terminated, as
    // snprintf does both.
    void Report(CCamera* camera, const std::string& id, std::uint32_t type, const std::string& ip, int port,
                const std::string& location = "", std::vector<std::string> channels = {})
    {
        LanDevInfo info{};
        std::snprintf(info.devId, sizeof info.devId, "%s", id.c_str());
        info.type = type;
        std::snprintf(info.ip, sizeof info.ip, "%s", ip.c_str());
        info.videoPort = static_cast<std::uint32_t>(port);
        std::snprintf(info.location, sizeof info.location, "%s", location.c_str());
        std::snprintf(info.user, sizeof info.user, "admin");
        std::snprintf(info.password, sizeof info.password, "secret");
        // The entries live until this function returns, so the pointer placed in info is good for
        // the length of the InitFromLanInfo call and no longer.
        std::vector<LanChannelEntry> entries(channels.size());
        for (std::size_t i = 0; i < channels.size(); ++i)
            std::snprintf(entries[i].name, sizeof entries[i].name, "%s", channels[i].c_str());
        info.chnCount = static_cast<decltype(info.chnCount)>(entries.size());
        LanChannelEntry* p = entries.empty() ? nullptr : entries.data();
        // Copying the pointer's bytes to the field's offset works whatever type the field is
        // declared with and however it is aligned. With no channels the pointer is null and the
        // count 0.
        std::memcpy(reinterpret_cast<char*>(&info) + offsetof(LanDevInfo, channels), &p, sizeof p);
        camera->InitFromLanInfo(&info);
    }

    // Delivers what is pending, then forgets what the windows got.
    void Settle()
    {
        EXPECT_TRUE(WaitFor([] { return ui::PendingPostCount() == 0; }, 30000)) << "posts left undelivered";
        QApplication::processEvents();
        // Only the owner's and the main window's messages are forgotten. Panes keep theirs, so a
        // pane's attach and detach counts run over the whole test.
        m_owner.m_received.clear();
        m_main.m_received.clear();
    }
    std::size_t StatePosts(const CCamera* camera)
    {
        // Both queues are emptied before counting, so posts made up to now are included. The count
        // covers the time since the last Settle, and wParam is compared with the CCamera base
        // pointer, which is what the message carries.
        QApplication::processEvents();
        ui::ProcessPending();
        std::size_t n = 0;
        for (const ReceivedMessage& m : m_main.m_received)
            n += m.message == WM_DEV_STATE_CHANGED && m.wParam == reinterpret_cast<WPARAM>(camera);
        return n;
    }
    bool Shows(CPane& pane, int playId) { return WaitFor([&] { return pane.ShowsPicture(playId); }, 20000); }
    // The recording file of the play id, once it holds more than `bytes`.
    std::string RecordingPast(int playId, long bytes)
    {
        std::string file;
        WaitFor([&] {
            // The name is read anew at each poll, because it can still be empty just after the
            // recording was asked for.
            file = Journal(playId).recordFile;
            return !file.empty() && FileSize(file) > bytes;
        }, 30000);
        return file;
    }

    std::string m_root;
    std::vector<std::uint8_t> m_h264;
    std::vector<std::unique_ptr<sim::LanCamera>> m_sims;
    // Held by the base class so that one-channel and four-channel cameras share a list. Clearing
    // it destroys the cameras, which one test does on purpose in the middle of its run.
    std::vector<std::unique_ptr<CCamera>> m_cameras;
    CTestWindow m_owner;
    CTestWindow m_main;
};

TEST_F(StreamLab, PlayAttachesThePaneAndShowsThePicture)
{
    sim::LanCamera& sim = StartSim("127.0.0.2", "LANCAM01");
    auto* camera = MakeCamera<CCommonCamera>("LANCAM01", 0x10101, "127.0.0.2", sim.VideoPort());
    CPane pane;
    ASSERT_EQ(camera->Play(pane.m_hWnd, 0, 1), 1);
    ASSERT_EQ(pane.m_received.size(), 1u) << "sent, so there before Play returns";
    EXPECT_EQ(pane.m_received[0].message, WM_VIDEO_ATTACH);
    EXPECT_EQ(pane.m_received[0].wParam, 0u);
    // The message carries the base class pointer. The cast to CCamera comes before the one to an
    // integer because the two addresses need not be equal for a derived class.
    EXPECT_EQ(pane.m_received[0].lParam, reinterpret_cast<LPARAM>(static_cast<CCamera*>(camera)));
    // Unlike the attach, the state change is posted, so it arrives only once messages are
    // processed and has to be waited for.
    EXPECT_TRUE(WaitFor([&] { return StatePosts(camera) == 1; }));
    const int id = camera->GetPlayId(0);
    EXPECT_TRUE(Shows(pane, id));
    EXPECT_EQ(camera->IsPlaying(0), 1);
    // The key is the device id, a colon and the channel number counted from 0.
    EXPECT_STREQ(Journal(id).key, "LANCAM01:0");

    // A second play of a playing channel is refused and changes nothing.
    CPane other;
    // The refusal must also leave the new pane alone: no attach reaches it, and the channel keeps
    // the play id it had.
    EXPECT_EQ(camera->Play(other.m_hWnd, 0, 1), 0);
    EXPECT_TRUE(other.m_received.empty());
    EXPECT_EQ(camera->GetPlayId(0), id);
}

TEST_F(StreamLab, ARefusedWindowLeavesTheChannelAsItWas)
{
    sim::LanCamera& sim = StartSim("127.0.0.2", "LANCAM02");
    auto* camera = MakeCamera<CCommonCamera>("LANCAM02", 0x10101, "127.0.0.2", sim.VideoPort());
    CPane pane;
    // The library now turns the pane's window down, so Play fails after a play id was prepared.
    // That id has to be given back and the channel left idle, without messages or a connection.
    KavexVideoTest_RefuseWindows(1);
    EXPECT_EQ(camera->Play(pane.m_hWnd, 0, 1), 0);
    EXPECT_EQ(camera->IsPlaying(0), 0);
    EXPECT_EQ(camera->GetPlayId(0), -1);
    EXPECT_TRUE(pane.m_received.empty()) << "no attach";
    EXPECT_EQ(StatePosts(camera), 0u);
    KavexVideoJournal j{};
    // The camera reports -1 after the failure and no longer tells which id was prepared, so the
    // first eight journals are searched for the channel's key.
    for (int id = 0; id < 8; ++id)
        if (KavexVideoTest_GetJournal(id, &j) && std::strcmp(j.key, "LANCAM02:0") == 0) {
            EXPECT_NE(j.state, KAVEXVIDEO_RESERVED) << "the prepared id was given back";
        }
    EXPECT_EQ(sim.Stats().connections, 0);

    // Windows taken again: the same channel plays.
    KavexVideoTest_RefuseWindows(0);
    EXPECT_EQ(camera->Play(pane.m_hWnd, 0, 1), 1);
    EXPECT_TRUE(Shows(pane, camera->GetPlayId(0)));
}

// play; record; stop play; play; stop record; stop stream.
TEST_F(StreamLab, TheStatesOfAChannel)
{
    sim::LanCamera& sim = StartSim(kStatesAddress, "LANCAM03");
    auto* camera = MakeCamera<CCommonCamera>("LANCAM03", 0x10101, kStatesAddress, sim.VideoPort(), "Porch");
    CPane pane;

    ASSERT_EQ(camera->Play(pane.m_hWnd, 0, 1), 1);
    const int id = camera->GetPlayId(0);
    ASSERT_TRUE(Shows(pane, id));

    // Record: the shown stream, one connection at the camera.
    EXPECT_EQ(camera->Record(nullptr, 5, 0, 0, 0), 1);
    EXPECT_EQ(camera->IsRecording(0), 1);
    EXPECT_EQ(camera->GetPlayId(0), id);
    // The last argument of Record asks for stream 0, but the channel already plays stream 1. A
    // running stream is joined and not switched, so the recording reports 1.
    EXPECT_EQ(camera->GetRecordStream(0), 1) << "the play stream";
    const std::string file = RecordingPast(id, 0);
    ASSERT_FALSE(file.empty());
    // The folder name is the last five characters of the id, a dash and the location: LANCAM03 at
    // "Porch" gives CAM03-Porch.
    EXPECT_EQ(fs::path(file).parent_path(), fs::path(m_root) / "CAM03-Porch");
    EXPECT_EQ(sim.Stats().connections, 1);

    // Stop play: the pane is let go, the file goes on growing.
    EXPECT_EQ(camera->StopPlay(0), 1);
    EXPECT_EQ(pane.Count(WM_VIDEO_DETACH), 1u);
    EXPECT_EQ(camera->IsPlaying(0), 0);
    EXPECT_EQ(camera->IsRecording(0), 1);
    EXPECT_EQ(Journal(id).displaying, 0);
    const long size = FileSize(file);
    EXPECT_FALSE(RecordingPast(id, size + 20000).empty()) << "the file still grows";

    // Play again: the same stream, shown again.
    const std::size_t attaches = pane.Count(WM_VIDEO_ATTACH);
    // Here the request is for stream 0 while stream 1 is being recorded. The display joins the
    // running stream, as the recording did before, so the play id, the connection and stream
    // number 1 stay.
    EXPECT_EQ(camera->Play(pane.m_hWnd, 0, 0), 1);
    EXPECT_EQ(camera->GetPlayId(0), id);
    EXPECT_EQ(camera->GetPlayStream(0), 1) << "the record stream";
    EXPECT_EQ(pane.Count(WM_VIDEO_ATTACH), attaches + 1);
    EXPECT_EQ(Journal(id).displaying, 1);
    EXPECT_EQ(sim.Stats().connections, 1);

    // Stop record: the display goes on, the file is complete.
    EXPECT_EQ(camera->StopRecord(0), 1);
    // Stopping the recording does not end the stream, because the pane still uses it. Near the end
    // of this test the same call comes with nothing shown, and there it frees the play id.
    EXPECT_EQ(camera->IsRecording(0), 0);
    EXPECT_EQ(camera->IsPlaying(0), 1);
    EXPECT_EQ(Journal(id).recording, 0);
    EXPECT_EQ(Codec(file), "h264");
    EXPECT_TRUE(StartsWithKeyFrame(file));
    EXPECT_GT(FrameCount(file), 0);
    // Progress is measured by the camera's frame counter and not by sleeping: 25 further frames
    // show that the stream outlived the recording, however slow the machine is.
    const long frames = sim.Stats().framesSent;
    EXPECT_TRUE(WaitFor([&] { return sim.Stats().framesSent > frames + 25; }, 20000));
    EXPECT_EQ(Journal(id).state, KAVEXVIDEO_WAITING) << "still playing";

    // Stop stream: flags clear, the id free.
    Settle();
    EXPECT_EQ(camera->StopChn(0), 1);
    EXPECT_EQ(camera->IsPlaying(0) + camera->IsRecording(0), 0);
    EXPECT_EQ(camera->GetPlayId(0), -1);
    EXPECT_EQ(Journal(id).state, KAVEXVIDEO_STOPPED);
    // One detach came from StopPlay and the second from StopChn. The Settle in between does not
    // reset a pane's count.
    EXPECT_EQ(pane.Count(WM_VIDEO_DETACH), 2u);
    EXPECT_TRUE(WaitFor([&] { return StatePosts(camera) == 1; }));
    // The camera notices the closed connection on its own side and at its own time, so this is
    // waited for.
    EXPECT_TRUE(WaitFor([&] { return sim.Stats().clientCloses >= 1; }, 20000));

    // Record from idle, stop record: the recording was the whole stream.
    EXPECT_EQ(camera->Record(nullptr, 5, 0, 0, 1), 1);
    const int recordId = camera->GetPlayId(0);
    EXPECT_GE(recordId, 0);
    EXPECT_FALSE(RecordingPast(recordId, 0).empty());
    EXPECT_STREQ(Journal(recordId).key, "LANCAM03:0");
    // Play of the recording-only stream shows it: no second connection.
    const int connections = sim.Stats().connections;
    EXPECT_EQ(camera->Play(pane.m_hWnd, 0, 0), 1);
    EXPECT_EQ(camera->GetPlayId(0), recordId);
    EXPECT_EQ(camera->GetPlayStream(0), 1) << "the record stream";
    EXPECT_TRUE(Shows(pane, recordId));
    EXPECT_EQ(sim.Stats().connections, connections);
    EXPECT_EQ(camera->StopPlay(0), 1);
    EXPECT_EQ(camera->IsRecording(0), 1);
    EXPECT_EQ(camera->StopRecord(0), 1);
    // With the pane already let go, the recording was the last user of the stream, so stopping it
    // ends the stream and frees the id.
    EXPECT_EQ(camera->GetPlayId(0), -1);
    EXPECT_EQ(Journal(recordId).state, KAVEXVIDEO_STOPPED);
}

TEST_F(StreamLab, FourChannelsRecordWithoutDisplayIntoTheirFolders)
{
    sim::LanCamera& sim = StartSim("127.0.0.2", "ABCDEF12345");
    auto* four = MakeCamera<CMulCamera>("ABCDEF12345", 0xA1008, "127.0.0.2", sim.VideoPort(), "Gate 1",
                                        {"front", "back", "", "right"});
    for (int chn = 0; chn < 4; ++chn)
        EXPECT_EQ(four->Record(nullptr, 5, 0, chn, 1), 1);
    std::set<int> ids;
    for (int chn = 0; chn < 4; ++chn) {
        EXPECT_EQ(four->IsRecording(chn), 1);
        EXPECT_EQ(four->IsPlaying(chn), 0);
        // A set drops duplicates, so a size of four proves that no two channels share a play id.
        ids.insert(four->GetPlayId(chn));
    }
    ASSERT_EQ(ids.size(), 4u) << "one play id a channel";
    // Four recordings of some seconds each.
    std::vector<std::string> files;
    // The file names are collected while the recordings run, because after the stop the play ids
    // are -1 and no longer lead to a journal.
    for (int chn = 0; chn < 4; ++chn)
        files.push_back(RecordingPast(four->GetPlayId(chn), 0));
    // The counter adds up the frames of the whole camera, so 4 * 100 means 100 frames a channel on
    // average, not at least 100 for each.
    const long sent = sim.Stats().framesSent;
    ASSERT_TRUE(WaitFor([&] { return sim.Stats().framesSent > sent + 4 * 100; }, 60000));
    // The recordings must be stopped before the files are probed below, since a file is complete
    // only then.
    EXPECT_EQ(four->StopRecordAllChn(), 1);
    // The third channel was reported with an empty name, so its folder is named after its number
    // counted from 0: channel2. These folders lie one level below the camera's own, 12345-Gate 1.
    const char* folders[] = {"front", "back", "channel2", "right"};
    for (int chn = 0; chn < 4; ++chn) {
        SCOPED_TRACE(chn);
        ASSERT_FALSE(files[chn].empty());
        EXPECT_EQ(fs::path(files[chn]).parent_path(), fs::path(m_root) / "12345-Gate 1" / folders[chn]);
        EXPECT_EQ(Codec(files[chn]), "h264");
        EXPECT_TRUE(StartsWithKeyFrame(files[chn]));
        EXPECT_EQ(four->IsRecording(chn), 0);
        EXPECT_EQ(four->GetPlayId(chn), -1);
    }
}

TEST_F(StreamLab, AnUnnamedCameraOfAClimbingIdRecordsInsideTheRoot)
{
    sim::LanCamera& sim = StartSim("127.0.0.2", "../x");
    auto* camera = MakeCamera<CCommonCamera>("../x", 0x10101, "127.0.0.2", sim.VideoPort());
    EXPECT_EQ(camera->Record(nullptr, 5, 0, 0, 1), 1);
    const std::string file = RecordingPast(camera->GetPlayId(0), 0);
    ASSERT_FALSE(file.empty());
    // The slash of the id becomes an underscore, so "../x" is one folder name and not a path. The
    // id has fewer than five characters and is used whole, and without a location no dash follows.
    EXPECT_EQ(fs::path(file).parent_path(), fs::path(m_root) / ".._x");
    // The closing slash keeps a neighbouring folder whose name merely begins with the root's from
    // passing the prefix test. Both paths are made canonical first, so links and ".." steps are
    // resolved before they are compared.
    const std::string root = fs::canonical(m_root).string() + "/";
    EXPECT_EQ(fs::canonical(file).string().rfind(root, 0), 0u) << file;
    // Taken as a path, the id would have led one level up, to a folder x beside the root.
    EXPECT_FALSE(fs::exists(fs::path(m_root).parent_path() / "x"));
    camera->StopChn(0);
}

// Channels 4 and -1 of a four-channel camera whose channel 1 plays: every
// request is refused, and the playing channel keeps its one connection.
TEST_F(StreamLab, OutOfRangeChannelsChangeNothingOnAPlayingCamera)
{
    sim::LanCamera& sim = StartSim(kRangeAddress, "MULCAM");
    // No channel list is reported, so the count in the report is 0, yet channel 1 can be played.
    auto* four = MakeCamera<CMulCamera>("MULCAM", 0xA1008, kRangeAddress, sim.VideoPort());
    CPane pane;
    ASSERT_EQ(four->Play(pane.m_hWnd, 1, 1), 1);
    const int id = four->GetPlayId(1);
    // The channel connects on its own thread: counted once frames flow.
    ASSERT_TRUE(sim.WaitFor([](const sim::LanCameraStats& s) { return s.framesSent > 0; }, 30000));
    // Drops the state post of the Play above, so the zero expected after the refused calls speaks
    // for those calls alone.
    Settle();
    CPane other;
    // Valid channels are 0 to 3, so these are the first number past the end and the first below
    // the start.
    for (int bad : {4, -1}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(four->Play(other.m_hWnd, bad, 1), 0);
        EXPECT_EQ(four->Record(nullptr, 5, 0, bad, 1), 0);
        EXPECT_EQ(four->StopChn(bad), 0);
        EXPECT_EQ(four->StopPlay(bad), 0);
        EXPECT_EQ(four->IsPlaying(bad), 0);
        // A channel out of range gives 0, not the -1 of an idle channel. As 0 can also be a real
        // play id, a caller cannot tell a bad channel from this result and has to check the number
        // beforehand.
        EXPECT_EQ(four->GetPlayId(bad), 0);
    }
    EXPECT_EQ(four->IsPlaying(1), 1);
    EXPECT_EQ(four->GetPlayId(1), id);
    EXPECT_TRUE(other.m_received.empty());
    EXPECT_EQ(StatePosts(four), 0u);
    // The stream goes on over the same connection.
    const long sent = sim.Stats().framesSent;
    EXPECT_TRUE(sim.WaitFor([&](const sim::LanCameraStats& s) { return s.framesSent > sent + 10; }, 30000));
    const sim::LanCameraStats st = sim.Stats();
    EXPECT_EQ(st.connections, 1);
    EXPECT_EQ(st.clientCloses, 0);
    EXPECT_EQ(four->StopAll(), 1);
    EXPECT_EQ(four->IsPlaying(1), 0);
}

TEST_F(StreamLab, ListeningAndTalkLastUntilTheirStopOrTheStreamsEnd)
{
    vtest::PulseServer pulse;
    ASSERT_TRUE(pulse.Ready());
    sim::LanCamera& sim = StartSim("127.0.0.2", "TALKCAM", true);
    auto* camera = MakeCamera<CCommonCamera>("TALKCAM", 0x10101, "127.0.0.2", sim.VideoPort());
    CPane pane;
    EXPECT_EQ(camera->Listen(0), 1);
    // Listen returned 1 although nothing plays, so its result does not tell whether sound is on;
    // IsListening does.
    EXPECT_EQ(camera->IsListening(0), 0) << "listening needs a playing channel";
    ASSERT_EQ(camera->Play(pane.m_hWnd, 0, 1), 1);
    const int id = camera->GetPlayId(0);

    const std::string heard = (pulse.Dir() / "heard.raw").string();
    // Records what the sink plays as 16-bit mono at 8000 samples a second, so 8000 samples in the
    // file are one second and 4000 are half a second.
    const pid_t rec = vtest::Spawn({"parec", "-d", "out.monitor", "--rate=8000", "--channels=1", "--format=s16le",
                                    "--latency-msec=20"},
                                   heard);
    // The recorder's file must exist before listening is switched on, so that the tone falls into
    // the recording.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(heard); }));
    EXPECT_EQ(camera->Listen(0), 1);
    EXPECT_EQ(camera->IsListening(0), 1);
    ASSERT_TRUE(WaitFor([&] { return Journal(id).audioFrames > 75; }, 30000)) << "3 s of the tone";
    EXPECT_EQ(camera->StopListen(0), 1);
    EXPECT_EQ(camera->IsListening(0), 0);
    EXPECT_EQ(Journal(id).audioOpen, 0);
    // The camera's own clock: a second of its frames after the stop.
    const long frames = sim.Stats().framesSent;
    ASSERT_TRUE(WaitFor([&] { return sim.Stats().framesSent > frames + 25; }, 30000));
    const auto samples = [&] {
        const vtest::Bytes b = vtest::ReadAll(heard);
        // The file is still being written while this reads it, so its length may be odd; the
        // division drops a half-written sample.
        std::vector<std::int16_t> s(b.size() / 2);
        std::memcpy(s.data(), b.data(), s.size() * 2);
        return s;
    };
    WaitFor([&] { return samples().size() > 8000; }, 10000);
    // The recorder is ended before the last read, so the samples judged below no longer change.
    vtest::End(rec);
    const auto s = samples();
    double loudest = 0;
    std::size_t best = 0;
    // A window of half a second moves over the recording in steps of 400 samples, 50 ms, to find
    // where the tone is loudest. A recording too short for one window leaves the loudest at 0 and
    // fails the check that follows.
    for (std::size_t at = 0; at + 4000 < s.size(); at += 400)
        if (vtest::Rms(s, at, 4000) > loudest) {
            loudest = vtest::Rms(s, at, 4000);
            best = at;
        }
    ASSERT_GT(loudest, 1000) << "the camera's tone reached the sink; " << s.size() << " samples";
    // Measured in the loudest window, so that the silence before and after the tone does not
    // distort the frequency.
    EXPECT_NEAR(vtest::Frequency(s, best, 4000), 1000, 20);
    // The size is unsigned, and the subtraction in the next check would wrap round for a shorter
    // recording.
    ASSERT_GT(s.size(), 4000u);
    EXPECT_LT(vtest::Rms(s, s.size() - 4000, 4000), 50) << "silence after the stop";

    // Talk: packets until the stop.
    EXPECT_EQ(camera->Speak(0, 0), 1);
    EXPECT_EQ(camera->IsSpeaking(0), 1);
    ASSERT_TRUE(sim.WaitFor([](const sim::LanCameraStats& st) { return st.talkPackets >= 25; }, 30000));
    EXPECT_EQ(camera->StopSpeak(0), 1);
    EXPECT_EQ(camera->IsSpeaking(0), 0);
    EXPECT_EQ(Journal(id).speaking, 0);
    const long after = sim.Stats().talkPackets;
    const long seen = sim.Stats().framesSent;
    // A second of video passes before the packets are counted again, which gives a talk that was
    // not stopped the time to show itself.
    ASSERT_TRUE(WaitFor([&] { return sim.Stats().framesSent > seen + 25; }, 20000));
    EXPECT_LE(sim.Stats().talkPackets, after + 1) << "at most one in flight at the stop";

    // Talk and listening end with the stream.
    EXPECT_EQ(camera->Speak(0, 0), 1);
    EXPECT_EQ(camera->Listen(0), 1);
    // The packet counter runs on from the first talk, so the second one is recognised by ten
    // packets beyond the earlier count.
    ASSERT_TRUE(sim.WaitFor([&](const sim::LanCameraStats& st) { return st.talkPackets >= after + 10; }, 30000));
    EXPECT_EQ(camera->StopChn(0), 1);
    EXPECT_EQ(camera->IsSpeaking(0) + camera->IsListening(0), 0);
    KavexVideoJournal j = Journal(id);
    EXPECT_EQ(j.speaking + j.audioOpen, 0);
    EXPECT_EQ(sim.Stats().talkBadPackets, 0);
}

// The talk thread holds the channel: a camera destroyed while it talks and
// listens closes both first, so no packet callback reaches freed memory.
TEST_F(StreamLab, ACameraDestroyedWhileTalkingEndsTheTalkFirst)
{
    sim::LanCamera& sim = StartSim("127.0.0.2", "GONECAM", true);
    auto* camera = MakeCamera<CCommonCamera>("GONECAM", 0x10101, "127.0.0.2", sim.VideoPort());
    CPane pane;
    ASSERT_EQ(camera->Play(pane.m_hWnd, 0, 1), 1);
    const int id = camera->GetPlayId(0);
    EXPECT_EQ(camera->Speak(0, 0), 1);
    EXPECT_EQ(camera->Listen(0), 1);
    ASSERT_TRUE(sim.WaitFor([](const sim::LanCameraStats& s) { return s.talkPackets >= 5; }, 30000));
    m_cameras.clear();
    // The journal can still be read by the play id although the camera is gone, because the stream
    // belongs to the library and goes on.
    const KavexVideoJournal j = Journal(id);
    EXPECT_EQ(j.speaking + j.audioOpen, 0);
    const long after = sim.Stats().talkPackets;
    const long seen = sim.Stats().framesSent;
    ASSERT_TRUE(WaitFor([&] { return sim.Stats().framesSent > seen + 10; }, 20000)) << "the stream itself goes on";
    EXPECT_LE(sim.Stats().talkPackets, after + 1);
    // No camera is left to stop this stream, so the test does it through the library with the id
    // it kept.
    Kavex_Multicast_Stop(id);
}

TEST_F(StreamLab, APlayingChannelFollowsTheCameraToItsNewPort)
{
    // The channel's pause between two connections, shortened from 10 s.
    RuviruLanTimes times{};
    times.reconnectWaitMs = 200;
    ASSERT_EQ(KavexRuviruTest_SetLanTimes(&times), 1);
    // Made by hand and kept out of m_sims, since the test stops this camera itself halfway
    // through.
    auto first = std::make_unique<sim::LanCamera>([&] {
        sim::LanCameraConfig c;
        c.address = kMoverAddress;
        c.safeLoginPort = 0;
        c.puaId = "MOVER";
        sim::ReadFileBytes(vtest::Media("testsrc.h264"), m_h264);
        c.frames = sim::SplitAnnexB(m_h264);
        return c;
    }());
    ASSERT_TRUE(first->Start());
    auto* camera = MakeCamera<CCommonCamera>("MOVER", 0x10101, kMoverAddress, first->VideoPort());
    CPane pane;
    ASSERT_EQ(camera->Play(pane.m_hWnd, 0, 1), 1);
    const int id = camera->GetPlayId(0);
    ASSERT_TRUE(WaitFor([&] { return Journal(id).decoded > 0; }, 20000));
    const int oldPort = first->VideoPort();
    first->Stop();

    sim::LanCamera& second = StartSim(kMoverAddress, "MOVER");
    // With equal ports the channel would find the second camera without being told, and the test
    // would prove nothing.
    ASSERT_NE(second.VideoPort(), oldPort);
    // The report gives the camera object its new port; OnLanAddrChanged then passes it on to the
    // stream that is already running.
    Report(camera, "MOVER", 0x10101, kMoverAddress, second.VideoPort());
    EXPECT_EQ(camera->OnLanAddrChanged(), 1);
    // The channel reconnects after its pause, to the new port.
    EXPECT_TRUE(second.WaitFor([](const sim::LanCameraStats& s) { return s.framesSent > 25; }, 60000));
    // Frames sent by the second camera must also be decoded under the old play id, so the count is
    // taken again and has to rise by more than ten.
    const std::int64_t decoded = Journal(id).decoded;
    EXPECT_TRUE(WaitFor([&] { return Journal(id).decoded > decoded + 10; }, 20000));
    EXPECT_EQ(camera->GetPlayId(0), id) << "the same stream";
}

} // namespace
