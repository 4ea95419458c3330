/*
 * Spreads rings over a fixed array of play links and runs one more thread for the audio ring.
 * StartPlayThread gives the links their targets and starts them, after which AddToPlayThread can
 * place rings on the least loaded one. StopPlayThread joins the audio thread and then each link.
 * These three share m_lock, while the play threads read their targets and flags through atomics.
 */
#include "ruviru/frames/play_thread_pool.h"

#include <cstdint>

#include "platform/win/sync.h"
#include "platform/win/tick.h"
#include "util/log.h"
#include "util/process.h"

// One processor gives 2 threads, 3 give 6, and 8 or more give 16. Comparing before doubling keeps
// a very large count from overflowing, and counts below 1 are treated as 1.
int CPlayThreadPool::PlayThreadCount(int cpus)
{
    if (cpus < 1)
        cpus = 1;
    return cpus >= kLinks / 2 ? kLinks : 2 * cpus;
}

CPlayThreadPool::CPlayThreadPool(Side side, int cpuCount)
    : m_side(side), m_threadCount(PlayThreadCount(cpuCount > 0 ? cpuCount : QoCpuCount()))
{
    for (int i = 0; i < kLinks; ++i)
        m_links[i].SetIndex(i);
    m_audioRing.SetAudioPolicy(2);
    // The audio ring is on no link's list, so its waker is set here once instead of by Append.
    m_audioRing.m_waker.store(&m_audioSignal);
}

CPlayThreadPool::~CPlayThreadPool()
{
    StopPlayThread();
}

void CPlayThreadPool::StartPlayThread(FrameSinkFn sink, KbpsForwardFn stats, void* cookie)
{
    std::lock_guard<std::mutex> hold(m_lock);
    int running = 0;
    // Start also returns true for a link that already runs, so a repeated call replaces the
    // targets and counts that link again.
    for (int i = 0; i < m_threadCount; ++i) {
        m_links[i].SetTargets(sink, stats, cookie);
        if (m_links[i].Start())
            ++running;
    }
    m_running.store(running);

    // The cookie is stored before the sink because the audio thread loads them in the opposite
    // order.
    m_audioCookie.store(cookie);
    m_audioSink.store(sink);
    m_audioSignal.Wake();
    if (!m_audioThread) {
        m_audioRunning.store(1);
        m_audioThread = QoBeginProcess(&CPlayThreadPool::AudioPlayThd, this);
        if (!m_audioThread)
            m_audioRunning.store(0);
        QoWriteLog(1, "beginthread AudioPlayThd id=%x hd=%x ", 0u, PlayThreadLogBits(m_audioThread));
    }
}

// m_lock is held through the joins, so an AddToPlayThread that arrives meanwhile waits, then finds
// m_running at 0 and returns false.
void CPlayThreadPool::StopPlayThread()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_audioRunning.store(0);
    m_audioSignal.Wake();
    // The ring and the sink's cookie outlive the thread only if it is joined.
    JoinPlayThread(&m_audioThread, "StopAudioPlayThread");
    for (int i = 0; i < m_threadCount; ++i)
        m_links[i].Stop();
    m_running.store(0);
    if (m_side == kP2p)
        QoWriteLog(1, "CP2PClientStack::StopPlayThread() Over.");
}

bool CPlayThreadPool::AddToPlayThread(CFrameList* ring)
{
    if (!ring)
        return false;
    std::lock_guard<std::mutex> hold(m_lock);
    const int running = m_running.load();
    if (running <= 0)
        return false;
    int best = 0;
    // Counts of 2, 1, 1 pick link 1, since only a strictly smaller count replaces the best. A play
    // thread may lower its count in ClearNode during this loop, so the choice balances the load
    // but is not exact.
    for (int i = 0; i < running; ++i) {
        const int count = m_links[i].Count();
        if (i == 0)
            QoWriteLog(1, "PlayThread Index=0 Count=%d", count);
        else
            QoWriteLog(1, "PlayThread Index=%d Count=%d", i, count);
        if (count < m_links[best].Count())
            best = i;
    }
    // Still under m_lock, so StopPlayThread cannot empty the chosen list between the choice and
    // the append.
    m_links[best].Append(ring);
    if (m_side == kP2p)
        QoWriteLog(1, "PlayThread Index=%d Count=%d Add\r\n", best, m_links[best].Count());
    else
        QoWriteLog(1, "PlayThread Index=%d Add\r\n", best);
    return true;
}

unsigned CPlayThreadPool::AudioPlayThd(void* self)
{
    auto* pool = static_cast<CPlayThreadPool*>(self);
    CFrameList& ring = pool->m_audioRing;
    while (pool->m_audioRunning.load()) {
        const int slot = ring.GetToPlayFrame();
        FrameSinkFn sink = pool->m_audioSink.load();
        const int playId = ring.m_ScreenId.load();
        if (slot < 0) {
            // A skipped frame leaves others waiting; else sleep until a put.
            if (ring.Waiting() == 0)
                pool->m_audioSignal.WaitFor(CPlaySignal::kForever);
            continue;
        }
        // Unlike PlayPass, which leaves a frame in the ring when there is no sink, this consumes
        // it, so old audio does not pile up until someone listens.
        if (!sink || playId == -1) {
            ring.FramePlayed(); // nobody listens: the frame is dropped
            continue;
        }
        const FrameSlot& f = ring.Slot(slot);
        const int type = f.m_len > 4 && CFrameList::IsAudio(f.m_buf.get(), f.m_len) ? kSinkAudio : kSinkWholeFrame;
        // An exception costs only this frame: it is logged and the loop goes on, without marking
        // the ring as failed the way PlayPass does.
        try {
            sink(playId, type, 0, f.m_buf.get(), f.m_len, pool->m_audioCookie.load());
        } catch (...) {
            QoWriteLog(5, "\r\n\r\n ****** In. AudioPlayThd : ID=%d, TYPE=%x, BUF=%x, SIZE=%d ****** \r\n\r\n", playId,
                       type, static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(f.m_buf.get())), f.m_len);
        }
        // Reached after success and after an exception alike, and only once the sink is done with
        // the slot's buffer.
        ring.FramePlayed();
    }
    return 0;
}
