// CFrameList: the 100-slot frame ring of one screen. The receiving thread stores
// each media frame (start code 00 00 00 01 video, 00 00 00 02 audio) into the slot
// at m_recvindex and calls PutFrame; a play thread takes frames out with
// GetToPlayFrame at a paced rate, hands them on and then calls FramePlayed.
//
// Threads:
// - receiving thread (one at a time): m_recvindex, the slot at m_recvindex,
//   frames since key, last key time, audio policy and first-audio flag, pacing flag;
// - play thread (the one whose list holds the ring): m_playindex, the waiting
//   slots, wait-for-key flag, last play time, play interval;
// - the feeder attaches and detaches (Attach, Detach); the play thread may mark a
//   failed ring (-444, -555) and resets it when it drops it from its list.
// The indexes are atomics: a slot becomes the play thread's when m_recvindex
// moves past it (release) and goes back to the receiver only when m_playindex
// moves past it, which FramePlayed does after the frame was handed on. So a slot
// being played is still counted as waiting and the receiver never writes or
// regrows it, which keeps the 95/99 drop rules as they are. The statistics take
// their own lock. Scalars touched by two threads are atomics, so a reset racing a
// late write leaves a wrong count at worst, never undefined behaviour.
//
// Memory: a slot gives its buffer back when the play thread is done with its
// frame (played or skipped); up to kSpares buffers wait for reuse under
// m_spareLock, so a ring holds memory for the frames waiting in it, not for its
// 100 slots. A slot keeps at most the GrowSize capacity of the frame it holds.
//
// Waking: the ring's play thread waits for work; PutFrame, Detach and Attach
// wake it through m_waker (set while a play list holds the ring).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/win/win_types.h"
#include "ruviru/frames/frame_stats.h"

// The millisecond clock of the rings (GetTickCount unless a test sets one).
using FrameClock = DWORD (*)();

struct FrameSlot {
    std::unique_ptr<std::uint8_t[]> m_buf; // owned
    std::int32_t m_len = 0;
    std::int32_t m_cap = 0;
};

// What wakes the play thread of the list holding a ring.
class CPlayWaker {
public:
    virtual void Wake() = 0;

protected:
    ~CPlayWaker() = default;
};

// The RTP queue of a kind-4 ring, filled in by the RTP layer: the play thread asks
// it for a ready frame and has its packs played through the sink.
class CRtpFrameSource {
public:
    virtual ~CRtpFrameSource() = default;
    virtual bool HasReadyFrame() = 0;
    virtual void PlayReadyFrame(int playId) = 0;
};

class CFrameList {
public:
    static constexpr int kSlots = 100;
    static constexpr int kInitialInterval = 40;
    static constexpr int kSpares = 4;

    CFrameList();
    // Aborts when a play list still holds the ring: the pool's owner stops the
    // pool (or waits for the drop) before freeing a ring it added.
    ~CFrameList();
    CFrameList(const CFrameList&) = delete;
    CFrameList& operator=(const CFrameList&) = delete;

    // Indexes 0, m_ScreenId -1, kind 0, flags and counters 0, intervals 40,
    // audio policy 1, first-audio flag 1. Leaves the in-play-list flag alone.
    void Reset();
    // The feeder's attach: waits until no play list holds the ring any more, then
    // Reset, statistics cleared, kind and play id set. AddToPlayThread follows.
    void Attach(int kind, int screenId);
    // The play thread drops the ring at its next pass.
    void Detach()
    {
        m_ScreenId.store(-1);
        WakePlay();
    }
    // Wakes the play thread of the list that holds the ring, if any.
    void WakePlay()
    {
        if (CPlayWaker* w = m_waker.load(std::memory_order_acquire))
            w->Wake();
    }

    // Capacity a slot gets for a frame of n bytes; 0 when n cannot be held.
    static std::int32_t GrowSize(std::int32_t n);
    // Sets the slot length to n, replacing the buffer (contents dropped) when n
    // exceeds its capacity or the capacity exceeds GrowSize(n) (a spare of the
    // right size is reused); the buffer, or null for a bad n or no memory.
    std::uint8_t* GrowSlot(int slot, std::int32_t n);
    // The receiver's buffer for the next frame of n bytes.
    std::uint8_t* RecvBuffer(std::int32_t n) { return GrowSlot(m_recvindex.load(std::memory_order_relaxed), n); }
    // Keeps the frame at m_recvindex or not (audio policy, 95/99 rules); true when kept.
    bool PutFrame();
    bool IsAudioAtRecv() const;

    // The slot to play, or -1. The slot stays the play thread's until FramePlayed.
    int GetToPlayFrame();
    // The play thread is done with the slot GetToPlayFrame gave: its buffer goes
    // back to the spares and the slot to the receiver.
    void FramePlayed();
    // Bytes of frame buffers the ring holds (slots and spares); only while no
    // other thread uses the ring.
    std::int64_t HeldBytes() const;
    const FrameSlot& Slot(int slot) const { return m_frames[slot]; }

    static bool IsIFrame(const std::uint8_t* data, std::int32_t len);
    static bool IsAudio(const std::uint8_t* data, std::int32_t len);
    int Waiting() const;

    void SetClock(FrameClock clock) { m_clock = clock ? clock : DefaultClock; }
    DWORD Now() const { return m_clock(); }
    void SetPacing(bool on) { m_pacing.store(on ? 1 : 0); }
    void SetAudioPolicy(int policy) { m_audioPolicy.store(policy); }
    int AverageInterval() const { return m_avgInterval.load(); }
    int PlayInterval() const { return m_playInterval.load(); }

    FrameSlot m_frames[kSlots];
    std::atomic<std::int32_t> m_playindex{0};
    std::atomic<std::int32_t> m_recvindex{0};
    std::atomic<std::int32_t> m_ScreenId{-1};
    std::atomic<CPlayWaker*> m_waker{nullptr}; // the list holding the ring sets it
    CRtpFrameSource* m_rtp = nullptr; // set by the RTP layer before the ring is attached
    std::atomic<std::int32_t> m_kind{0};
    FrameStats m_stats;
    std::atomic<std::uint8_t> m_waitKeyFrame{0};
    std::atomic<std::uint8_t> m_inPlayList{0};
    std::atomic<DWORD> m_lastPlayTime{0};
    std::atomic<std::int32_t> m_avgInterval{kInitialInterval};
    std::atomic<std::int32_t> m_framesSinceKey{0};
    std::atomic<DWORD> m_lastKeyTime{0};
    std::atomic<std::uint8_t> m_pacing{0};
    std::atomic<std::int32_t> m_playInterval{kInitialInterval};
    std::atomic<std::int32_t> m_audioPolicy{1};
    std::atomic<std::uint8_t> m_firstAudio{1};

private:
    static DWORD DefaultClock();
    static int Next(int index) { return index + 1 == kSlots ? 0 : index + 1; }
    // Play thread: the slot's buffer goes back before the slot is the receiver's.
    void GiveBack(FrameSlot& f);
    void PutSpare(std::unique_ptr<std::uint8_t[]> buf, std::int32_t cap);
    // A spare of capacity n..size, or null.
    std::unique_ptr<std::uint8_t[]> TakeSpare(std::int32_t n, std::int32_t size, std::int32_t* cap);
    void UpdateFrameRate(const FrameSlot& frame);

    FrameClock m_clock = DefaultClock;

    struct Spare {
        std::unique_ptr<std::uint8_t[]> buf;
        std::int32_t cap = 0;
        std::uint32_t stamp = 0; // m_spareClock when it was put
    };
    // A spare left untaken over this many puts is freed.
    static constexpr std::uint32_t kSpareAge = 4 * kSpares;
    mutable std::mutex m_spareLock;
    Spare m_spares[kSpares];        // m_spareLock; the oldest is replaced when full
    std::uint32_t m_spareClock = 0; // m_spareLock: puts so far
};
