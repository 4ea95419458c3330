// Memory-card download and playback over the LAN channel.
#include <fstream>
#include <random>

#include "sim/camera/lan_camera.h"
#include "tests/ruviru/lan/lan_play_test_util.h"

using namespace lanplay_test;

namespace {

// Downloads and plays files from a simulated camera's card folder, then checks what the channel
// reported, what it wrote and what it answered the camera. A fresh folder per test holds both the
// card's files and the downloaded local.264, so the two can be compared directly. Callbacks find
// their recorder through the cookie pointer, and the test polls that recorder until a final state
// or an end event appears. The recorder is declared before the channel so that it outlives it, and
// each test uses its own loopback address.
struct Progress {
    std::mutex mutex;
    std::vector<std::array<int, 3>> calls; // done, total, state
    std::string file;
    static void Callback(const char* fileName, int done, int total, int state, void* cookie)
    {
        // The cookie is the Progress pointer given to InitSDDown. The lock is needed because the
        // test thread may be polling Ended while a callback appends.
        auto* self = static_cast<Progress*>(cookie);
        std::lock_guard<std::mutex> hold(self->mutex);
        self->file = fileName;
        self->calls.push_back({done, total, state});
    }
    // The last call, once a final state (2, 3 or 4) came.
    bool Ended(std::array<int, 3>* last)
    {
        std::lock_guard<std::mutex> hold(mutex);
        // An empty list counts as still running, and the caller's array stays untouched until a
        // final state is found.
        if (calls.empty() || calls.back()[2] == CLanPlay::kDownProgress)
            return false;
        *last = calls.back();
        return true;
    }
};

// The test framework builds a new fixture for each test, so folder, file contents and answers are
// never shared between tests.
class CardFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = TempDir();
        m_file.resize(5 * 1024 * 1024);
        // The fixed seed gives the same 5,242,880 bytes on every run, and their irregular pattern
        // makes a lost or misplaced block show up in the comparison.
        std::mt19937 rng(11);
        for (auto& b : m_file)
            b = static_cast<std::uint8_t>(rng());
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before a camera opens it.
        std::ofstream(m_dir + "/rec0001.264", std::ios::binary)
            .write(reinterpret_cast<const char*>(m_file.data()), static_cast<long>(m_file.size()));
    }
    void TearDown() override { std::system(("rm -rf " + m_dir).c_str()); }

    // Downloads rec0001.264 from a camera at the address; the final callback.
    std::array<int, 3> Download(sim::LanCameraConfig config, int total, Progress& progress)
    {
        // The config was passed by value, so these overrides do not reach the caller's copy.
        config.cardDir = m_dir;
        config.safeLoginPort = 0;
        sim::LanCamera camera(config);
        // The EXPECT form is used because the ASSERT macros return without a value, which does not
        // compile in a function that returns one.
        EXPECT_TRUE(camera.Start());
        CLanPlay channel;
        LanPlayTimes times = ShortTimes();
        times.progressMs = 0; // a report for every block
        channel.SetTimes(times);
        channel.InitSDDown(config.address.c_str(), camera.VideoPort(), "admin", "pw", "PUC_7", "rec0001.264",
                           (m_dir + "/local.264").c_str(), total, &Progress::Callback, &progress, 2);
        EXPECT_TRUE(channel.StartSDDown());
        std::array<int, 3> last{};
        EXPECT_TRUE(WaitUntil([&] { return progress.Ended(&last); }, 10000));
        // Callers read progress.calls without the lock, so the channel's thread must have ended
        // before this returns.
        EXPECT_TRUE(channel.WaitThreadEnd());
        // The camera is destroyed on return, so its answers are copied into the fixture for the
        // test to inspect.
        m_answers = camera.Stats().answers;
        return last;
    }

    std::vector<std::uint8_t> Local()
    {
        std::vector<std::uint8_t> bytes;
        // The result is ignored, so a caller polling for a file that does not exist yet simply
        // goes by the size of what was read.
        sim::ReadFileBytes(m_dir + "/local.264", bytes);
        return bytes;
    }

    std::string m_dir;
    std::vector<std::uint8_t> m_file;
    std::vector<std::string> m_answers;
};

TEST_F(CardFixture, DownloadIsByteIdenticalWithProgressToTheTotal)
{
    sim::LanCameraConfig config;
    config.address = "127.0.0.34";
    Progress progress;
    const int total = static_cast<int>(m_file.size());
    auto last = Download(config, total, progress);
    EXPECT_EQ(last, (std::array<int, 3>{total, total, CLanPlay::kDownFinished}));
    EXPECT_TRUE(Local() == m_file);
    // The callback names the file on the card, not the local path it is saved under.
    EXPECT_EQ(progress.file, "rec0001.264");
    // Progress climbs block by block, and the total is reported once more before the end.
    ASSERT_GE(progress.calls.size(), 2u);
    const auto& beforeLast = progress.calls[progress.calls.size() - 2];
    EXPECT_EQ(beforeLast, (std::array<int, 3>{total, total, CLanPlay::kDownProgress}));
    // The final call is left out because it repeats the total and would break the strict climb.
    // With done values 10, 20, 20 only the first pair is compared.
    for (size_t i = 1; i + 1 < progress.calls.size(); ++i)
        EXPECT_GT(progress.calls[i][0], progress.calls[i - 1][0]);
    ASSERT_EQ(m_answers.size(), 1u);
    EXPECT_EQ(m_answers[0],
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n"
              "<MessageType>MSG_P2P_REPORTID_RESP</MessageType>\r\n</QMX_HEADER>\r\n<QMX_RESULT>\r\n"
              "<ErrorCode>0</ErrorCode>\r\n<PUC_ID>PUC_7</PUC_ID>\r\n<CHN>2</CHN><SOCK_TYPE>DOWN</SOCK_TYPE>\r\n"
              "<FILE>rec0001.264</FILE></QMX_RESULT>\r\n</Message>\r\n");
}

TEST_F(CardFixture, CameraClosingMidDownloadFailsWithAPartialFile)
{
    sim::LanCameraConfig config;
    config.address = "127.0.0.35";
    // The cut falls well inside the 5,242,880-byte file, so the announced total cannot be reached.
    config.downloadCloseAfter = 1000000;
    Progress progress;
    const int total = static_cast<int>(m_file.size());
    auto last = Download(config, total, progress);
    EXPECT_EQ(last[2], CLanPlay::kDownFailed);
    EXPECT_EQ(last[1], total);
    std::vector<std::uint8_t> local = Local();
    // The count in the failure report must match the bytes on disk: what was reported as done was
    // really written.
    EXPECT_EQ(static_cast<int>(local.size()), last[0]);
    EXPECT_GT(local.size(), 0u);
    EXPECT_LT(local.size(), 1000000u);
    // The comparison runs over the shorter local file, proving that the partial result is an exact
    // prefix of the source.
    EXPECT_TRUE(std::equal(local.begin(), local.end(), m_file.begin()));
}

TEST_F(CardFixture, DownloadStopsAtTheAnnouncedTotal)
{
    sim::LanCameraConfig config;
    config.address = "127.0.0.36";
    Progress progress;
    const int total = 100000; // the camera sends more than this
    auto last = Download(config, total, progress);
    EXPECT_EQ(last, (std::array<int, 3>{total, total, CLanPlay::kDownFinished}));
    std::vector<std::uint8_t> local = Local();
    // The size is asserted first because std::equal walks the whole local file and would run past
    // m_file if it were longer.
    ASSERT_EQ(local.size(), static_cast<size_t>(total));
    EXPECT_TRUE(std::equal(local.begin(), local.end(), m_file.begin()));
}

TEST_F(CardFixture, DownloadWithoutATargetFails)
{
    sim::LanCameraConfig config;
    config.address = "127.0.0.37";
    config.cardDir = m_dir;
    config.safeLoginPort = 0;
    sim::LanCamera camera(config);
    ASSERT_TRUE(camera.Start());
    Progress progress;
    CLanPlay channel;
    channel.SetTimes(ShortTimes());
    channel.InitSDDown("127.0.0.37", camera.VideoPort(), "admin", "pw", "PUC_7", "rec0001.264", "", 1000,
                       &Progress::Callback, &progress, 0);
    ASSERT_TRUE(channel.StartSDDown());
    std::array<int, 3> last{};
    ASSERT_TRUE(WaitUntil([&] { return progress.Ended(&last); }, 5000));
    // The failure still carries the requested total of 1000, unlike a failed connection, which
    // reports 0 for both counts.
    EXPECT_EQ(last, (std::array<int, 3>{0, 1000, CLanPlay::kDownFailed}));
    channel.Stop();
}

TEST_F(CardFixture, UnreachableCameraFailsTheDownload)
{
    // Declared outside the block so the number outlives the camera, whose destruction frees the
    // port.
    int port;
    {
        sim::LanCameraConfig config;
        config.address = "127.0.0.58";
        config.safeLoginPort = 0;
        sim::LanCamera gone(config);
        ASSERT_TRUE(gone.Start());
        port = gone.VideoPort();
    } // nothing listens there any more
    Progress progress;
    CLanPlay channel;
    channel.SetTimes(ShortTimes());
    channel.InitSDDown("127.0.0.58", port, "admin", "pw", "PUC_7", "rec0001.264", (m_dir + "/local.264").c_str(),
                       1000, &Progress::Callback, &progress, 0);
    ASSERT_TRUE(channel.StartSDDown());
    std::array<int, 3> last{};
    ASSERT_TRUE(WaitUntil([&] { return progress.Ended(&last); }, 5000));
    EXPECT_EQ(last, (std::array<int, 3>{0, 0, CLanPlay::kDownFailed}));
    EXPECT_TRUE(channel.WaitThreadEnd());
}

// A download stopped halfway reports the cancelled state and nothing else.
TEST_F(CardFixture, StoppedDownloadIsCancelled)
{
    sim::LanCameraConfig config;
    config.address = "127.0.0.39";
    config.cardDir = m_dir;
    config.safeLoginPort = 0;
    // The stall leaves the download unfinished with the file far from complete, so Stop has to
    // interrupt a transfer that is still open.
    config.downloadStallAfter = 100000;
    sim::LanCamera camera(config);
    ASSERT_TRUE(camera.Start());
    Progress progress;
    CLanPlay channel;
    LanPlayTimes times = ShortTimes();
    times.progressMs = 0;
    channel.SetTimes(times);
    channel.InitSDDown("127.0.0.39", camera.VideoPort(), "admin", "pw", "PUC_7", "rec0001.264",
                       (m_dir + "/local.264").c_str(), static_cast<int>(m_file.size()), &Progress::Callback,
                       &progress, 0);
    ASSERT_TRUE(channel.StartSDDown());
    // Waiting for more than 100,000 bytes on disk proves the transfer was under way; an earlier
    // Stop could cancel before any data came.
    ASSERT_TRUE(WaitUntil([&] { return Local().size() > 100000; }, 5000));
    auto begin = std::chrono::steady_clock::now();
    channel.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1000));
    std::array<int, 3> last{};
    // There is no polling here: the cancelled report must already have been delivered when Stop
    // returns.
    ASSERT_TRUE(progress.Ended(&last));
    // Cancelling reports 0 for both counts, even though more than 100,000 bytes had been saved.
    EXPECT_EQ(last, (std::array<int, 3>{0, 0, CLanPlay::kDownCancelled}));
}

// Two independent counters need no mutex, so atomics suffice. Event 0 counts as a frame and any
// other event lands in failed.
struct PlayEvents {
    std::atomic<int> frames{0};
    std::atomic<int> failed{0};
    static void Callback(int event, void* cookie)
    {
        auto* self = static_cast<PlayEvents*>(cookie);
        (event == 0 ? self->frames : self->failed)++;
    }
};

// Card playback: every frame of the card file reaches the video library with an
// event 0, and the end of the channel gives event 1 once.
TEST_F(CardFixture, PlaybackFeedsTheVideoLibraryAndReportsTheEnd)
{
    std::vector<std::uint8_t> source = ReadMedia("testsrc.h264");
    ASSERT_FALSE(source.empty());
    std::ofstream(m_dir + "/clip.264", std::ios::binary)
        .write(reinterpret_cast<const char*>(source.data()), static_cast<long>(source.size()));
    sim::LanCameraConfig config;
    config.address = "127.0.0.38";
    config.cardDir = m_dir;
    config.safeLoginPort = 0;
    config.fps = 200; // a card plays as fast as the camera sends it
    sim::LanCamera camera(config);
    ASSERT_TRUE(camera.Start());

    Screen screen("SIMCAM0001", false);
    PlayEvents events;
    CLanPlay channel;
    channel.SetTimes(ShortTimes());
    channel.InitSDPlay(screen.Ring(), screen.playId, "127.0.0.38", camera.VideoPort(), "admin", "pw", "PUC_9",
                       "clip.264", 2, &PlayEvents::Callback, &events);
    ASSERT_TRUE(channel.Start(&CLanPlay::Start_SDProcess));
    // The end event comes after the frames, so waiting for it, and then for the thread, makes the
    // counts below final.
    ASSERT_TRUE(WaitUntil([&] { return events.failed.load() == 1; }, 10000));
    EXPECT_TRUE(channel.WaitThreadEnd());
    EXPECT_EQ(events.frames.load(), 100);
    // The library's own count must agree with the 100 events, so no event was raised for a frame
    // that failed to arrive whole.
    EXPECT_EQ(Journal(screen.playId).wholeFrames, 100);
    ASSERT_EQ(camera.Stats().answers.size(), 1u);
    // The 2 passed to InitSDPlay comes back as SPEED while CHN is 0; in the download answer the
    // trailing 2 was the channel.
    EXPECT_EQ(camera.Stats().answers[0],
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n"
              "<MessageType>MSG_P2P_REPORTID_RESP</MessageType>\r\n</QMX_HEADER>\r\n<QMX_RESULT>\r\n"
              "<ErrorCode>0</ErrorCode>\r\n<PUC_ID>PUC_9</PUC_ID>\r\n<CHN>0</CHN><SOCK_TYPE>REC</SOCK_TYPE>\r\n"
              "<FILE>clip.264</FILE><SPEED>2</SPEED></QMX_RESULT>\r\n</Message>\r\n");
    // The thread has already ended here, so this also exercises Stop on a finished channel.
    channel.Stop();
}

} // namespace
