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
#include "ruviru/frames/frame_list.h"
#include "ruviru/lan/lan_play.h"
#include "sim/camera/annexb.h"
#include "ruviru/frames/play_thread_pool.h"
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

// The log lines of the process. The log file and its line hook are set up once,
// before any thread logs (the log's set-up is not locked); a LogCapture then
// collects the lines written while it lives.
struct LogLines {
    std::mutex mutex;
    bool capturing = false;
    std::vector<std::string> lines;
};

inline LogLines& Lines()
{
    static LogLines lines;
    return lines;
}

inline void LogHook(const char* line, void*)
{
    LogLines& l = Lines();
    std::lock_guard<std::mutex> hold(l.mutex);
    if (l.capturing)
        l.lines.emplace_back(line);
}

class LogCapture {
public:
    LogCapture()
    {
        std::lock_guard<std::mutex> hold(Lines().mutex);
        Lines().lines.clear();
        Lines().capturing = true;
    }
    ~LogCapture()
    {
        std::lock_guard<std::mutex> hold(Lines().mutex);
        Lines().capturing = false;
        Lines().lines.clear();
    }
    bool Has(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(Lines().mutex);
        for (auto& l : Lines().lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
    bool WaitFor(const std::string& text, int ms)
    {
        return WaitUntil([&] { return Has(text); }, ms);
    }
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
    void SetUp() override
    {
        m_logDir = TempDir();
        QoSetLogFile((m_logDir + "/lan").c_str(), true, true, 0, 0);
        QoGlobalLog().SetLineHook(&LogHook, nullptr);
        PlayThreads().StartPlayThread(&LanFrameSink, nullptr, nullptr);
    }
    void TearDown() override
    {
        PlayThreads().StopPlayThread();
        std::system(("rm -rf " + m_logDir).c_str());
    }

private:
    std::string m_logDir;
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
