// CFrameListLink: one play thread and its play list of rings. OnPlay walks the
// list, takes paced frames from each ring and hands them to the sink.
//
// Threads:
// - the play thread (OnPlay) alone walks the list, plays its rings and removes
//   entries (ClearNode);
// - the attaching thread appends (Append) under m_listLock; ClearNode unlinks
//   under the same lock, so an append and a clean-up never overlap. The walk
//   reads the links without the lock: entries are only freed by the walker itself.
// - the pool's owner starts and stops the thread (Start, Stop) and sets the sink,
//   statistics function and cookie, which the play thread reads (atomics).
// - the thread sleeps on m_signal until a ring of its list has work: a frame put
//   or published (the ring's m_waker is m_signal while it is listed), a ring
//   appended, detached or failed, the earliest pacing deadline of its rings
//   (m_lastPlayTime + m_playInterval + 1) or the next statistics period; without
//   a bound only when its list is empty.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/win/win_types.h"
#include "ruviru/frames/frame_list.h"
#include "ruviru/frames/play_signal.h"

// type 0x200 audio frame; 0xFFFFF whole video frame; below 0x100 the RTP payload
// type of one pack, marker 1 on the last pack of a frame.
using FrameSinkFn = void (*)(int playId, int type, int marker, const std::uint8_t* data, int len, void* cookie);
using KbpsForwardFn = void (*)(int playId, double current, double maximum, double average, double lossPercent,
                               void* cookie);

inline constexpr int kSinkAudio = 0x200;
inline constexpr int kSinkWholeFrame = 0xFFFFF;

// The low 32 bits of a thread handle, as the play-thread logs print it.
unsigned PlayThreadLogBits(HANDLE thread);
// Joins and closes a play thread whose running flag is already cleared: waits
// 1000 ms and logs "CFrameListLink::<what> [hd] WaitForSingleObject = r", then
// waits on if the thread has not ended (what it plays is freed next).
void JoinPlayThread(HANDLE* thread, const char* what);

class CFrameListLink {
public:
    CFrameListLink() = default;
    ~CFrameListLink();
    CFrameListLink(const CFrameListLink&) = delete;
    CFrameListLink& operator=(const CFrameListLink&) = delete;

    void SetIndex(int index) { m_index = index; }
    void SetTargets(FrameSinkFn sink, KbpsForwardFn stats, void* cookie);
    // Starts OnPlay unless it runs; false when the thread cannot start.
    bool Start();
    // Clears the running flag and joins the thread (waiting at most 1000 ms is
    // logged, then it waits on: the list is freed after), empties the list and
    // clears count, sink, statistics function and cookie.
    void Stop();
    bool IsRunning() const { return m_thread != nullptr; }

    void Append(CFrameList* ring);
    int Count() const { return m_count.load(); }

    // One pass over the list (the body of OnPlay); true when a ring's take loop
    // ended holding a frame (10 frames taken, or no sink), so no sleep is due.
    // waitMs, when given, gets how long the thread may sleep before something of
    // its list is due (0 at once, CPlaySignal::kForever for nothing).
    bool PlayPass(bool* cleanUp, int* waitMs = nullptr);
    void ClearNode();

private:
    // Looks for a wake before sleeping after a pass that played an unpaced ring.
    static constexpr int kStreamSpins = 32;
    bool m_playedUnpaced = false; // play thread: the last pass played an unpaced ring
    struct Node {
        CFrameList* ring;
        std::atomic<Node*> next{nullptr};
    };

    static unsigned OnPlay(void* self);
    bool PlayOneFrame(const FrameSlot& frame, int playId);
    void EmptyList();

    std::atomic<int> m_count{0};
    std::atomic<Node*> m_head{nullptr};
    Node* m_tail = nullptr; // m_listLock
    HANDLE m_thread = nullptr; // owner
    std::atomic<std::uint8_t> m_running{0};
    std::atomic<FrameSinkFn> m_sink{nullptr};
    std::atomic<KbpsForwardFn> m_stats{nullptr};
    std::atomic<void*> m_cookie{nullptr};
    std::mutex m_listLock;
    int m_index = 0;
    CPlaySignal m_signal;
};
