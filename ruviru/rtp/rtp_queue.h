// The RTP queue of one frame ring: packs put back into sequence order, released a
// frame at a time from the first key frame on, and played with the start codes
// rebuilt.
//
// Threads: the receive thread inserts (InsertRtpPack) and owns the waiting list
// under m_recvLock; the ready list is handed over through m_readyHead: the
// receive thread stores a list only while it is null (release), the play thread
// that finds it non-null owns it until it stores what is left (release). A play
// thread plays under m_playLock; when it hands back an empty ready list it lets
// go of m_playLock and moves the next complete frame itself under m_recvLock, so
// a frame completed during play waits for no further pack. ClearRtpQueue (a screen being removed, from any
// thread) takes both locks, so it never frees a pack that is being inserted or
// played. The waiting-list fields below are guarded by m_recvLock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "ruviru/frames/frame_list.h"
#include "ruviru/rtp/rtp_pack.h"

// The side's sink: (play id, payload type, end of frame, data, length, cookie).
using RtpSinkFn = void (*)(int playId, int type, int marker, const u8* data, int len, void* cookie);

inline constexpr int kRtpNoSeq = 0xFFFFFF;
inline constexpr int kRtpMaxWaiting = 96;

class CRtpQueue {
public:
    CRtpQueue() = default;
    ~CRtpQueue() = default; // packs belong to the pool
    CRtpQueue(const CRtpQueue&) = delete;
    CRtpQueue& operator=(const CRtpQueue&) = delete;

    CRtpPack* m_waitHead = nullptr;
    CRtpPack* m_waitTail = nullptr;
    std::atomic<CRtpPack*> m_readyHead{nullptr};
    int m_waitCount = 0;
    int m_NextPlayPackSeq = kRtpNoSeq;
    std::uint32_t m_CurrentTimestamp = 0;

    // The consecutive run from m_waitHead as far as it is known: its last pack,
    // its length, and its last frame end with the packs up to it; so a pack that
    // arrives in order costs no walk over the waiting list. m_runEnd null: not
    // known (worked out again from the head).
    CRtpPack* m_runEnd = nullptr;
    int m_runCount = 0;
    CRtpPack* m_runLastEnd = nullptr;
    int m_runLastEndCount = 0;
    // Play restarted at a key frame whose access unit has not been released yet:
    // a late pack of that unit (same timestamp) still joins it at the front.
    bool m_restartOpen = false;

    // Counters for tests and logs (receive thread).
    std::uint32_t m_latePacks = 0;    // behind the next pack to play: released at once
    std::uint32_t m_flushes = 0;

    std::mutex m_recvLock;
    std::mutex m_playLock;

    // The ring whose play thread is woken when a frame is published (set before
    // the ring is attached; null: nobody to wake).
    CFrameList* m_wakeRing = nullptr;
};

// Sorts the pack in, moves a complete frame to the ready list when none is
// waiting there, and restarts play at a key-frame pack: from the first waiting
// pack of its access unit (the packs with its timestamp), so that the unit's
// delimiter, SEI, parameter sets and every slice are kept.
void InsertRtpPack(CRtpQueue* queue, CRtpPack* pack);
// Receive side, under m_recvLock: moves the packs from the head up to the last
// frame end of a run of consecutive sequences that starts at m_NextPlayPackSeq
// to the ready list; false when nothing moved.
bool ExtractRtpFrame(CRtpQueue* queue);
// Releases every waiting pack (m_NextPlayPackSeq stays, so play resumes at the
// next key frame). Takes m_recvLock.
void FlushRtpQueue(CRtpQueue* queue);
// Releases waiting and ready packs and resets the queue. Takes both locks.
void ClearRtpQueue(CRtpQueue* queue);
// Play thread: plays the ready packs up to and including the first frame end,
// each prepared and handed to the sink, then released. Returns the packs played.
int PlayRtpFrame(CRtpQueue* queue, RtpSinkFn sink, int playId, void* cookie);
// Tests only: called on the play thread with the play lock held, right after the
// ready list was read, so that a test can land a receive thread's publish in that
// window on purpose instead of by luck. Null (the default) calls nothing.
using RtpPlayWindowHook = void (*)(CRtpQueue* queue, void* cookie);
void SetRtpPlayWindowHook(RtpPlayWindowHook hook, void* cookie);

// Sum over waiting and ready lists, for tests (no thread may be using the queue).
int RtpQueuePackCount(CRtpQueue* queue);

// The RTP queue of a kind-4 frame ring as its play thread sees it.
class CRtpRingQueue : public CRtpFrameSource {
public:
    // Set before the ring is attached; the sink gets every played pack.
    void SetSink(RtpSinkFn sink, void* cookie)
    {
        m_sink = sink;
        m_cookie = cookie;
    }
    bool HasReadyFrame() override { return m_queue.m_readyHead.load(std::memory_order_acquire) != nullptr; }
    void PlayReadyFrame(int playId) override { PlayRtpFrame(&m_queue, m_sink, playId, m_cookie); }

    CRtpQueue m_queue;

private:
    RtpSinkFn m_sink = nullptr;
    void* m_cookie = nullptr;
};
