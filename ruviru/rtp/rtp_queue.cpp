#include "ruviru/rtp/rtp_queue.h"

#include <atomic>
#include <ctime>

#include "ruviru/rtp/rtp_seq.h"
#include "util/log.h"
#include "util/str_helpers.h"

namespace {

std::atomic<RtpPlayWindowHook> g_playWindowHook{nullptr};
std::atomic<void*> g_playWindowCookie{nullptr};

void TimeText(char* out, int size)
{
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    strftime(out, static_cast<size_t>(size), "%H:%M:%S", &local);
}

void ForgetRun(CRtpQueue* q)
{
    q->m_runEnd = nullptr;
    q->m_runCount = 0;
    q->m_runLastEnd = nullptr;
    q->m_runLastEndCount = 0;
}

// Under m_recvLock: the known run from the head, extended while the next pack
// follows in sequence. Each pack is looked at once while it stays in the run.
void ExtendRun(CRtpQueue* q)
{
    CRtpPack* p = q->m_runEnd;
    if (!p) {
        p = q->m_waitHead;
        if (!p)
            return;
        q->m_runCount = 1;
        q->m_runLastEnd = IsRtpFrameEndPack(p) ? p : nullptr;
        q->m_runLastEndCount = q->m_runLastEnd ? 1 : 0;
    }
    while (p->m_next && p->m_next->m_seq == RtpSeqNext(p->m_seq)) {
        p = p->m_next;
        ++q->m_runCount;
        if (IsRtpFrameEndPack(p)) {
            q->m_runLastEnd = p;
            q->m_runLastEndCount = q->m_runCount;
        }
    }
    q->m_runEnd = p;
}

// Under m_recvLock.
void FlushLocked(CRtpQueue* q)
{
    const bool log = QoGlobalLog().IsEnabled(QoLogD);
    char line[1024];
    line[0] = '\0';
    int n = 0;
    int inLine = 0;
    for (CRtpPack* p = q->m_waitHead; p;) {
        CRtpPack* next = p->m_next;
        if (log) {
            if (inLine == 0)
                QoStrAppend(line, sizeof line, "\n    ");
            char item[24];
            QoStrFormat(item, sizeof item, "%04X %d%d%d, ", p->m_seq, IsRtpKeyFramePack(p) ? 1 : 0,
                        p->m_headLen > 0 ? 1 : 0, IsRtpFrameEndPack(p) ? 1 : 0);
            QoStrAppend(line, sizeof line, item);
            if (++inLine == 16) {
                QoWriteLog(QoLogD, "%s", line);
                line[0] = '\0';
                inLine = 0;
            }
        }
        p->Release();
        p = next;
        ++n;
    }
    if (log) {
        if (inLine)
            QoWriteLog(QoLogD, "%s", line);
        char when[16];
        TimeText(when, sizeof when);
        QoWriteLog(QoLogD, "\n******%s Clear Pack Link, Clear %d = %d(P), WaitSeq=0x%04X\r\n", when, q->m_waitCount,
                   n, q->m_NextPlayPackSeq);
    }
    q->m_waitHead = q->m_waitTail = nullptr;
    q->m_waitCount = 0;
    ForgetRun(q);
    ++q->m_flushes;
}

void ReleaseList(CRtpPack* p)
{
    while (p) {
        CRtpPack* next = p->m_next;
        p->Release();
        p = next;
    }
}

bool ExtractLocked(CRtpQueue* q)
{
    CRtpPack* head = q->m_waitHead;
    if (!head || head->m_seq != q->m_NextPlayPackSeq)
        return false;
    ExtendRun(q);
    CRtpPack* lastEnd = q->m_runLastEnd;
    if (!lastEnd)
        return false;
    const int lastEndCount = q->m_runLastEndCount;
    q->m_waitHead = lastEnd->m_next;
    lastEnd->m_next = nullptr;
    q->m_waitCount -= lastEndCount;
    q->m_NextPlayPackSeq = RtpSeqNext(lastEnd->m_seq);
    q->m_CurrentTimestamp = lastEnd->m_timestamp;
    q->m_restartOpen = false;
    // The rest of the run stays known, with no frame end in it.
    if (lastEnd == q->m_runEnd) {
        ForgetRun(q);
    } else {
        q->m_runCount -= lastEndCount;
        q->m_runLastEnd = nullptr;
        q->m_runLastEndCount = 0;
    }
    if (!q->m_waitHead || q->m_waitCount <= 0) {
        ReleaseList(q->m_waitHead);
        q->m_waitHead = q->m_waitTail = nullptr;
        q->m_waitCount = 0;
        ForgetRun(q);
    }
    // The play thread sees the list's packs complete once it sees the head.
    q->m_readyHead.store(head, std::memory_order_release);
    if (q->m_wakeRing)
        q->m_wakeRing->WakePlay();
    return true;
}

// Under m_recvLock: play restarts at the access unit of a waiting key-frame pack
// (seq, ts): at the first pack of the unit (same timestamp) from which the packs
// run in sequence up to the key pack, so a gap among the unit's leading packs
// (a lost delimiter or first parameter-set copy) starts it at the copy after the
// gap. What waits ahead of that pack is dropped.
void RestartAtKeyFrame(CRtpQueue* q, int keySeq, std::uint32_t keyTs)
{
    CRtpPack* first = nullptr;
    CRtpPack* prev = nullptr;
    bool found = false;
    for (CRtpPack* p = q->m_waitHead; p; prev = p, p = p->m_next) {
        if (p->m_timestamp != keyTs)
            first = nullptr;
        else if (!first || !prev || p->m_seq != RtpSeqNext(prev->m_seq))
            first = p;
        if (p->m_seq == keySeq && p->m_timestamp == keyTs) {
            found = true;
            break;
        }
    }
    if (!found || !first)
        return;
    int released = 0;
    while (q->m_waitHead != first) {
        CRtpPack* p = q->m_waitHead;
        q->m_waitHead = p->m_next;
        p->Release();
        ++released;
    }
    q->m_waitCount -= released;
    if (released) {
        ForgetRun(q);
        if (QoGlobalLog().IsEnabled(QoLogD)) {
            char when[16];
            TimeText(when, sizeof when);
            QoWriteLog(QoLogD, "\n******%s Is First IFrame Seq=0x%04X, WaitSeq=0x%04X, Clear Pack %d PlayLink=%lX\n",
                       when, q->m_waitTail->m_seq, q->m_NextPlayPackSeq, released,
                       static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(q->m_readyHead.load())));
        }
    }
    if (q->m_restartOpen && keyTs == q->m_CurrentTimestamp) {
        // Another parameter set or slice of the unit play already restarts at.
        q->m_NextPlayPackSeq = first->m_seq;
        return;
    }
    switch (RtpTimestampOrder(keyTs, q->m_CurrentTimestamp)) {
    case RtpTimeOrder::Newer:
        q->m_NextPlayPackSeq = first->m_seq;
        q->m_CurrentTimestamp = keyTs;
        q->m_restartOpen = true;
        break;
    case RtpTimeOrder::Wrapped:
        QoWriteLog(QoLogW,
                   "时间戳溢出过了! pack->m_timestamp=%X, m_CurrentTimestamp=%X; pack->m_seq=%d, "
                   "m_NextPlayPackSeq=%d\r\n",
                   keyTs, q->m_CurrentTimestamp, keySeq, q->m_NextPlayPackSeq);
        q->m_NextPlayPackSeq = first->m_seq;
        q->m_CurrentTimestamp = keyTs;
        q->m_restartOpen = true;
        break;
    case RtpTimeOrder::Older:
        QoWriteLog(QoLogE,
                   "神马出世了~~~~~pack->m_timestamp=%X, m_CurrentTimestamp=%X; pack->m_seq=%d, "
                   "m_NextPlayPackSeq=%d\r\n",
                   keyTs, q->m_CurrentTimestamp, keySeq, q->m_NextPlayPackSeq);
        break;
    }
}

} // namespace

bool ExtractRtpFrame(CRtpQueue* queue)
{
    if (queue->m_readyHead.load(std::memory_order_acquire) != nullptr)
        return false; // the play thread owns the ready list
    return ExtractLocked(queue);
}

void InsertRtpPack(CRtpQueue* q, CRtpPack* pack)
{
    std::lock_guard<std::mutex> hold(q->m_recvLock);
    pack->m_next = nullptr;
    // A pack behind the next one to play belongs to a frame already released (or
    // given up): queued, it would sit at the head and stall the queue. Only a late
    // pack of the key frame's unit that play restarts at, not yet released, is
    // still taken (a delimiter or parameter set overtaken by the key pack).
    if (q->m_NextPlayPackSeq != kRtpNoSeq && RtpSeqBefore(pack->m_seq, q->m_NextPlayPackSeq)) {
        if (q->m_restartOpen && pack->m_timestamp == q->m_CurrentTimestamp &&
            RtpSeqAhead(pack->m_seq, q->m_NextPlayPackSeq) < kRtpMaxWaiting &&
            (!q->m_waitHead || q->m_waitHead->m_seq == q->m_NextPlayPackSeq)) {
            q->m_NextPlayPackSeq = pack->m_seq;
        } else {
            ++q->m_latePacks;
            pack->Release();
            return;
        }
    }
    // Read now: once the extract below hands the pack to the ready list, a play
    // thread may play and release it at any moment.
    const bool key = IsRtpKeyFramePack(pack);
    const int seq = pack->m_seq;
    const std::uint32_t ts = pack->m_timestamp;
    ++q->m_waitCount;
    if (!q->m_waitHead) {
        q->m_waitHead = q->m_waitTail = pack;
        ForgetRun(q);
    } else if (!RtpSeqBefore(pack->m_seq, q->m_waitTail->m_seq)) {
        q->m_waitTail->m_next = pack; // in order: the run extends from its end
        q->m_waitTail = pack;
    } else {
        CRtpPack* prev = nullptr;
        CRtpPack* e = q->m_waitHead;
        bool pastRun = false;
        while (e && !RtpSeqBefore(pack->m_seq, e->m_seq)) {
            pastRun = pastRun || e == q->m_runEnd;
            prev = e;
            e = e->m_next;
        }
        pack->m_next = e;
        if (prev)
            prev->m_next = pack;
        else
            q->m_waitHead = pack;
        if (!e)
            q->m_waitTail = pack;
        if (!pastRun)
            ForgetRun(q); // inside the known run or before it
    }

    bool moved = false;
    if (q->m_readyHead.load(std::memory_order_acquire) == nullptr)
        moved = ExtractLocked(q);

    // The pack may have left for the ready list just above (it is then behind the
    // next pack to play), and is no longer ours to read.
    if (key && !(moved && RtpSeqBefore(seq, q->m_NextPlayPackSeq)))
        RestartAtKeyFrame(q, seq, ts);

    if (q->m_waitCount > kRtpMaxWaiting)
        FlushLocked(q);
}

void FlushRtpQueue(CRtpQueue* queue)
{
    std::lock_guard<std::mutex> hold(queue->m_recvLock);
    if (queue->m_waitHead)
        FlushLocked(queue);
}

void ClearRtpQueue(CRtpQueue* queue)
{
    std::lock_guard<std::mutex> recv(queue->m_recvLock);
    std::lock_guard<std::mutex> play(queue->m_playLock);
    ReleaseList(queue->m_waitHead);
    ReleaseList(queue->m_readyHead.exchange(nullptr, std::memory_order_acq_rel));
    queue->m_waitHead = queue->m_waitTail = nullptr;
    queue->m_waitCount = 0;
    ForgetRun(queue);
    queue->m_restartOpen = false;
    queue->m_NextPlayPackSeq = kRtpNoSeq;
    queue->m_CurrentTimestamp = 0;
    queue->m_latePacks = 0;
    queue->m_flushes = 0;
}

int PlayRtpFrame(CRtpQueue* queue, RtpSinkFn sink, int playId, void* cookie)
{
    if (queue->m_readyHead.load(std::memory_order_acquire) == nullptr)
        return 0;
    std::unique_lock<std::mutex> hold(queue->m_playLock);
    CRtpPack* p = queue->m_readyHead.load(std::memory_order_acquire);
    if (RtpPlayWindowHook hook = g_playWindowHook.load(std::memory_order_acquire))
        hook(queue, g_playWindowCookie.load(std::memory_order_relaxed));
    // A clear ran between the check and the lock: the ready list is the receive
    // thread's again, and it may publish a new one at any moment. Storing null
    // here would drop that list's packs for good.
    if (!p)
        return 0;
    int played = 0;
    while (p) {
        CRtpPack* next = p->m_next;
        const bool end = IsRtpFrameEndPack(p);
        if (PrepareRtpPack(p) && sink)
            sink(playId, p->m_payloadType, end ? 1 : 0, p->m_playPtr, p->m_playLen, cookie);
        p->Release();
        ++played;
        p = next;
        if (end)
            break;
    }
    // What is left (the next frame, or null) goes back; null hands the ready list
    // to the receive thread again.
    queue->m_readyHead.store(p, std::memory_order_release);
    hold.unlock(); // a clear takes the receive lock first
    if (!p) {
        // Frames that completed while this one played wait for no further pack:
        // the end of a burst would otherwise sit until the device sends again.
        std::lock_guard<std::mutex> recv(queue->m_recvLock);
        ExtractRtpFrame(queue);
    }
    return played;
}

void SetRtpPlayWindowHook(RtpPlayWindowHook hook, void* cookie)
{
    g_playWindowCookie.store(cookie, std::memory_order_relaxed);
    g_playWindowHook.store(hook, std::memory_order_release);
}

int RtpQueuePackCount(CRtpQueue* queue)
{
    int n = 0;
    for (CRtpPack* p = queue->m_waitHead; p; p = p->m_next)
        ++n;
    for (CRtpPack* p = queue->m_readyHead.load(); p; p = p->m_next)
        ++n;
    return n;
}
