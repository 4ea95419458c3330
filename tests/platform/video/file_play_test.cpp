// The file player against ffmpeg's decode of the same files, on its test clock.
#include "platform/video/decoding_media.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/platform/video/media_fixture.h"
#include "tests/platform/video/memory_target.h"

namespace {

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
        return steps.empty() ? std::make_pair(-1, -1) : steps.back();
    }
    size_t Size()
    {
        std::lock_guard<std::mutex> hold(lock);
        return steps.size();
    }
};

struct Hooks : CVideoMediaHooks {
    std::atomic<int> ended{0};
    void TalkSent(int) override {}
    void FileEnded(int) override { ++ended; }
};

constexpr int kTick = 100; // wall ms of one file second

class FilePlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        CFilePlayer::SetManualClock(true);
        media.SetFileTick(kTick);
        media.SetHooks(&hooks);
        VideoTargets() = [this](KAVEX_HWND w) -> std::unique_ptr<CVideoTarget> {
            if (WindowHandleOf(w) != 9)
                return nullptr;
            return std::make_unique<vtest::TargetRef>(window);
        };
    }
    void TearDown() override
    {
        media.StopFile(0);
        media.Drop(0);
        VideoTargets() = nullptr;
        CFilePlayer::SetManualClock(false);
    }
    // Moves the clock one tick at a time until the position is reached.
    bool AdvanceTo(int position, int ticksAtMost)
    {
        for (int i = 0; i < ticksAtMost; ++i) {
            if (p.Last().second >= position)
                return true;
            CFilePlayer::AdvanceManualClock(kTick);
            const int before = p.Last().second;
            vtest::Eventually([&] { return p.Last().second > before; }, 2000);
        }
        return p.Last().second >= position;
    }
    double PsnrAgainst(const std::string& file, double seconds)
    {
        std::vector<std::uint32_t> pic = window.Picture();
        vtest::Bytes ref = vtest::Reference(file, 352, 288, 0, seconds);
        EXPECT_EQ(pic.size() * 4, ref.size());
        if (pic.size() * 4 != ref.size())
            return 0;
        return vtest::Psnr(reinterpret_cast<const std::uint8_t*>(pic.data()), ref.data(), pic.size());
    }

    Hooks hooks;
    vtest::MemoryTarget window{352, 288};
    Progress p;
    CDecodingMedia media;
};

KAVEX_HWND Window9()
{
    return reinterpret_cast<KAVEX_HWND>(static_cast<std::uintptr_t>(9));
}

TEST_F(FilePlay, ProgressFromZeroToTheTotalOneSecondATick)
{
    for (auto [name, total] : {std::pair{"clip.avi", 6}, std::pair{"clip.3gp", 5}}) {
        SCOPED_TRACE(name);
        p.steps.clear();
        hooks.ended = 0;
        ASSERT_TRUE(media.PlayFile(0, Window9(), vtest::Media(name).c_str(), &Progress::Event, &p));
        ASSERT_TRUE(vtest::Eventually([&] { return p.Size() >= 1; }));
        EXPECT_EQ(p.Last(), std::make_pair(total, 0)) << "(total, 0) first";
        for (int s = 1; s <= total; ++s) {
            CFilePlayer::AdvanceManualClock(kTick);
            ASSERT_TRUE(vtest::Eventually([&] { return p.Last().second == s; })) << s;
        }
        ASSERT_TRUE(vtest::Eventually([&] { return hooks.ended == 1; }));
        std::lock_guard<std::mutex> hold(p.lock);
        ASSERT_EQ(p.steps.size(), static_cast<size_t>(total) + 1) << "one call a second";
        for (int s = 0; s <= total; ++s)
            EXPECT_EQ(p.steps[static_cast<size_t>(s)], std::make_pair(total, s));
        EXPECT_GT(window.commits.load(), 0);
        media.StopFile(0);
    }
}

TEST_F(FilePlay, PauseSeekAndSpeed)
{
    const std::string file = vtest::Media("clip.avi");
    ASSERT_TRUE(media.PlayFile(0, Window9(), file.c_str(), &Progress::Event, &p));
    ASSERT_TRUE(AdvanceTo(1, 5));

    // Paused: neither the position nor the picture moves.
    ASSERT_TRUE(media.PauseFile(0, true));
    const auto held = p.Last();
    const int commits = window.commits.load();
    for (int i = 0; i < 3; ++i)
        CFilePlayer::AdvanceManualClock(kTick);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(p.Last(), held);
    EXPECT_LE(window.commits.load(), commits + 1) << "at most the picture in flight";

    // A seek while paused shows the picture at the position and reports it.
    ASSERT_TRUE(media.FileSeek(0, 3));
    ASSERT_TRUE(vtest::Eventually([&] { return p.Last().second == 3; }));
    EXPECT_EQ(p.Last().first, 6);
    ASSERT_TRUE(vtest::Eventually([&] { return PsnrAgainst(file, 3.0) >= 30.0; }, 3000));

    // Speeds: 3 is no speed; at 4 a tick is four seconds of the file.
    EXPECT_FALSE(media.FileSpeed(0, 3));
    ASSERT_TRUE(media.FileSpeed(0, 4));
    ASSERT_TRUE(media.PauseFile(0, false));
    CFilePlayer::AdvanceManualClock(kTick / 2);
    ASSERT_TRUE(vtest::Eventually([&] { return p.Last().second == 5; })) << "3 + 2 after half a tick, at "
                                                                          << p.Last().second << " of " << p.Size();
    ASSERT_TRUE(media.FileSpeed(0, 0));
    ASSERT_TRUE(media.FileSeek(0, 1));
    ASSERT_TRUE(vtest::Eventually([&] { return p.Last().second == 1; }));
    CFilePlayer::AdvanceManualClock(kTick);
    ASSERT_TRUE(vtest::Eventually([&] { return p.Last().second == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(p.Last().second, 2) << "normal speed: one second a tick";
}

TEST_F(FilePlay, WhatIsNotARecordingIsRefused)
{
    const std::string text = std::string(::testing::TempDir()) + "notes_" + std::to_string(getpid()) + ".txt";
    std::ofstream(text) << "not a video\n";
    EXPECT_FALSE(media.PlayFile(0, Window9(), text.c_str(), &Progress::Event, &p));
    EXPECT_FALSE(media.PlayFile(0, Window9(), "/no/such/file.avi", &Progress::Event, &p));
    EXPECT_FALSE(media.PlayFile(0, Window9(), vtest::Media("testsrc.h264").c_str(), &Progress::Event, &p))
        << "a bare stream is no recording";
    EXPECT_EQ(p.Size(), 0u);
    std::remove(text.c_str());
}

TEST_F(FilePlay, WindowZeroDrawsNothing)
{
    ASSERT_TRUE(media.PlayFile(0, nullptr, vtest::Media("clip.3gp").c_str(), &Progress::Event, &p));
    ASSERT_TRUE(AdvanceTo(5, 10));
    EXPECT_EQ(p.Last(), std::make_pair(5, 5));
    EXPECT_EQ(window.commits.load(), 0);
}

} // namespace
