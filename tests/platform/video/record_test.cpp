// Recording through the library's exports, read back by ffprobe.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/video/frame_parse.h"
#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "tests/platform/video/media_fixture.h"
#include "tests/platform/video/no_sound_server.h"

namespace fs = std::filesystem;

namespace {

using vtest::Bytes;

// Recording with the sound on opens a playback stream: it must not reach real speakers.
[[maybe_unused]] ::testing::Environment* const g_noSound =
    ::testing::AddGlobalTestEnvironment(new vtest::NoSoundServerEnvironment);

// One 40 ms block of a 1 kHz tone as an audio frame with its header.
Bytes ToneFrame(std::uint32_t ms)
{
    // At 8000 samples a second, 320 samples are 40 ms and exactly 40 cycles of the tone, so
    // consecutive blocks join without a jump.
    std::uint8_t alaw[320];
    for (int i = 0; i < 320; ++i)
        alaw[i] = kavex::LinearToAlaw(static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 1000 * i / 8000.0)));
    return kavex::BuildAudioFrame(ms, alaw, sizeof alaw);
}

// Feeds the frames at 25 a second (with a tone block each when audio) until
// `seconds` have passed; returns the number fed.
int Feed(int id, const std::vector<Bytes>& frames, double seconds, bool audio, std::atomic<bool>* stop = nullptr)
{
    // Each due time is counted from here, not from the frame before, so late wake-ups do not add
    // up.
    const auto start = std::chrono::steady_clock::now();
    int n = 0;
    for (;; ++n) {
        const auto due = start + std::chrono::milliseconds(40 * n);
        // The due time is tested, not the clock, so the count does not depend on the machine's
        // load: 10 s give frames 0 to 249, as 40 * 250 ms reaches the limit.
        if (std::chrono::duration<double>(due - start).count() >= seconds || (stop && *stop))
            break;
        std::this_thread::sleep_until(due);
        // Starts over at the end of the list, which must not be empty.
        const Bytes& f = frames[static_cast<size_t>(n) % frames.size()];
        KavexVideo_InputStreamData1(id, f.data(), static_cast<int>(f.size()));
        if (audio) {
            Bytes a = ToneFrame(static_cast<std::uint32_t>(40 * n));
            KavexVideo_AudioInputStreamData(id, a.data(), static_cast<int>(a.size()));
        }
    }
    return n;
}

// A missing folder gives an empty list. Sorting goes by the stem because '-' sorts before '.', so
// full names would put "X-1.avi" first.
std::vector<std::string> Avis(const fs::path& dir)
{
    std::vector<std::string> out;
    if (fs::is_directory(dir))
        for (auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".avi")
                out.push_back(e.path().string());
    // In the order made: "X.avi" before "X-1.avi".
    std::sort(out.begin(), out.end(),
              [](const std::string& a, const std::string& b) { return fs::path(a).stem() < fs::path(b).stem(); });
    return out;
}

// What ffprobe tells of one file. Numbers are 0 and texts empty when it cannot read the file or
// finds no such stream.
struct Probe {
    std::string codec;
    int width = 0, height = 0;
    std::string rate;
    long packets = 0;
    bool firstKey = false;
    std::string audio;
};

Probe ProbeFile(const std::string& file)
{
    Probe p;
    std::string v = vtest::Output({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                                   "-show_entries", "stream=codec_name,width,height,r_frame_rate,nb_read_packets", "-of",
                                   "default=nw=1", file});
    // Takes the value of a "key=value" line, as 320 from "width=320". Without a closing line break
    // the length is huge and substr stops at the end of the text; a missing key gives an empty
    // string, which atoi turns into 0.
    auto field = [&](const std::string& text, const std::string& key) {
        size_t at = text.find(key + "=");
        if (at == std::string::npos)
            return std::string();
        at += key.size() + 1;
        return text.substr(at, text.find('\n', at) - at);
    };
    p.codec = field(v, "codec_name");
    p.width = std::atoi(field(v, "width").c_str());
    p.height = std::atoi(field(v, "height").c_str());
    p.rate = field(v, "r_frame_rate");
    // Packets with data: the AVI reader also returns the empty ones that stand for skipped frames.
    std::string sizes = vtest::Output({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "packet=size,flags", "-of", "csv=p=0", file});
    bool first = true;
    for (size_t at = 0; at < sizes.size();) {
        size_t end = sizes.find('\n', at);
        std::string line = sizes.substr(at, end - at);
        at = end == std::string::npos ? sizes.size() : end + 1;
        // atol stops at the comma: "5120,K__" gives 5120. Empty packets are skipped before first
        // is cleared, so firstKey speaks of the first packet holding data.
        if (line.empty() || std::atol(line.c_str()) <= 0)
            continue;
        if (first)
            p.firstKey = line.find('K') != std::string::npos;
        first = false;
        ++p.packets;
    }
    std::string a = vtest::Output({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                   "stream=codec_name", "-of", "default=nw=1:nk=1", file});
    p.audio = a.substr(0, a.find('\n'));
    return p;
}

// The library's settings belong to the process, so each test starts from a reset, an empty record
// folder and no free-space reserve, and the record minute is put back afterwards.
class Record : public ::testing::Test {
protected:
    void SetUp() override
    {
        KavexVideoTest_Reset();
        root = fs::path(::testing::TempDir()) / ("rec_" + std::to_string(getpid()));
        // Tests run in one process share this folder name; files left over would spoil the counts.
        fs::remove_all(root);
        fs::create_directories(root);
        KavexVideo_SetRecPathlistStr(root.c_str());
        KavexVideo_SetRecBasicFreeSpace(0);
    }
    void TearDown() override
    {
        KavexVideoTest_Reset();
        KavexVideoTest_SetRecordMinute(60000);
        fs::remove_all(root);
    }
    static std::vector<Bytes> Frames(const char* file) { return vtest::SplitFrames(vtest::ReadAll(vtest::Media(file)), false); }

    fs::path root;
};

TEST_F(Record, SplitsEveryRecordMinuteAndKeepsEveryFrame)
{
    // With a minute of 4 s, 10 s of frames give three files: 0 to 4, 4 to 8 and 8 to 10 s.
    KavexVideoTest_SetRecordMinute(4000);
    const auto frames = Frames("testsrc10.h264");
    const int id = KavexVideo_GetFreeId("12345");
    ASSERT_EQ(KavexVideo_JustKinescopeWaitInputStream_Ex(id, "12345", "12345-Gate 1\\channel2", 1), 1);
    // Listening is what brings the sound track into the file; the size-change test leaves this
    // call out and expects none.
    ASSERT_EQ(KavexVideo_AudioOpen(id, "12345", nullptr, nullptr), 1);
    const int fed = Feed(id, frames, 10.0, true);
    KavexVideoJournal j{};
    KavexVideoTest_GetJournal(id, &j);
    EXPECT_EQ(j.recordFiles, 3);
    EXPECT_NE(std::strstr(j.recordFile, "12345-Gate 1/channel2/"), nullptr);
    ASSERT_EQ(KavexVideo_Stop(id), 1);

    const auto files = Avis(root / "12345-Gate 1" / "channel2");
    ASSERT_EQ(files.size(), 3u);
    long packets = 0;
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        // Only the length is compared, 19 characters, so a name with "-1" added would fail here.
        EXPECT_EQ(fs::path(f).filename().string().size(), std::string("YYYYMMDD-HHMMSS.avi").size());
        Probe p = ProbeFile(f);
        EXPECT_EQ(p.codec, "h264");
        EXPECT_EQ(p.width, 320);
        EXPECT_EQ(p.height, 240);
        EXPECT_EQ(p.rate, "25/1") << "the rate of the stream's parameter sets";
        EXPECT_TRUE(p.firstKey);
        EXPECT_EQ(p.audio, "pcm_alaw");
        packets += p.packets;
    }
    EXPECT_EQ(packets, fed) << "every frame from the first key frame on";
}

TEST_F(Record, ASizeChangeSplitsAndTheFileHoldsTheNewSize)
{
    const auto frames = Frames("grow.h264");
    const int id = KavexVideo_GetFreeId("DEV1");
    ASSERT_EQ(KavexVideo_JustKinescopeWaitInputStream_Ex(id, "DEV1", "DEV1", 25), 1);
    for (const Bytes& f : frames)
        KavexVideo_InputStreamData1(id, f.data(), static_cast<int>(f.size()));
    KavexVideo_Stop(id);
    const auto files = Avis(root / "DEV1");
    ASSERT_EQ(files.size(), 2u);
    Probe a = ProbeFile(files[0]), b = ProbeFile(files[1]);
    EXPECT_EQ(a.width, 320);
    EXPECT_EQ(b.width, 640);
    EXPECT_EQ(b.height, 480);
    // Named by the second the file began: a clash within one second takes -1; on a
    // loaded machine the split may come a second later and take its own stamp.
    const std::string first = fs::path(files[0]).stem().string(), second = fs::path(files[1]).stem().string();
    // 15 characters are a plain stamp, 8 + 1 + 6. When the first name already has a suffix, the
    // two are not compared.
    if (first.size() == 15) {
        if (second.size() == 15)
            EXPECT_GT(second, first);
        else
            EXPECT_EQ(second, first + "-1") << "a clash within one second takes -1";
    }
    EXPECT_EQ(a.packets + b.packets, static_cast<long>(frames.size()));
    EXPECT_EQ(a.audio, "") << "no sound track when not listening";
}

TEST_F(Record, RefusedFoldersAndTheFreeSpaceReserve)
{
    const int id = KavexVideo_GetFreeId("DEV2");
    // In turn: up, down and then up twice, absolute, the root itself, and a drive letter.
    for (const char* bad : {"..\\x", "a\\..\\..\\x", "/tmp/x", ".", "C:\\x"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(KavexVideo_JustKinescopeWaitInputStream_Ex(id, "DEV2", bad, 1), 0);
    }
    EXPECT_FALSE(fs::exists(root.parent_path() / "x"));
    EXPECT_TRUE(fs::is_empty(root)) << "nothing written for a refused folder";

    // A reserve above the free space: not started.
    KavexVideo_SetRecBasicFreeSpace(0x7FFFFFFF);
    // The reserve counts in MB, so this asks for about 2 PiB.
    EXPECT_EQ(KavexVideo_JustKinescopeWaitInputStream_Ex(id, "DEV2", "DEV2", 1), 0);
    const int shown = KavexVideo_GetFreeId("DEV3:0");
    ASSERT_EQ(KavexVideo_PlayWaitInputStreamX(shown, nullptr), 1);
    // The reserve also holds for a recording added to an id that is already playing.
    EXPECT_EQ(KavexVideo_Kinescope_Ex(shown, "DEV3", "DEV3", 1), 0);
    EXPECT_EQ(KavexVideo_StopKinescope(shown), 0) << "nothing to stop";
}

TEST_F(Record, RecordingGoesOnWhenTheDisplayStops)
{
    const auto frames = Frames("testsrc.h264");
    const int id = KavexVideo_GetFreeId("DEV4:0");
    ASSERT_EQ(KavexVideo_PlayWaitInputStreamX(id, nullptr), 1);
    ASSERT_EQ(KavexVideo_Kinescope_Ex(id, "DEV4", "DEV4", 25), 1);
    // Half of the stream goes in before the display stops and half after, so 100 packets in one
    // file mean that the stop caused neither a gap nor a split.
    for (size_t i = 0; i < 50; ++i)
        KavexVideo_InputStreamData1(id, frames[i].data(), static_cast<int>(frames[i].size()));
    EXPECT_EQ(KavexVideo_StopPlay(id), 1);
    {
        // The file being written is locked, so the local-file view can refuse its delete.
        KavexVideoJournal j{};
        KavexVideoTest_GetJournal(id, &j);
        const int fd = open(j.recordFile, O_RDONLY);
        ASSERT_GE(fd, 0) << j.recordFile;
        // flock belongs to the open file, not to the process, so this second open meets the
        // library's lock even from within the same process. LOCK_NB makes the call fail instead of
        // waiting.
        EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
        close(fd);
    }
    for (size_t i = 50; i < 100; ++i)
        KavexVideo_InputStreamData1(id, frames[i].data(), static_cast<int>(frames[i].size()));
    EXPECT_EQ(KavexVideo_StopKinescope(id), 1);
    const auto files = Avis(root / "DEV4");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ProbeFile(files[0]).packets, 100);
}

// The child: records the stream until it is killed, telling the parent each frame taken.
void RecordUntilKilled(const char* rootDir)
{
    KavexVideo_SetRecPathlistStr(rootDir);
    KavexVideo_SetRecBasicFreeSpace(0);
    const auto frames = vtest::SplitFrames(vtest::ReadAll(vtest::Media("testsrc10.h264")), false);
    const int id = KavexVideo_GetFreeId("KILL");
    if (KavexVideo_JustKinescopeWaitInputStream_Ex(id, "KILL", "KILL", 25) != 1)
        _exit(3);
    for (size_t n = 0;; ++n) {
        const Bytes& f = frames[n % frames.size()];
        KavexVideo_InputStreamData1(id, f.data(), static_cast<int>(f.size()));
        // The dot goes out after the call has returned, so the parent never counts a frame that
        // was not yet handed over.
        const char dot = '.';
        if (write(1, &dot, 1) != 1)
            _exit(4);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Runs while globals are initialised, before main, so the program started again with this variable
// becomes the recorder and runs no tests.
[[maybe_unused]] const bool g_child = [] {
    if (const char* dir = std::getenv("KAVEXVIDEO_RECORD_CHILD")) {
        RecordUntilKilled(dir);
        _exit(0);
    }
    return false;
}();

TEST_F(Record, AfterSigkillTheFileReadsBack)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        setenv("KAVEXVIDEO_RECORD_CHILD", root.c_str(), 1);
        execl("/proc/self/exe", "video_record_test", static_cast<char*>(nullptr));
        _exit(127);
    }
    // With this end still open in the parent, the last read loop would never see the end of the
    // pipe and would hang.
    close(fds[1]);
    long taken = 0;
    char buf[256];
    while (taken < 150) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        // A child that exits early closes the pipe; the count check below then fails instead of
        // the test waiting.
        if (n <= 0)
            break;
        taken += n;
    }
    // SIGKILL cannot be caught, so the recorder gets no chance to close its file.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // What came through the pipe after the count is read too.
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        taken += n;
    close(fds[0]);
    ASSERT_GE(taken, 150);
    const auto files = Avis(root / "KILL");
    ASSERT_EQ(files.size(), 1u);
    Probe p = ProbeFile(files[0]);
    EXPECT_EQ(p.codec, "h264");
    // A tenth may be missing: of 150 frames taken, at least 135 must read back.
    EXPECT_GE(p.packets, taken * 9 / 10) << "of " << taken;
}

} // namespace
