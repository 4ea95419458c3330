/*
 * Runs one play thread over a linked list of frame rings and hands each playable frame to the
 * sink. Append links a ring at the tail and wakes the thread. OnPlay then repeats PlayPass over
 * the whole list, and calls ClearNode whenever a pass met a ring whose m_ScreenId is negative.
 * Each pass also works out how long the thread may sleep on m_signal. Start must come before
 * anything plays, and Stop joins the thread before it empties the list and clears the targets.
 */
#include "ruviru/frames/frame_list_link.h"

#include <cstdint>

#include "platform/win/sync.h"
#include "platform/win/tick.h"
#include "util/log.h"
#include "util/process.h"

unsigned PlayThreadLogBits(HANDLE thread)
{
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(thread));
}

// A null handle returns at once, so stopping a thread that never started, or stopping twice, does
// nothing. The caller must have cleared the running flag and woken the thread first, or the
// unbounded wait below would not end. Nulling the handle lets a later start create a new thread.
void JoinPlayThread(HANDLE* thread, const char* what)
{
    if (!*thread)
        return;
    DWORD r = WaitForSingleObject(*thread, 1000);
    QoWriteLog(1, "CFrameListLink::%s [%x] WaitForSingleObject = %d", what, PlayThreadLogBits(*thread),
               static_cast<int>(r));
    if (r == WAIT_TIMEOUT)
        WaitForSingleObject(*thread, INFINITE);
    CloseHandle(*thread);
    *thread = nullptr;
}

CFrameListLink::~CFrameListLink()
{
    Stop();
    EmptyList();
}

void CFrameListLink::SetTargets(FrameSinkFn sink, KbpsForwardFn stats, void* cookie)
{
    // The sink goes last: a thread that finds a sink where there was none also finds the cookie
    // that belongs to it.
    m_cookie.store(cookie);
    m_stats.store(stats);
    m_sink.store(sink);
    m_signal.Wake(); // frames held for want of a sink may go now
}

bool CFrameListLink::Start()
{
    if (m_thread)
        return true;
    // Set before the thread exists, because OnPlay tests it on entry and would leave at once on 0.
    m_running.store(1);
    m_thread = QoBeginProcess(&CFrameListLink::OnPlay, this);
    if (!m_thread) {
        m_running.store(0);
        return false;
    }
    QoWriteLog(1, "beginthread OnPlay id=%x hd=%x ", static_cast<unsigned>(m_index), PlayThreadLogBits(m_thread));
    return true;
}

void CFrameListLink::Stop()
{
    // The flag is cleared before the wake, so the woken thread reads 0 at its loop test. A thread
    // that is not yet asleep finds the wake pending and does not sleep past it.
    m_running.store(0);
    m_signal.Wake();
    // The list is freed next: a thread still in a sink call must end first.
    JoinPlayThread(&m_thread, "StopPlay");
    EmptyList();
    m_sink.store(nullptr);
    m_stats.store(nullptr);
    m_cookie.store(nullptr);
}

// Frees the nodes but not the rings, which belong to the caller. The walker must have ended, since
// it reads the links without m_listLock. Unlike ClearNode, this does not Reset the rings.
void CFrameListLink::EmptyList()
{
    std::lock_guard<std::mutex> hold(m_listLock);
    Node* p = m_head.exchange(nullptr);
    while (p) {
        Node* next = p->next.load();
        p->ring->m_waker.store(nullptr, std::memory_order_release);
        p->ring->m_inPlayList.store(0);
        delete p;
        p = next;
    }
    m_tail = nullptr;
    m_count.store(0);
}

void CFrameListLink::Append(CFrameList* ring)
{
    Node* node = new Node{ring};
    {
        std::lock_guard<std::mutex> hold(m_listLock);
        ring->m_inPlayList.store(1);
        // The waker is set before the node is linked, so a frame put from here on wakes this
        // thread. A frame put earlier is found by the pass that the Wake at the end brings about.
        ring->m_waker.store(&m_signal, std::memory_order_release);
        // The release store publishes a fully built node to the walk, which loads the links with
        // acquire and takes no lock.
        if (m_tail)
            m_tail->next.store(node, std::memory_order_release);
        else
            m_head.store(node, std::memory_order_release);
        m_tail = node;
        m_count.fetch_add(1);
    }
    m_signal.Wake();
}

unsigned CFrameListLink::OnPlay(void* self)
{
    auto* link = static_cast<CFrameListLink*>(self);
    QoWriteLog(1, "CFrameListLink::OnPlay[0x%x] Start.", static_cast<unsigned>(link->m_index));
    while (link->m_running.load()) {
        if (!link->m_head.load(std::memory_order_acquire)) {
            link->m_signal.WaitFor(CPlaySignal::kForever);
            continue;
        }
        bool cleanUp = false;
        int waitMs = CPlaySignal::kForever;
        const bool holding = link->PlayPass(&cleanUp, &waitMs);
        // No sleep here: waitMs was worked out with the dead rings still listed, so a new pass
        // over the cleaned list computes it again.
        if (cleanUp) {
            link->ClearNode();
            continue;
        }
        if (holding && link->m_sink.load())
            continue; // ten frames taken: more may be due now
        if (holding)
            waitMs = 10; // no sink yet: SetTargets wakes, this bounds a miss
        // After unpaced play the next frame is likely close, so the thread looks for a wake a few
        // times before it pays for a real sleep.
        link->m_signal.WaitFor(waitMs, link->m_playedUnpaced ? kStreamSpins : 0);
    }
    QoWriteLog(1, "CFrameListLink::OnPlay[0x%x] Over.", static_cast<unsigned>(link->m_index));
    return 0;
}

namespace {

// The sooner of a wait and the time until `due` (0 when it is past).
void SoonerWait(int* waitMs, DWORD due, DWORD now)
{
    // The signed difference survives the wrap of the tick counter: due 5 and now 0xFFFFFFFB give
    // 10 ms, not a huge number. A negative *waitMs means no bound yet, so any time replaces it.
    const auto left = static_cast<std::int32_t>(due - now);
    const int ms = left > 0 ? left : 0;
    if (*waitMs < 0 || ms < *waitMs)
        *waitMs = ms;
}

} // namespace

// Visits each ring once and lowers wait to the earliest moment one of them needs service. Failed
// rings are only flagged through cleanUp. ClearNode unlinks them after the walk, so no node is
// freed while p still points to it.
bool CFrameListLink::PlayPass(bool* cleanUp, int* waitMs)
{
    bool holding = false;
    m_playedUnpaced = false;
    int wait = CPlaySignal::kForever;
    for (Node* p = m_head.load(std::memory_order_acquire); p; p = p->next.load(std::memory_order_acquire)) {
        CFrameList* ring = p->ring;
        const int playId = ring->m_ScreenId.load();
        if (playId < 0) {
            *cleanUp = true;
            continue;
        }
        const int kind = ring->m_kind.load();
        if (kind == 1 || kind == 2 || kind == 5) {
            int taken = 0;
            // The cap of ten keeps a busy ring from starving the others on the list. A ring with
            // 25 frames ready needs three passes, and holding makes OnPlay start the next one
            // without sleeping.
            for (; taken < 10; ++taken) {
                int slot;
                try {
                    slot = ring->GetToPlayFrame();
                } catch (...) {
                    // A negative id takes the ring out of play: the statistics below skip it and
                    // ClearNode removes it. The other rings still get their turn in this pass.
                    ring->m_ScreenId.store(-444);
                    QoWriteLog(5, "CFrameListLink::OnPlay()  GetToPlayFrame excute error!");
                    *cleanUp = true;
                    break;
                }
                if (slot < 0) {
                    // Held back by pacing (due one past the interval) or nothing waits.
                    if (ring->Waiting() > 0) {
                        // With a last play at 1000 and an interval of 40, the frame is due at
                        // 1041, so at 1030 the thread may sleep 11 ms. Without pacing, a waiting
                        // frame means looking again at once.
                        if (ring->m_pacing.load())
                            SoonerWait(&wait,
                                       ring->m_lastPlayTime.load() +
                                           static_cast<DWORD>(ring->m_playInterval.load()) + 1,
                                       ring->Now());
                        else
                            wait = 0;
                    }
                    break;
                }
                if (!m_sink.load()) {
                    holding = true; // the frame stays in the ring
                    break;
                }
                const bool ok = PlayOneFrame(ring->Slot(slot), playId);
                // Called only after the sink has returned, because the sink reads the slot's own
                // buffer. It also runs when the sink failed.
                ring->FramePlayed();
                if (!ring->m_pacing.load(std::memory_order_relaxed))
                    m_playedUnpaced = true;
                if (!ok) {
                    ring->m_ScreenId.store(-555);
                    *cleanUp = true;
                    break;
                }
            }
            if (taken == 10)
                holding = true;
        } else if (kind == 4 && ring->m_rtp && ring->m_rtp->HasReadyFrame()) {
            // One call per pass, so the other rings get their turn. If another frame is ready, a
            // wait of 0 brings the next pass at once.
            ring->m_rtp->PlayReadyFrame(playId);
            if (ring->m_rtp->HasReadyFrame())
                wait = 0;
        }
        KbpsForwardFn stats = m_stats.load();
        if (stats && ring->m_ScreenId.load() >= 0) {
            // The period's lock is taken only once it is due.
            const DWORD now = ring->Now();
            // PeriodDueAt needs no lock, so rings that are not due cost little. It is read again
            // below, since closing a period moves it to now + 3001, and the sleep must be bounded
            // by the new value.
            const DWORD due = ring->m_stats.PeriodDueAt();
            double current, maximum, loss;
            if (static_cast<std::int32_t>(due - now) <= 0 &&
                ring->m_stats.IsStatsPeriodDue(now, &current, &maximum, &loss))
                stats(playId, current, maximum, ring->m_stats.GetAverageKbps(now), loss * 100, m_cookie.load());
            SoonerWait(&wait, ring->m_stats.PeriodDueAt(), now);
        }
    }
    if (waitMs)
        *waitMs = wait;
    return holding;
}

// Calls m_sink without testing it: PlayPass does so just before, and Stop clears it only after
// this thread has ended. The length test comes before IsAudio looks at the data. An exception from
// the sink is logged and becomes false, on which PlayPass marks the ring with -555.
bool CFrameListLink::PlayOneFrame(const FrameSlot& frame, int playId)
{
    const std::uint8_t* data = frame.m_buf.get();
    const int len = frame.m_len;
    const int type = len > 4 && CFrameList::IsAudio(data, len) ? kSinkAudio : kSinkWholeFrame;
    try {
        m_sink.load()(playId, type, 0, data, len, m_cookie.load());
    } catch (...) {
        QoWriteLog(5, "\r\n\r\n ****** In. PlayOneFrame : ID=%d, TYPE=%x, BUF=%x, SIZE=%d ****** \r\n\r\n", playId,
                   type, static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(data)), len);
        return false;
    }
    return true;
}

// Runs on the play thread between passes, so no walk is under way when nodes are freed. The lock
// keeps Append from linking to a tail that is being removed.
void CFrameListLink::ClearNode()
{
    std::lock_guard<std::mutex> hold(m_listLock);
    const int before = m_count.load();
    Node* prev = nullptr;
    Node* p = m_head.load();
    while (p) {
        Node* next = p->next.load();
        if (p->ring->m_ScreenId.load() < 0) {
            if (prev)
                prev->next.store(next, std::memory_order_release);
            else
                m_head.store(next, std::memory_order_release);
            // Falls back to the last kept node, or to null when none is left, in which case the
            // next Append sets m_head.
            if (m_tail == p)
                m_tail = prev;
            p->ring->m_waker.store(nullptr, std::memory_order_release);
            p->ring->Reset();
            // The last touch of the ring: once this reads 0 its owner may free it, so the waker
            // and Reset must come before.
            p->ring->m_inPlayList.store(0);
            delete p;
            m_count.fetch_sub(1);
        } else {
            prev = p;
        }
        p = next;
    }
    QoWriteLog(1, "ClearNode Over. Count %d => %d", before, m_count.load());
}
