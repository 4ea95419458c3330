/*
 * Keeps the running byte and sequence counts of a ring and turns them into bit rates and a loss
 * figure. Counting adds to totals and period counters under the block's lock; closing a period
 * reads the counters, clears them and fills a report. KbpsForward takes such figures to a callback
 * table, which looks up the play id's function and cookie.
 */
#include "ruviru/rtp_stats.h"

#include "ruviru/rtp_seq.h"

namespace {
// The caller must hold s->m_lock; nothing here takes it.
void CountBytes(CPackStats* s, int length, u32 now)
{
    // The average runs from the first byte counted (a zero start would make it
    // the bytes over the machine's uptime).
    if (s->m_startTime == 0)
        s->m_startTime = now ? now : 1;
    // A negative length counts as 0 instead of becoming a huge unsigned value.
    const u32 n = length > 0 ? static_cast<u32>(length) : 0;
    s->m_totalBytes += n;
    s->m_periodBytes += n;
}
} // namespace

void ResetPackStats(CPackStats* s)
{
    QoSpinHold hold(&s->m_lock);
    s->m_startTime = 0;
    s->m_periodStart = 0;
    s->m_totalBytes = 0;
    s->m_periodBytes = 0;
    s->m_periodPackets = 0;
    s->m_curKbps = 0;
    s->m_maxKbps = 0;
    s->m_totalPackets = 0;
    s->m_firstSeq = 0;
    s->m_highSeq = 0;
    s->m_periodLoss = 0;
}

void UpdatePackStats(CPackStats* s, int seq, int length, u32 now)
{
    QoSpinHold hold(&s->m_lock);
    seq &= 0xFFFF;
    if (s->m_totalPackets == 0) {
        s->m_firstSeq = s->m_highSeq = seq;
        s->m_totalBytes = s->m_periodBytes = 0;
        CountBytes(s, length, now);
        s->m_totalPackets = s->m_periodPackets = 1;
        return;
    }
    // With 65535 as the highest, sequence 0 gives 65536, so the span keeps growing over the wrap.
    s->m_highSeq = RtpSeqExtend(s->m_highSeq, seq);
    CountBytes(s, length, now);
    ++s->m_periodPackets;
    ++s->m_totalPackets;
}

void AddFrameStats(CPackStats* s, int length, u32 now)
{
    QoSpinHold hold(&s->m_lock);
    CountBytes(s, length, now);
}

bool IsStatsPeriodDue(CPackStats* s, u32 now, PackStatsReport* out)
{
    QoSpinHold hold(&s->m_lock);
    // Unsigned subtraction keeps the elapsed time right when the millisecond clock wraps.
    const u32 elapsed = now - s->m_periodStart;
    if (elapsed <= kStatsPeriodMs)
        return false;
    // At least 3 here, since elapsed exceeds 3000, so the division below cannot hit zero.
    const u32 seconds = elapsed / 1000;
    // Shifting by 7 divides by 128, bytes to units of 1024 bits: 384000 bytes over 3 s give 1000.
    s->m_curKbps = static_cast<double>(s->m_periodBytes >> 7) / seconds;
    const u32 expected = static_cast<u32>(s->m_highSeq - s->m_firstSeq + 1);
    const u32 lost = expected - s->m_periodPackets;
    s->m_periodLoss = (lost != 0 && expected != 0) ? static_cast<double>(lost) / expected : 0.0;
    s->m_periodBytes = 0;
    s->m_periodPackets = 0;
    // The next period expects sequences from here on: after 100..104 with four packs counted (loss
    // 0.2) it starts at 105, and if nothing arrives expected is 0.
    s->m_firstSeq = s->m_highSeq + 1;
    s->m_periodStart = now;
    if (s->m_curKbps > s->m_maxKbps)
        s->m_maxKbps = s->m_curKbps;
    if (out) {
        const u32 total = now - s->m_startTime;
        const u32 avgSeconds = s->m_startTime ? total / 1000 : 0;
        out->current = s->m_curKbps;
        out->maximum = s->m_maxKbps;
        out->average = avgSeconds ? static_cast<double>(s->m_totalBytes >> 7) / avgSeconds : 0.0;
        out->lossPercent = s->m_periodLoss * 100.0;
    }
    return true;
}

double GetAverageKbps(CPackStats* s, u32 now)
{
    QoSpinHold hold(&s->m_lock);
    if (s->m_startTime == 0)
        return 0.0;
    const u32 seconds = (now - s->m_startTime) / 1000;
    return seconds ? static_cast<double>(s->m_totalBytes >> 7) / seconds : 0.0;
}

void CKbpsTable::Set(unsigned playId, CallBackKbps fn, void* cookie)
{
    if (playId >= kIds)
        return;
    QoSpinHold hold(&m_lock);
    m_fn[playId] = fn;
    m_cookie[playId] = cookie;
}

void CKbpsTable::Forward(int playId, const PackStatsReport& r)
{
    if (playId < 0 || playId >= kIds)
        return;
    CallBackKbps fn = nullptr;
    void* cookie = nullptr;
    {
        // Both are copied under one hold, so a concurrent Set cannot pair one function with
        // another's cookie.
        QoSpinHold hold(&m_lock);
        fn = m_fn[playId];
        cookie = m_cookie[playId];
    }
    // Called outside the lock: a callback may set callbacks.
    if (fn && cookie)
        fn(r.current, r.maximum, r.average, r.lossPercent, cookie);
}

void KbpsForward(int playId, double current, double maximum, double average, double lossPercent, void* cookie)
{
    if (!cookie)
        return;
    static_cast<CKbpsTable*>(cookie)->Forward(playId, PackStatsReport{current, maximum, average, lossPercent});
}
