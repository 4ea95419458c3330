// Malformed input from the camera ends the channel cleanly, with a log line, and
// never allocates what a bad length asks for.
#include "sim/camera/lan_camera.h"
#include "tests/ruviru/lan/lan_play_test_util.h"

using namespace lanplay_test;

namespace {

struct FaultCase {
    const char* name;
    const char* address;
    bool direct;            // Start_OcxProcess path (no ring) instead of Start_Process
    int reportIdLength;     // 0: the camera's own
    int badAfter;           // a frame with this length field after this many frames
    std::uint32_t badLength;
    int cutAfter;           // half a frame after this many, then the camera closes
    bool ends;              // the client ends the connection
    const char* logLine;    // a line the channel logs ("" = none looked for)
    int framesPlayed;       // whole frames the video library got
};

const FaultCase kCases[] = {
    {"ReportId1024", "127.0.0.24", false, 1024, -1, 0, -1, true, "Recv Report Id len =1024 > 1023", 0},
    {"ReportId1023", "127.0.0.25", false, 1023, -1, 0, -1, false, "Recv Report Id [1023]", 3},
    {"Length0", "127.0.0.26", false, 0, 2, 0, -1, true, "RecvVideoStream2() Recv Head 127.0.0.26 Size = 0", 2},
    {"Length7", "127.0.0.27", false, 0, 2, 7, -1, true, "RecvVideoStream2() Recv Head 127.0.0.27 Size = 7", 2},
    {"Length2pow31", "127.0.0.28", false, 0, 2, 0x80000000u, -1, true,
     "RecvVideoStream2() Recv Head 127.0.0.28 Size = -2147483648", 2},
    {"HalfFrame", "127.0.0.29", false, 0, -1, 0, 2, false, "In.CLanPlay::RecvVideoStream2()", 2},
    {"DirectLength0", "127.0.0.30", true, 0, 2, 0, -1, true, "RecvVideoStream1() Recv Head 127.0.0.30 Size = 0", 2},
    {"DirectLength7Accepted", "127.0.0.31", true, 0, 2, 7, -1, false, "", 4},
    {"DirectLength2pow31", "127.0.0.32", true, 0, 2, 0x80000000u, -1, true,
     "RecvVideoStream1() Recv Head 127.0.0.32 Size = -2147483648", 2},
    {"DirectHalfFrame", "127.0.0.33", true, 0, -1, 0, 2, false, "", 2},
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class LanPlayFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(LanPlayFaults, EndsTheChannelCleanly)
{
    const FaultCase& c = GetParam();
    LogCapture log;
    sim::LanCameraConfig config;
    config.address = c.address;
    config.frames = sim::SplitAnnexB(ReadMedia("testsrc.h264"));
    ASSERT_FALSE(config.frames.empty());
    config.liveLimit = 3;
    config.reportIdLength = c.reportIdLength;
    config.badFrameAfter = c.badAfter;
    config.badFrameLength = c.badLength;
    config.cutFrameAfter = c.cutAfter;
    sim::LanCamera camera(config);
    ASSERT_TRUE(camera.Start());

    Screen screen("SIMCAM0001:0", !c.direct);
    CLanPlay channel;
    channel.SetTimes(ShortTimes());
    channel.InitPlay(screen.Ring(), screen.playId, c.address, c.direct ? -1 : camera.VideoPort(), "admin", "pw",
                     0, 1);
    ASSERT_TRUE(channel.Start(c.direct ? &CLanPlay::Start_OcxProcess : &CLanPlay::Start_Process));

    if (c.ends) {
        EXPECT_TRUE(camera.WaitFor([](const sim::LanCameraStats& s) { return s.clientCloses >= 1; }, 5000));
    }
    if (*c.logLine) {
        EXPECT_TRUE(log.WaitFor(c.logLine, 5000)) << c.logLine;
    }
    EXPECT_TRUE(WaitUntil([&] { return Journal(screen.playId).wholeFrames >= c.framesPlayed; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // nothing more arrives
    channel.Stop();
    EXPECT_EQ(Journal(screen.playId).wholeFrames, c.framesPlayed);
    EXPECT_EQ(camera.Stats().connections, 1) << "no reconnect within the test's wait";
    EXPECT_EQ(camera.Stats().answers.size(), c.reportIdLength >= 1024 ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Camera, LanPlayFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

} // namespace
