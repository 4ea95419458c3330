// A real H.264 stream (made by ffmpeg) cut into frames, put into a ring, played
// by the play threads into the video library, written out by its dump and read
// back by ffprobe: the dump must be the encoder's stream byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "ruviru/frames/play_thread_pool.h"
#include "ruviru/frames/video_route.h"
#include "tests/ruviru/frames/ring_helpers.h"

extern char** environ;

using namespace ringtest;

namespace {

// Runs a program with an argument vector (no shell); true when it exits with 0.
// Its standard output goes to *out when out is given.
bool RunProgram(std::vector<std::string> args, std::string* out)
{
    std::string capture = std::string(::testing::TempDir()) + "ring_dump_out_" + std::to_string(getpid());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream f(capture);
    if (out)
        out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    std::remove(capture.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Cuts an Annex-B stream into access units: parameter sets and SEI go with the
// slice that follows them; each slice (one per picture here) ends its unit.
std::vector<Bytes> AccessUnits(const Bytes& s)
{
    std::vector<size_t> starts; // where each start code begins
    std::vector<int> types;
    for (size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
            types.push_back(s[i + 3] & 0x1F);
            i += 2;
        }
    }
    std::vector<Bytes> units;
    size_t begin = 0;
    for (size_t n = 0; n < starts.size(); ++n) {
        if (types[n] == 1 || types[n] == 5) {
            size_t end = n + 1 < starts.size() ? starts[n + 1] : s.size();
            units.emplace_back(s.begin() + begin, s.begin() + end);
            begin = end;
        }
    }
    return units;
}

void VideoSink(int playId, int type, int marker, const std::uint8_t* data, int len, void*)
{
    RouteFrameToVideo(playId, type, marker, data, len);
}

TEST(RingToVideo, EncodedStreamArrivesWhole)
{
    const std::string tmp = std::string(::testing::TempDir()) + "ring_dump_" + std::to_string(getpid());
    const std::string source = tmp + "_src.h264", dump = tmp + "_dump.h264";
    ASSERT_TRUE(RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc=size=160x120:rate=25", "-frames:v", "50", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                     "-g", "25", "-bf", "0", "-f", "h264", source},
                    nullptr))
        << "ffmpeg with libx264 is installed by scripts/setup";
    const Bytes stream = ReadFile(source);
    const std::vector<Bytes> frames = AccessUnits(stream);
    ASSERT_EQ(frames.size(), 50u);
    EXPECT_TRUE(CFrameList::IsIFrame(frames[0].data(), static_cast<int>(frames[0].size())));
    EXPECT_TRUE(CFrameList::IsIFrame(frames[25].data(), static_cast<int>(frames[25].size())));

    KavexVideoTest_Reset();
    const int id = KavexVideo_GetFreeId("CAM1:0");
    ASSERT_EQ(KavexVideo_PlayWaitInputStreamX(id, nullptr), 1);
    ASSERT_EQ(KavexVideoTest_SetVideoDump(id, dump.c_str()), 1);
    CFrameList ring;
    CPlayThreadPool pool(CPlayThreadPool::kLan, 1);
    pool.StartPlayThread(&VideoSink, nullptr, nullptr);
    ring.Attach(1, id);
    ASSERT_TRUE(pool.AddToPlayThread(&ring));
    for (const Bytes& f : frames)
        ASSERT_TRUE(Put(ring, f));
    KavexVideoJournal j{};
    for (int i = 0; i < 5000 && j.wholeFrames < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        KavexVideoTest_GetJournal(id, &j);
    }
    EXPECT_EQ(j.wholeFrames, 50);
    EXPECT_EQ(j.keyFrames, 2);
    pool.StopPlayThread();
    KavexVideo_Stop(id); // closes the dump

    EXPECT_EQ(ReadFile(dump), stream);
    std::string count;
    ASSERT_TRUE(RunProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                     "stream=nb_read_frames", "-of", "csv=p=0", dump},
                    &count));
    EXPECT_EQ(std::stoi(count), 50);
    std::remove(source.c_str());
    std::remove(dump.c_str());
    KavexVideoTest_Reset();
}

} // namespace
