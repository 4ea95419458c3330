#include "ruviru/rtp/rtp_stats.h"

#include "ruviru/rtp/rtp_seq.h"

namespace {
// Extended sequences grow by 65536 a wrap; both ends move back together long
// before the 32-bit fields could overflow (the difference is what counts).
constexpr std::int32_t kRebaseAt = 0x40000000;
constexpr std::int32_t kRebaseBy = 0x20000000; // a multiple of 65536
} // namespace

void UpdatePackStats(FrameStats* s, int seq, int length, DWORD now)
{
    std::lock_guard<std::mutex> hold(s->m_lock);
    seq &= 0xFFFF;
    const std::uint32_t n = length > 0 ? static_cast<std::uint32_t>(length) : 0;
    if (s->m_totalPackets == 0) {
        s->m_firstSeq = s->m_highestSeq = seq;
        s->m_totalBytes = s->m_periodBytes = n;
        s->m_totalPackets = s->m_periodPackets = 1;
        // The average runs from the first pack (from 0 it would be the bytes over
        // the machine's uptime).
        s->m_startTime = now ? now : 1;
        return;
    }
    s->m_highestSeq = static_cast<std::int32_t>(RtpSeqExtend(s->m_highestSeq, seq));
    if (s->m_highestSeq >= kRebaseAt) {
        s->m_highestSeq -= kRebaseBy;
        s->m_firstSeq -= kRebaseBy;
    }
    s->m_totalBytes += n;
    s->m_periodBytes += n;
    ++s->m_periodPackets;
    ++s->m_totalPackets;
}

void CKbpsTable::Set(unsigned playId, CallBackKbps fn, void* cookie)
{
    if (playId >= kIds)
        return;
    QoSpinHold hold(&m_lock);
    m_fn[playId] = fn;
    m_cookie[playId] = cookie;
}

void CKbpsTable::Forward(int playId, double current, double maximum, double average, double lossPercent)
{
    if (playId < 0 || playId >= kIds)
        return;
    CallBackKbps fn = nullptr;
    void* cookie = nullptr;
    {
        QoSpinHold hold(&m_lock);
        fn = m_fn[playId];
        cookie = m_cookie[playId];
    }
    // Called outside the lock: a callback may set callbacks.
    if (fn && cookie)
        fn(current, maximum, average, lossPercent, cookie);
}

void KbpsForward(int playId, double current, double maximum, double average, double lossPercent, void* cookie)
{
    if (cookie)
        static_cast<CKbpsTable*>(cookie)->Forward(playId, current, maximum, average, lossPercent);
}
