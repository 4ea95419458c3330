// The play threads of one side (LAN or P2P): 16 links of which the first N run a
// thread (N = twice the processor count, at most 16), and the audio ring with its
// audio play thread. Each side keeps its own pool.
//
// Owner's duty: a ring handed to AddToPlayThread is walked by a play thread until
// it has been dropped from its list (Detach, then m_inPlayList reads 0) or the
// pool is stopped. The owner calls StopPlayThread before it frees any ring it
// added (declare rings before the pool, or stop the pool first); a ring freed
// while still listed aborts the process (~CFrameList), since the play thread
// would go on reading freed memory. The destructor stops the threads too, but
// that is late for rings that are members declared after the pool.
//
// Threads: StartPlayThread and StopPlayThread belong to the side's owner;
// AddToPlayThread may be called from any thread (attaching a screen). m_lock
// serialises those three. The audio ring is written by the receiving threads
// (one at a time) and read by the audio play thread; its m_ScreenId is set by
// the side when audio is opened or closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/win/win_types.h"
#include "ruviru/frames/frame_list.h"
#include "ruviru/frames/frame_list_link.h"
#include "ruviru/frames/play_signal.h"

class CPlayThreadPool {
public:
    enum Side { kLan, kP2p };
    static constexpr int kLinks = 16;

    // Play threads for a processor count: 2 x cpus, at most 16 (and at least 2).
    static int PlayThreadCount(int cpus);

    // cpuCount 0: the machine's processor count.
    explicit CPlayThreadPool(Side side, int cpuCount = 0);
    ~CPlayThreadPool();
    CPlayThreadPool(const CPlayThreadPool&) = delete;
    CPlayThreadPool& operator=(const CPlayThreadPool&) = delete;

    // Installs sink, statistics function and cookie into the first N links and
    // starts their threads unless they run; then the audio thread (or, when it
    // runs, only its sink is replaced).
    void StartPlayThread(FrameSinkFn sink, KbpsForwardFn stats, void* cookie);
    void StopPlayThread();
    // Appends the ring to the running link with the fewest rings (lowest index on
    // ties); false when no link runs.
    bool AddToPlayThread(CFrameList* ring);

    CFrameList& AudioRing() { return m_audioRing; }
    int RunningLinks() const { return m_running.load(); }
    int LinkCount(int index) const { return m_links[index].Count(); }

private:
    static unsigned AudioPlayThd(void* self);

    const Side m_side;
    const int m_threadCount;
    std::mutex m_lock;
    CFrameListLink m_links[kLinks];
    std::atomic<int> m_running{0};

    CFrameList m_audioRing;
    HANDLE m_audioThread = nullptr; // owner
    std::atomic<std::uint8_t> m_audioRunning{0};
    std::atomic<FrameSinkFn> m_audioSink{nullptr};
    std::atomic<void*> m_audioCookie{nullptr};
    CPlaySignal m_audioSignal; // the audio ring's waker
};
