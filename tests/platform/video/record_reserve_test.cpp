// A recording already running stops once the free space falls below the
// reserve, and what it wrote stays. The record root is a small tmpfs in a mount
// namespace this test makes for itself (it needs root; the namespace ends with
// the process), filled by the test while the camera's frames come in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "tests/platform/video/media_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr long long kMB = 1 << 20;

long long FreeBytes(const fs::path& p)
{
    struct statvfs st{};
    return statvfs(p.c_str(), &st) == 0 ? static_cast<long long>(st.f_bavail) * static_cast<long long>(st.f_frsize)
                                        : -1;
}

bool Locked(const char* file)
{
    const int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return locked;
}

// Video packets holding data (the AVI reader also returns empty ones for skipped frames).
long DataPackets(const std::string& file)
{
    const std::string sizes = vtest::Output({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                             "packet=size", "-of", "csv=p=0", file});
    long n = 0;
    for (size_t at = 0; at < sizes.size();) {
        const size_t end = sizes.find('\n', at);
        n += std::atol(sizes.substr(at, end - at).c_str()) > 0;
        at = end == std::string::npos ? sizes.size() : end + 1;
    }
    return n;
}

TEST(RecordReserve, ARunningRecordingStopsBelowTheReserve)
{
    ASSERT_EQ(geteuid(), 0u) << "the tmpfs needs root";
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    const fs::path root = fs::path(::testing::TempDir()) / ("reserve_" + std::to_string(getpid()));
    fs::create_directories(root);
    ASSERT_EQ(mount("tmpfs", root.c_str(), "tmpfs", 0, "size=32m"), 0) << std::strerror(errno);

    struct Case {
        const char* name;
        int minuteMs; // the record minute; files of one minute
        const char* device;
    };
    // Within a file the space is looked at every 5 s; a split looks at it too.
    const Case cases[] = {
        {"while a file is written", 60000, "RES1"},
        {"at a split", 300, "RES2"},
    };
    const auto frames = vtest::SplitFrames(vtest::ReadAll(vtest::Media("testsrc10.h264")), false);
    ASSERT_EQ(frames.size(), 250u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KavexVideoTest_Reset();
        KavexVideoTest_SetRecordMinute(c.minuteMs);
        KavexVideo_SetRecPathlistStr(root.c_str());
        KavexVideo_SetRecBasicFreeSpace(8);
        const int id = KavexVideo_GetFreeId(c.device);
        ASSERT_EQ(KavexVideo_JustKinescopeWaitInputStream_Ex(id, c.device, c.device, 1), 1);
        auto feed = [id, &frames](size_t i) {
            const vtest::Bytes& f = frames[i % frames.size()];
            KavexVideo_InputStreamData1(id, f.data(), static_cast<int>(f.size()));
        };
        for (size_t i = 0; i < 25; ++i)
            feed(i);
        KavexVideoJournal j{};
        KavexVideoTest_GetJournal(id, &j);
        const std::string file = j.recordFile;
        ASSERT_TRUE(Locked(file.c_str())) << "recording to " << file;

        // Down to 4 MB free, below the reserve of 8.
        const fs::path filler = root / "filler";
        const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(posix_fallocate(fd, 0, FreeBytes(root) - 4 * kMB), 0);
        close(fd);
        ASSERT_LT(FreeBytes(root), 8 * kMB);

        // At 25 frames a second; the recorder looks at the space at key frames
        // (each 25th), on the caller's thread, so the key frame after which the
        // file is closed is the one that stopped it.
        const auto start = std::chrono::steady_clock::now();
        size_t stoppedAt = 0;
        for (size_t i = 25; i < 25 * 20 && !stoppedAt; ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * (i - 25)));
            feed(i);
            if (i % 25 == 0 && !Locked(file.c_str()))
                stoppedAt = i;
        }
        ASSERT_NE(stoppedAt, 0u) << "still recording 20 s later";
        for (size_t i = stoppedAt + 1; i < stoppedAt + 51; ++i)
            feed(i);
        KavexVideoTest_GetJournal(id, &j);
        EXPECT_EQ(j.recordFiles, 1) << "no file after the stop";
        EXPECT_EQ(file, j.recordFile);
        size_t avis = 0;
        for (auto& e : fs::directory_iterator(root / c.device))
            avis += e.path().extension() == ".avi";
        EXPECT_EQ(avis, 1u) << "the file written stays, and no other is made";
        EXPECT_EQ(DataPackets(file), static_cast<long>(stoppedAt)) << "every frame up to the stop, none after";
        KavexVideo_StopKinescope(id);
        KavexVideo_Stop(id);
        fs::remove(filler);
    }
    KavexVideoTest_Reset();
    KavexVideoTest_SetRecordMinute(60000);
    umount2(root.c_str(), MNT_DETACH);
    fs::remove_all(root);
}

} // namespace
