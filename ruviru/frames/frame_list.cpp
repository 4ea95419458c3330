/*
 * Carries media frames from a receiving thread to a play thread through a ring of slots. The
 * receiver fills the buffer GrowSlot gives it and PutFrame publishes the slot by advancing
 * m_recvindex; GetToPlayFrame picks a slot and FramePlayed releases it by advancing m_playindex.
 * The distance between the two indexes decides when frames are refused, when the player skips
 * ahead and how fast it plays. Buffers circulate between the slots and a few spares under their
 * own lock.
 */
#include "ruviru/frames/frame_list.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/win/tick.h"
#include "util/log.h"

namespace {

// recv 3 and play 98 give -95, which wraps to 5 waiting. Equal indexes mean an empty ring, so at
// most 99 slots can wait.
int WaitingOf(int recv, int play)
{
    int waiting = recv - play;
    return waiting < 0 ? waiting + CFrameList::kSlots : waiting;
}

// Play interval = average x k / 10 by the frames waiting; 0 = unchanged.
int PaceFactor(int waiting)
{
    // The longer the backlog, the shorter the interval: an average of 40 ms with 15 frames waiting
    // gives 40 x 7 / 10 = 28 ms.
    if (waiting >= 1 && waiting <= 4)
        return 9;
    if (waiting == 5)
        return 0;
    if (waiting <= 10)
        return 8;
    if (waiting <= 20)
        return 7;
    if (waiting <= 40)
        return 6;
    if (waiting <= 50)
        return 5;
    return 2;
}

} // namespace

DWORD CFrameList::DefaultClock()
{
    return GetTickCount();
}

CFrameList::CFrameList()
{
    Reset();
}

CFrameList::~CFrameList()
{
    if (m_inPlayList.load()) {
        // A play thread would go on reading this ring: stop here, loudly.
        QoWriteLog(5, "CFrameList freed while in a play list (screen %d): the pool must be stopped first",
                   m_ScreenId.load());
        std::fprintf(stderr, "CFrameList freed while in a play list: the pool must be stopped first\n");
        std::abort();
    }
}

// Slot buffers, spares and statistics are left as they are; Attach clears the statistics
// separately.
void CFrameList::Reset()
{
    m_playindex.store(0);
    m_recvindex.store(0);
    m_ScreenId.store(-1);
    m_kind.store(0);
    m_waitKeyFrame.store(0);
    m_lastPlayTime.store(0);
    m_avgInterval.store(kInitialInterval);
    m_framesSinceKey.store(0);
    m_lastKeyTime.store(0);
    m_pacing.store(0);
    m_playInterval.store(kInitialInterval);
    m_audioPolicy.store(1);
    m_firstAudio.store(1);
}

void CFrameList::Attach(int kind, int screenId)
{
    if (m_inPlayList.load()) {
        // Still in a play list: let its thread drop it before it is set up again,
        // however long that takes (it must not play a ring being re-initialised).
        m_ScreenId.store(-1);
        WakePlay();
        Sleep(100);
        while (m_inPlayList.load())
            Sleep(1);
    }
    Reset();
    m_stats.Clear();
    m_kind.store(kind);
    // The id is stored last, after the ring is set up, because -1 is the mark for a ring to be
    // dropped.
    m_ScreenId.store(screenId);
    WakePlay();
}

// The result is larger than n unless it is 0: 5000 gives 8192, 8192 gives 16384, and 262144 leaves
// the loop and gives 263168.
std::int32_t CFrameList::GrowSize(std::int32_t n)
{
    if (n < 0)
        return 0;
    if (n < 8192)
        return 8192;
    for (std::int32_t size = 16384; size <= 262144; size *= 2)
        if (size > n)
            return size;
    // Adding 1024 would overflow.
    if (n > INT32_MAX - 1024)
        return 0;
    return n + 1024;
}

std::uint8_t* CFrameList::GrowSlot(int slot, std::int32_t n)
{
    if (slot < 0 || slot >= kSlots)
        return nullptr;
    FrameSlot& f = m_frames[slot];
    if (n < 0) {
        f.m_len = 0;
        return nullptr;
    }
    const std::int32_t size = GrowSize(n);
    // A 16384-byte buffer is kept for a frame of 10000 bytes, but for one of 3000 it is exchanged,
    // since GrowSize gives 8192.
    if (f.m_buf && n <= f.m_cap && f.m_cap <= (size > n ? size : n)) {
        f.m_len = n;
        return f.m_buf.get();
    }
    // The old buffer's capacity lies outside n to size, so TakeSpare cannot hand the same one
    // straight back.
    if (f.m_buf)
        PutSpare(std::move(f.m_buf), f.m_cap);
    f.m_cap = 0;
    f.m_len = 0;
    if (size == 0)
        return nullptr;
    std::int32_t cap = 0;
    f.m_buf = TakeSpare(n, size, &cap);
    if (!f.m_buf) {
        f.m_buf.reset(new (std::nothrow) std::uint8_t[static_cast<size_t>(size)]);
        // The slot is then left without a buffer and with length 0, and PutFrame refuses it.
        if (!f.m_buf)
            return nullptr;
        cap = size;
    }
    f.m_cap = cap;
    f.m_len = n;
    return f.m_buf.get();
}

void CFrameList::PutSpare(std::unique_ptr<std::uint8_t[]> buf, std::int32_t cap)
{
    std::unique_ptr<std::uint8_t[]> old[kSpares + 1]; // freed outside the lock
    int freed = 0;
    {
        std::lock_guard<std::mutex> hold(m_spareLock);
        // Age is counted in puts, not time: with a limit of 16, a spare put at 10 is freed at put
        // 27. The unsigned difference stays right when the counter wraps.
        const std::uint32_t now = ++m_spareClock;
        // A spare no frame took for a while (a size the stream no longer sends)
        // goes, so the ring's memory follows the frames it gets.
        for (Spare& s : m_spares)
            if (s.buf && now - s.stamp > kSpareAge)
                old[freed++] = std::move(s.buf);
        // An empty place first: replacing a spare while a place is free would
        // free one buffer only to allocate (and fault in) the next.
        Spare* place = nullptr;
        for (Spare& s : m_spares)
            if (!s.buf && (!place || s.stamp < place->stamp))
                place = &s;
        if (!place) {
            place = &m_spares[0]; // full: the oldest is replaced
            // Ages are compared rather than stamps, so the choice also holds across a wrap of the
            // counter.
            for (Spare& s : m_spares)
                if (now - s.stamp > now - place->stamp)
                    place = &s;
        }
        if (place->buf)
            old[freed++] = std::move(place->buf);
        place->buf = std::move(buf);
        place->cap = cap;
        place->stamp = now;
    }
}

std::unique_ptr<std::uint8_t[]> CFrameList::TakeSpare(std::int32_t n, std::int32_t size, std::int32_t* cap)
{
    std::lock_guard<std::mutex> hold(m_spareLock);
    // The upper bound keeps a small frame from tying up a large buffer.
    for (Spare& s : m_spares)
        if (s.buf && s.cap >= n && s.cap <= size) {
            *cap = s.cap;
            s.cap = 0;
            return std::move(s.buf);
        }
    return nullptr;
}

// Must run before m_playindex moves past the slot, since the receiver may refill it from then on.
void CFrameList::GiveBack(FrameSlot& f)
{
    if (!f.m_buf)
        return;
    const std::int32_t cap = f.m_cap;
    f.m_cap = 0;
    f.m_len = 0;
    PutSpare(std::move(f.m_buf), cap);
}

std::int64_t CFrameList::HeldBytes() const
{
    std::int64_t n = 0;
    // Counts capacities, not frame lengths.
    for (const FrameSlot& f : m_frames)
        n += f.m_buf ? f.m_cap : 0;
    std::lock_guard<std::mutex> hold(m_spareLock);
    for (const Spare& s : m_spares)
        n += s.buf ? s.cap : 0;
    return n;
}

bool CFrameList::IsIFrame(const std::uint8_t* d, std::int32_t len)
{
    if (!d || len < 5 || d[0] != 0 || d[1] != 0 || d[2] != 0)
        return false;
    if (d[3] == 0x01)
        return d[4] == 0x67;
    // A private 36-byte header in front of the stream.
    return d[3] == 0x0C && len > 40 && d[39] == 0x01 && d[40] == 0x67;
}

bool CFrameList::IsAudio(const std::uint8_t* d, std::int32_t len)
{
    return d && len >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 2;
}

int CFrameList::Waiting() const
{
    return WaitingOf(m_recvindex.load(std::memory_order_acquire), m_playindex.load(std::memory_order_acquire));
}

bool CFrameList::IsAudioAtRecv() const
{
    const FrameSlot& f = m_frames[m_recvindex.load(std::memory_order_relaxed)];
    return IsAudio(f.m_buf.get(), f.m_len);
}

// Measures the rate from one key frame to the next and blends it into the average with weight one
// fifth. 25 frames in 1000 ms give 40 ms a frame; an average of 50 then becomes (40 + 200) / 5 =
// 48.
void CFrameList::UpdateFrameRate(const FrameSlot& frame)
{
    if (IsAudio(frame.m_buf.get(), frame.m_len))
        return;
    if (!IsIFrame(frame.m_buf.get(), frame.m_len)) {
        m_framesSinceKey.fetch_add(1);
        return;
    }
    const DWORD now = Now();
    const int count = m_framesSinceKey.load();
    const DWORD lastKey = m_lastKeyTime.load();
    if (lastKey > 0 && count > 0) {
        const double fps = count / (static_cast<DWORD>(now - lastKey) / 1000.0);
        // Also drops the infinite rate that two key frames in the same millisecond give.
        if (fps > 0 && fps < 100) {
            const int average = m_avgInterval.load();
            m_avgInterval.store(average <= 0 ? static_cast<int>(1000 / fps)
                                             : static_cast<int>((1000 / fps + 4.0 * average) / 5));
        }
    }
    m_framesSinceKey.store(1); // the key frame counts as 1
    m_lastKeyTime.store(now);
}

// A refused frame leaves m_recvindex alone, so the next RecvBuffer call gives the same slot again.
bool CFrameList::PutFrame()
{
    const int recv = m_recvindex.load(std::memory_order_relaxed);
    const FrameSlot& f = m_frames[recv];
    if (!f.m_buf)
        return false;
    if (m_pacing.load())
        UpdateFrameRate(f);
    // Rate and byte counts come before the drop rules, so refused frames are counted too.
    m_stats.AddBytes(static_cast<std::uint32_t>(f.m_len), Now());

    // Under policy 1 only the first audio frame after a Reset gets past this point.
    if (m_audioPolicy.load() == 1 && IsAudio(f.m_buf.get(), f.m_len)) {
        if (!m_firstAudio.load())
            return false; // the slot is reused
        m_firstAudio.store(0);
    }

    const int play = m_playindex.load(std::memory_order_acquire);
    const int waiting = WaitingOf(recv, play);
    // At 99 one more step would make the indexes equal and the full ring look empty. From 95 to 98
    // only key frames get in.
    if (waiting >= 99)
        return false;
    if (waiting >= 95) {
        const bool key = IsIFrame(f.m_buf.get(), f.m_len);
        QoWriteLog(4, "count=%d,m_recvindex=%d,m_playindex=%d,m_frames[m_recvindex].IsIFrame()=%d,m_ScreenId=%d",
                   waiting, recv, play, key ? 1 : 0, m_ScreenId.load());
        if (!key)
            return false;
    }
    // The release store makes the frame's bytes and length visible to the play thread before the
    // slot counts as waiting; the wake-up follows so that the thread finds it.
    m_recvindex.store(Next(recv), std::memory_order_release);
    WakePlay();
    return true;
}

int CFrameList::GetToPlayFrame()
{
    int play = m_playindex.load(std::memory_order_relaxed);
    int waiting = WaitingOf(m_recvindex.load(std::memory_order_acquire), play);
    if (waiting == 0)
        return -1;
    const bool pacing = m_pacing.load() != 0;
    // The interval is set anew only when a key frame is next, from the backlog at that moment.
    if (pacing && IsIFrame(m_frames[play].m_buf.get(), m_frames[play].m_len)) {
        const int k = PaceFactor(waiting);
        if (k)
            m_playInterval.store(m_avgInterval.load() * k / 10);
    }

    int slot = -1;
    if (waiting > 85) {
        // Backed up: skip to the first key frame. The last waiting frame is looked
        // at too, so a key frame there is played rather than dropped.
        m_waitKeyFrame.store(1);
        while (waiting > 0) {
            if (IsIFrame(m_frames[play].m_buf.get(), m_frames[play].m_len)) {
                slot = play;
                m_waitKeyFrame.store(0);
                break;
            }
            GiveBack(m_frames[play]);
            play = Next(play);
            --waiting;
            // Published slot by slot, so the receiver regains room while the skip is still going
            // on.
            m_playindex.store(play, std::memory_order_release);
        }
        // The ring was emptied without a key frame; m_waitKeyFrame stays set, so later calls go on
        // discarding up to one.
        if (slot < 0)
            return -1;
    } else if (m_waitKeyFrame.load()) {
        // Drops one frame a call, audio included, until a key frame comes up.
        if (!IsIFrame(m_frames[play].m_buf.get(), m_frames[play].m_len)) {
            GiveBack(m_frames[play]);
            m_playindex.store(Next(play), std::memory_order_release);
            return -1;
        }
        m_waitKeyFrame.store(0);
        slot = play;
    } else {
        slot = play;
    }

    const FrameSlot& f = m_frames[slot];
    // Audio is handed out without pacing, and so is everything when pacing is off.
    if (!pacing || IsAudio(f.m_buf.get(), f.m_len))
        return slot;
    const DWORD now = Now();
    // The unsigned difference survives a tick wrap. The test is strict: at an interval of 40 ms a
    // frame goes out after 41.
    if (now - m_lastPlayTime.load() > static_cast<DWORD>(m_playInterval.load())) {
        m_lastPlayTime.store(now);
        return slot;
    }
    return -1; // the same frame is offered next time
}

// Call once for each slot GetToPlayFrame returned: m_playindex still points at it, and a second
// call would discard the next frame unplayed.
void CFrameList::FramePlayed()
{
    const int play = m_playindex.load(std::memory_order_relaxed);
    GiveBack(m_frames[play]);
    m_playindex.store(Next(play), std::memory_order_release);
}
