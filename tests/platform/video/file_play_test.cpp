// Playing recordings through the library's exports, against ffmpeg's decode of
// the same files, on the file players' test clock: an AVI our own recorder
// wrote, ffmpeg's AVI and the 3GP clip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/video_surface.h"
#include "platform/ui/core/window_table.h"
#include "platform/video/frame_parse.h"
#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "tests/platform/ui/core/test_window.h"
#include "tests/platform/video/library_log.h"
#include "tests/platform/video/media_fixture.h"
#include "tests/platform/video/no_sound_server.h"

namespace fs = std::filesystem;

namespace {

using vtest::Bytes;

// The recorded AVI has a sound track; playing it must not reach real speakers.
[[maybe_unused]] ::testing::Environment* const g_noSound =
    ::testing::AddGlobalTestEnvironment(new vtest::NoSoundServerEnvironment);

// Collects the progress calls. Event may run while the test reads, so each access takes lock and
// the readers return copies. The cookie is a bare pointer, so the object must outlive the play it
// is given to.
struct Progress {
    std::mutex lock;
    std::vector<std::pair<int, int>> steps;
    static void Event(void* cookie, int total, int position)
    {
        auto* self = static_cast<Progress*>(cookie);
        std::lock_guard<std::mutex> hold(self->lock);
        self->steps.emplace_back(total, position);
    }
    std::pair<int, int> Last()
    {
        std::lock_guard<std::mutex> hold(lock);
        // (-1, -1) means no call yet. It lies below position 0, so AdvanceTo takes the first
        // report as a step forward.
        return steps.empty() ? std::make_pair(-1, -1) : steps.back();
    }
    size_t Size()
    {
        std::lock_guard<std::mutex> hold(lock);
        return steps.size();
    }
    std::vector<std::pair<int, int>> From(size_t at)
    {
        std::lock_guard<std::mutex> hold(lock);
        // An index past the end gives an empty list, which keeps begin() + at in range.
        return at < steps.size() ? std::vector<std::pair<int, int>>(steps.begin() + static_cast<long>(at), steps.end())
                                 : std::vector<std::pair<int, int>>();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(lock);
        steps.clear();
    }
};

constexpr int kTick = 100; // wall ms of one file second

// Seconds the file lasts as libavformat reads it, rounded up (ffprobe's view).
int ProbedSeconds(const std::string& file)
{
    const std::string out =
        vtest::Output({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file});
    // A length of 6.04 gives 7. Output without a number gives 0, as atof does.
    return static_cast<int>(std::ceil(std::atof(out.c_str())));
}

// 150 frames (6 s at 25 fps) of the camera stream with a 1 kHz tone block each,
// recorded through the exports as a camera's stream is; the file it left.
std::string RecordFixture(const fs::path& root)
{
    KavexVideoTest_Reset();
    KavexVideo_SetRecPathlistStr(root.c_str());
    KavexVideo_SetRecBasicFreeSpace(0);
    const auto frames = vtest::SplitFrames(vtest::ReadAll(vtest::Media("testsrc10.h264")), false);
    std::uint8_t alaw[320];
    // 320 samples at 8000 a second last 40 ms, as long as one picture at 25 a second. The tone
    // repeats after 8 samples, so a block holds 40 whole periods and the next one joins on without
    // a jump.
    for (int i = 0; i < 320; ++i)
        alaw[i] = kavex::LinearToAlaw(static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 1000 * i / 8000.0)));
    const int id = KavexVideo_GetFreeId("RECORDED");
    // Checked from left to right, so the sound is opened only after the recording has started. A
    // failure returns an empty name, which SetUp reports.
    if (frames.size() < 150 || KavexVideo_JustKinescopeWaitInputStream_Ex(id, "RECORDED", "RECORDED", 25) != 1 ||
        KavexVideo_AudioOpen(id, "RECORDED", nullptr, nullptr) != 1)
        return "";
    for (size_t n = 0; n < 150; ++n) {
        KavexVideo_InputStreamData1(id, frames[n].data(), static_cast<int>(frames[n].size()));
        // The stamps rise by 40 a frame, from 0 to 5960 for the last one, in step with 25 pictures
        // a second.
        const Bytes a = kavex::BuildAudioFrame(static_cast<std::uint32_t>(40 * n), alaw, sizeof alaw);
        KavexVideo_AudioInputStreamData(id, a.data(), static_cast<int>(a.size()));
    }
    KavexVideoJournal j{};
    // The journal is copied before the stop and the reset, and the file name returned below comes
    // from that copy.
    KavexVideoTest_GetJournal(id, &j);
    KavexVideo_Stop(id); // writes the trailer
    KavexVideoTest_Reset();
    // With more than one file, recordFile could name only a part of the recording, so that counts
    // as a failure too.
    return j.recordFiles == 1 ? std::string(j.recordFile) : "";
}

struct File {
    const char* name;
    std::string path;
    int total; // whole seconds, as the progress reports them
};

// Plays files on a clock that the tests move by hand, so positions follow from the ticks given and
// not from the speed of the machine. The recording is made once for the suite, while the library
// is reset before and after each test.
class FilePlay : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The process id keeps test runs side by side out of each other's folder.
        root = fs::path(::testing::TempDir()) / ("play_" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        recorded = RecordFixture(root);
    }
    static void TearDownTestSuite() { fs::remove_all(root); }

    void SetUp() override
    {
        // The suite's setup only stores an empty name on failure. A fatal check here keeps the
        // test body from running with it.
        ASSERT_FALSE(recorded.empty()) << "the recorder left no file";
        ASSERT_TRUE(fs::exists(recorded)) << recorded;
        ui::SetGuiThread();
        ui::BeginMessageLoop();
        KavexVideoTest_Reset();
        KavexVideoTest_SetFileTick(kTick);
        KavexVideoTest_SetFileClock(1);
        ui::SetHandleClientSize(window.m_hWnd, 352, 288);
    }
    void TearDown() override
    {
        // Done while p and window still exist, because Play was given both.
        KavexVideoTest_Reset();
        KavexVideoTest_SetFileClock(0);
        KavexVideoTest_SetFileTick(1000);
    }

    static std::vector<File> Files()
    {
        // The two clips are fixed files of known length. The recording is made in this run, so its
        // length is asked of ffprobe.
        return {
            {"recorded by us", recorded, ProbedSeconds(recorded)},
            {"ffmpeg's AVI", vtest::Media("clip.avi"), 6},
            {"3GP", vtest::Media("clip.3gp"), 5},
        };
    }

    KAVEX_HWND Window() const { return reinterpret_cast<KAVEX_HWND>(window.m_hWnd); }

    std::uint64_t Puts()
    {
        ui::VideoSurfaceStats st{};
        return ui::GetVideoStats(window.m_hWnd, &st) ? st.puts : 0;
    }

    // The picture the GUI thread would paint now.
    Bytes Picture()
    {
        // Lets the work waiting for the GUI thread run first, so that the picture acquired below
        // is up to date.
        ui::ProcessPending();
        ui::VideoPicture pic{};
        if (!ui::AcquireVideoPicture(window.m_hWnd, &pic) || !pic.data)
            return {};
        Bytes b;
        // Copied row by row, as stride may be wider than the pixels: at a width of 352 each row
        // gives 1408 bytes. The result has no gaps and can be compared with the reference.
        for (int y = 0; y < pic.height; ++y)
            b.insert(b.end(), pic.data + static_cast<long>(y) * pic.stride,
                     pic.data + static_cast<long>(y) * pic.stride + pic.width * 4);
        return b;
    }

    double PsnrAgainst(const std::string& file, double seconds)
    {
        const Bytes pic = Picture();
        const Bytes ref = vtest::Reference(file, 352, 288, 0, seconds);
        // No picture yet, or one of another size, gives 0 dB, so a caller that polls for 30 dB
        // tries again.
        if (pic.size() != ref.size() || pic.empty())
            return 0;
        return vtest::Psnr(pic.data(), ref.data(), pic.size() / 4);
    }

    static bool FilePlaying(int id)
    {
        KavexVideoJournal j{};
        KavexVideoTest_GetJournal(id, &j);
        return j.filePlaying != 0;
    }

    // Moves the clock one tick at a time until the position is reached.
    bool AdvanceTo(int position, int ticksAtMost)
    {
        for (int i = 0; i < ticksAtMost; ++i) {
            if (p.Last().second >= position)
                return true;
            const int before = p.Last().second;
            KavexVideoTest_AdvanceFileClock(kTick);
            // Waits for a new report before the next tick, so ticks do not pile up. The wait is
            // bounded: a tick that brings no report uses up one of ticksAtMost and the loop goes
            // on.
            vtest::Eventually([&] { return p.Last().second > before; }, 2000);
        }
        // Looks once more, as the last tick may have reached the position after the check in the
        // loop.
        return p.Last().second >= position;
    }

    static fs::path root;
    static std::string recorded;
    CTestWindow window;
    Progress p;
};
fs::path FilePlay::root;
std::string FilePlay::recorded;

TEST_F(FilePlay, ProgressFromZeroToTheTotalOneSecondATick)
{
    EXPECT_GE(ProbedSeconds(recorded), 6) << "150 frames at 25 a second";
    for (const File& f : Files()) {
        SCOPED_TRACE(f.name);
        p.Clear();
        const int id = KavexVideo_GetFreeId("PLAY_AVI");
        ASSERT_EQ(KavexVideo_Play(id, Window(), f.path.c_str(), &Progress::Event, &p), 1);
        // The clock has not been moved yet, so this first report has to come from the start of the
        // play itself.
        ASSERT_TRUE(vtest::Eventually([&] { return p.Size() >= 1; }));
        EXPECT_EQ(p.Last(), std::make_pair(f.total, 0)) << "(total, 0) first";
        for (int s = 1; s <= f.total; ++s) {
            KavexVideoTest_AdvanceFileClock(kTick);
            ASSERT_TRUE(vtest::Eventually([&] { return p.Last().second == s; })) << s;
        }
        ASSERT_TRUE(vtest::Eventually([&] { return !FilePlaying(id); })) << "the end is seen";
        // Read after the player has ended, so that a surplus call is in the list as well. A file
        // of 6 seconds must give 7 calls, from (6, 0) to (6, 6).
        const auto steps = p.From(0);
        ASSERT_EQ(steps.size(), static_cast<size_t>(f.total) + 1) << "one call a second";
        for (int s = 0; s <= f.total; ++s)
            EXPECT_EQ(steps[static_cast<size_t>(s)], std::make_pair(f.total, s));
        EXPECT_GT(Puts(), 0u);
        ASSERT_EQ(KavexVideo_Stop(id), 1);
    }
}

TEST_F(FilePlay, PauseSeekAndSpeed)
{
    for (const File& f : Files()) {
        SCOPED_TRACE(f.name);
        p.Clear();
        const int id = KavexVideo_GetFreeId("PLAY_AVI");
        ASSERT_EQ(KavexVideo_Play(id, Window(), f.path.c_str(), &Progress::Event, &p), 1);
        ASSERT_TRUE(AdvanceTo(1, 5));

        // Paused: neither the position nor the picture moves.
        ASSERT_EQ(KavexVideo_Pause(id, 1), 1);
        const auto held = p.Last();
        for (int i = 0; i < 3; ++i)
            KavexVideoTest_AdvanceFileClock(kTick);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::uint64_t puts = Puts(); // a picture in flight at the pause has landed
        const Bytes picture = Picture();
        EXPECT_FALSE(picture.empty());
        for (int i = 0; i < 3; ++i)
            KavexVideoTest_AdvanceFileClock(kTick);
        // When nothing should change there is no event to wait for, so a late step or picture gets
        // 50 ms to show itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(p.Last(), held);
        EXPECT_EQ(Puts(), puts);
        EXPECT_TRUE(Picture() == picture) << "the picture holds";

        // A seek while paused shows the picture at the position and reports it.
        ASSERT_EQ(KavexVideo_GoToPlay(id, 3), 1);
        ASSERT_TRUE(vtest::Eventually([&] { return p.Last().second == 3; }));
        EXPECT_EQ(p.Last().first, f.total);
        // The picture is polled apart from the position, as the report can come before the picture
        // is drawn.
        ASSERT_TRUE(vtest::Eventually([&] { return PsnrAgainst(f.path, 3.0) >= 30.0; }, 3000))
            << PsnrAgainst(f.path, 3.0) << " dB";

        // Speeds: 3 is no speed; at 4 a tick is four seconds of the file, still
        // reported one call a second.
        EXPECT_EQ(KavexVideo_PlaySpeed(id, 3), 0);
        ASSERT_EQ(KavexVideo_PlaySpeed(id, 4), 1);
        ASSERT_EQ(KavexVideo_GoToPlay(id, 0), 1);
        ASSERT_TRUE(vtest::Eventually([&] { return p.Last().second == 0; }));
        // The file is still paused, so the last entry is the (total, 0) of this seek. What follows
        // it comes from the ticks at speed 4.
        const size_t fromZero = p.Size() - 1;
        ASSERT_EQ(KavexVideo_Pause(id, 0), 1);
        // Half a tick is 50 ms of the clock; at four seconds a tick that is two seconds of the
        // file, reported as 1 and then 2.
        KavexVideoTest_AdvanceFileClock(kTick / 2);
        ASSERT_TRUE(vtest::Eventually([&] { return p.Last().second == 2; })) << "0 + 2 after half a tick, at "
                                                                              << p.Last().second;
        KavexVideoTest_AdvanceFileClock(kTick / 2);
        ASSERT_TRUE(vtest::Eventually([&] { return p.Last().second == 4; })) << "0 + 4 after a tick";
        // Eventually stops at the first 4 it sees; the pause lets a call too many arrive before
        // the list is compared.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const std::vector<std::pair<int, int>> fast = {
            {f.total, 0}, {f.total, 1}, {f.total, 2}, {f.total, 3}, {f.total, 4}};
        EXPECT_EQ(p.From(fromZero), fast);

        // Normal speed again: one second a tick.
        ASSERT_EQ(KavexVideo_PlaySpeed(id, 0), 1);
        ASSERT_EQ(KavexVideo_GoToPlay(id, 1), 1);
        ASSERT_TRUE(vtest::Eventually([&] { return p.Last().second == 1; }));
        KavexVideoTest_AdvanceFileClock(kTick);
        ASSERT_TRUE(vtest::Eventually([&] { return p.Last().second == 2; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(p.Last().second, 2) << "normal speed: one second a tick";
        ASSERT_EQ(KavexVideo_Stop(id), 1);
    }
}

TEST_F(FilePlay, WhatIsNotARecordingIsRefusedAndLogged)
{
    vtest::LibraryLog log;
    const std::string text = (root / "notes.txt").string();
    std::ofstream(text) << "not a video\n";
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"a text file", text},
        {"no such file", "/no/such/file.avi"},
        {"a bare stream is no recording", vtest::Media("testsrc.h264")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        const int id = KavexVideo_GetFreeId("PLAY_AVI");
        EXPECT_EQ(KavexVideo_Play(id, Window(), c.path.c_str(), &Progress::Event, &p), 0);
        EXPECT_EQ(log.Count("KavexVideo_Play(" + std::to_string(id) + ", " + c.path + "): cannot play the file"), 1u);
        // Nothing plays: the controls have no file to act on.
        EXPECT_EQ(KavexVideo_Pause(id, 1), 0);
        EXPECT_EQ(KavexVideo_PlaySpeed(id, 2), 0);
        EXPECT_EQ(KavexVideo_GoToPlay(id, 1), 0);
        // Called although the play was refused, and for that reason without a check of its result.
        KavexVideo_Stop(id);
    }
    // p is not cleared between the cases, so this covers all three of them.
    EXPECT_EQ(p.Size(), 0u);
    EXPECT_EQ(Puts(), 0u);
}

TEST_F(FilePlay, WindowZeroDrawsNothing)
{
    for (const File& f : Files()) {
        SCOPED_TRACE(f.name);
        p.Clear();
        const int id = KavexVideo_GetFreeId("PLAY_AVI");
        ASSERT_EQ(KavexVideo_Play(id, nullptr, f.path.c_str(), &Progress::Event, &p), 1);
        // Without a window the file still runs to its end and reports each position. The five
        // extra ticks leave room for ones that bring no report.
        ASSERT_TRUE(AdvanceTo(f.total, f.total + 5));
        EXPECT_EQ(p.Last(), std::make_pair(f.total, f.total));
        ASSERT_EQ(KavexVideo_Stop(id), 1);
    }
    EXPECT_EQ(Puts(), 0u) << "no window of the test's was drawn into";
}

} // namespace
