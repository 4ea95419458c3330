#include "ruviru/rtp/rtp_queue.h"

#include <ctime>

#include "ruviru/rtp/rtp_seq.h"
#include "util/log.h"
#include "util/str_helpers.h"

namespace {

void TimeText(char* out, int size)
{
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    strftime(out, static_cast<size_t>(size), "%H:%M:%S", &local);
}

// Under m_recvLock.
void FlushLocked(CRtpQueue* q)
{
    char line[1024];
    line[0] = '\0';
    int n = 0;
    int inLine = 0;
    for (CRtpPack* p = q->m_waitHead; p;) {
        CRtpPack* next = p->m_next;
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
        p->Release();
        p = next;
        ++n;
    }
    if (inLine)
        QoWriteLog(QoLogD, "%s", line);
    char when[16];
    TimeText(when, sizeof when);
    QoWriteLog(QoLogD, "\n******%s Clear Pack Link, Clear %d = %d(P), WaitSeq=0x%04X\r\n", when, q->m_waitCount, n,
               q->m_NextPlayPackSeq);
    q->m_waitHead = q->m_waitTail = nullptr;
    q->m_waitCount = 0;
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
    CRtpPack* lastEnd = nullptr;
    int lastEndCount = 0;
    int count = 0;
    for (CRtpPack* p = head; p; p = p->m_next) {
        ++count;
        if (IsRtpFrameEndPack(p)) {
            lastEnd = p;
            lastEndCount = count;
        }
        if (!p->m_next || p->m_next->m_seq != RtpSeqNext(p->m_seq))
            break;
    }
    if (!lastEnd)
        return false;
    q->m_waitHead = lastEnd->m_next;
    lastEnd->m_next = nullptr;
    q->m_waitCount -= lastEndCount;
    q->m_NextPlayPackSeq = RtpSeqNext(lastEnd->m_seq);
    q->m_CurrentTimestamp = lastEnd->m_timestamp;
    if (!q->m_waitHead || q->m_waitCount <= 0) {
        ReleaseList(q->m_waitHead);
        q->m_waitHead = q->m_waitTail = nullptr;
        q->m_waitCount = 0;
    }
    // The play thread sees the list's packs complete once it sees the head.
    q->m_readyHead.store(head, std::memory_order_release);
    return true;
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
    // given up): queued, it would sit at the head and stall the queue.
    if (q->m_NextPlayPackSeq != kRtpNoSeq && RtpSeqBefore(pack->m_seq, q->m_NextPlayPackSeq)) {
        ++q->m_latePacks;
        pack->Release();
        return;
    }
    // Read now: once the extract below hands the pack to the ready list, a play
    // thread may play and release it at any moment.
    const bool key = IsRtpKeyFramePack(pack);
    ++q->m_waitCount;
    if (!q->m_waitHead) {
        q->m_waitHead = q->m_waitTail = pack;
    } else if (!RtpSeqBefore(pack->m_seq, q->m_waitTail->m_seq)) {
        q->m_waitTail->m_next = pack;
        q->m_waitTail = pack;
    } else {
        CRtpPack* prev = nullptr;
        CRtpPack* e = q->m_waitHead;
        while (e && !RtpSeqBefore(pack->m_seq, e->m_seq)) {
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
    }

    if (q->m_readyHead.load(std::memory_order_acquire) == nullptr)
        ExtractLocked(q);

    if (key) {
        // Play restarts here: what waits ahead of the key frame is dropped. The
        // pack may have left for the ready list just above; then nothing waits
        // ahead of it, and the pack is no longer ours to read.
        bool waiting = false;
        for (CRtpPack* p = q->m_waitHead; p; p = p->m_next)
            if (p == pack) {
                waiting = true;
                break;
            }
        if (waiting) {
            int released = 0;
            while (q->m_waitHead != pack) {
                CRtpPack* p = q->m_waitHead;
                q->m_waitHead = p->m_next;
                p->Release();
                ++released;
            }
            q->m_waitCount -= released;
            if (released) {
                char when[16];
                TimeText(when, sizeof when);
                QoWriteLog(QoLogD, "\n******%s Is First IFrame Seq=0x%04X, WaitSeq=0x%04X, Clear Pack %d PlayLink=%lX\n",
                           when, q->m_waitTail->m_seq, q->m_NextPlayPackSeq, released,
                           static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(q->m_readyHead.load())));
            }
            switch (RtpTimestampOrder(pack->m_timestamp, q->m_CurrentTimestamp)) {
            case RtpTimeOrder::Newer:
                q->m_NextPlayPackSeq = pack->m_seq;
                q->m_CurrentTimestamp = pack->m_timestamp;
                break;
            case RtpTimeOrder::Wrapped:
                QoWriteLog(QoLogW,
                           "时间戳溢出过了! pack->m_timestamp=%X, m_CurrentTimestamp=%X; pack->m_seq=%d, "
                           "m_NextPlayPackSeq=%d\r\n",
                           pack->m_timestamp, q->m_CurrentTimestamp, pack->m_seq, q->m_NextPlayPackSeq);
                q->m_NextPlayPackSeq = pack->m_seq;
                q->m_CurrentTimestamp = pack->m_timestamp;
                break;
            case RtpTimeOrder::Older:
                QoWriteLog(QoLogE,
                           "神马出世了~~~~~pack->m_timestamp=%X, m_CurrentTimestamp=%X; pack->m_seq=%d, "
                           "m_NextPlayPackSeq=%d\r\n",
                           pack->m_timestamp, q->m_CurrentTimestamp, pack->m_seq, q->m_NextPlayPackSeq);
                break;
            }
        }
    }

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
    queue->m_NextPlayPackSeq = kRtpNoSeq;
    queue->m_CurrentTimestamp = 0;
    queue->m_latePacks = 0;
    queue->m_flushes = 0;
}

int PlayRtpFrame(CRtpQueue* queue, RtpSinkFn sink, int playId, void* cookie)
{
    if (queue->m_readyHead.load(std::memory_order_acquire) == nullptr)
        return 0;
    std::lock_guard<std::mutex> hold(queue->m_playLock);
    CRtpPack* p = queue->m_readyHead.load(std::memory_order_acquire);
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
    return played;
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
