// Shared pieces of the LAN channel tests: test media, a log capture, a screen in
// the video library stand-in with its frame ring on the LAN play threads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "ruviru/frame_list.h"
#include "ruviru/lan_play.h"
#include "sim/camera/annexb.h"
#include "ruviru/play_thread_pool.h"
#include "util/log.h"

namespace lanplay_test {

inline std::string MediaPath(const char* name)
{
    const char* dir = std::getenv("CAMC_MEDIA");
    return dir ? std::string(dir) + "/" + name : std::string();
}

inline std::vector<std::uint8_t> ReadMedia(const char* name)
{
    std::vector<std::uint8_t> bytes;
    sim::ReadFileBytes(MediaPath(name), bytes);
    return bytes;
}

inline bool WaitUntil(const std::function<bool()>& done, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline std::string TempDir()
{
    char dir[] = "/tmp/lanplayXXXXXX";
    return mkdtemp(dir) ? std::string(dir) : std::string();
}

// Every log line of the process, for tests that look for a line.
class LogCapture {
public:
    LogCapture()
    {
        m_dir = TempDir();
        QoSetLogFile((m_dir + "/lan").c_str(), true, true, 0, 0);
        QoGlobalLog().SetLineHook(&LogCapture::Hook, this);
    }
    ~LogCapture()
    {
        QoGlobalLog().SetLineHook(nullptr, nullptr);
        std::system(("rm -rf " + m_dir).c_str());
    }
    bool Has(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        for (auto& l : m_lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
    bool WaitFor(const std::string& text, int ms)
    {
        return WaitUntil([&] { return Has(text); }, ms);
    }

private:
    static void Hook(const char* line, void* cookie)
    {
        auto* self = static_cast<LogCapture*>(cookie);
        std::lock_guard<std::mutex> hold(self->m_mutex);
        self->m_lines.emplace_back(line);
    }
    std::string m_dir;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

inline KavexVideoJournal Journal(int playId)
{
    KavexVideoJournal j{};
    KavexVideoTest_GetJournal(playId, &j);
    return j;
}

// Short waits, so that no test sits through a protocol time-out.
inline LanPlayTimes ShortTimes()
{
    LanPlayTimes t;
    t.reconnectWaitMs = 10000; // a channel that ended stays ended for the test
    t.recvTimeoutMs = 5000;
    t.sendTimeoutMs = 5000;
    t.keepAliveMs = 10000;
    t.safeLoginRecvMs = 2000;
    t.safeLoginRetryMs = 200;
    t.downRecvTimeoutMs = 5000;
    t.progressMs = 500;
    return t;
}

// The LAN play threads of the test program, feeding the LAN frame sink; stopped
// after the last test.
inline CPlayThreadPool& PlayThreads()
{
    static CPlayThreadPool pool(CPlayThreadPool::kLan);
    return pool;
}

class PlayThreadsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { PlayThreads().StartPlayThread(&LanFrameSink, nullptr, nullptr); }
    void TearDown() override { PlayThreads().StopPlayThread(); }
};
inline ::testing::Environment* const g_playThreads = ::testing::AddGlobalTestEnvironment(new PlayThreadsEnvironment);

// A screen: a play id that the video library waits input for and, for the paths
// that go through a ring, its frame ring on the LAN play threads.
class Screen {
public:
    explicit Screen(const char* key, bool withRing = true)
    {
        playId = KavexVideo_GetFreeId(key);
        EXPECT_GE(playId, 0);
        EXPECT_EQ(KavexVideo_PlayWaitInputStreamX(playId, nullptr), 1);
        if (withRing) {
            m_ring.Attach(1, playId);
            m_attached = PlayThreads().AddToPlayThread(&m_ring);
            EXPECT_TRUE(m_attached);
        }
    }
    ~Screen()
    {
        if (m_attached) {
            // The play thread drops the ring at its next pass; it must be gone
            // from the list before the ring is freed.
            m_ring.Detach();
            WaitUntil([&] { return m_ring.m_inPlayList.load() == 0; }, 5000);
        }
        KavexVideo_Stop(playId);
    }
    CFrameList* Ring() { return &m_ring; }
    int playId = -1;

private:
    CFrameList m_ring;
    bool m_attached = false;
};

} // namespace lanplay_test
