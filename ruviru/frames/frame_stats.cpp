#include "ruviru/frames/frame_stats.h"

void FrameStats::Clear()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_periodStartSeen.store(0, std::memory_order_relaxed);
    m_startTime = 0;
    m_periodStart = 0;
    m_totalBytes = m_periodBytes = m_periodPackets = 0;
    m_currentKbps = m_maximumKbps = 0;
    m_totalPackets = 0;
    m_firstSeq = m_highestSeq = 0;
    m_periodLoss = 0;
}

void FrameStats::AddBytes(std::uint32_t len, DWORD now)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // The average runs from the first frame (from 0 it would be the bytes over
    // the machine's uptime).
    if (m_startTime == 0)
        m_startTime = now ? now : 1;
    m_totalBytes += len;
    m_periodBytes += len;
}

bool FrameStats::IsStatsPeriodDue(DWORD now, double* current, double* maximum, double* loss)
{
    std::lock_guard<std::mutex> hold(m_lock);
    const DWORD elapsed = now - m_periodStart;
    if (elapsed <= kPeriodMs)
        return false;
    const DWORD seconds = elapsed / 1000;
    m_currentKbps = static_cast<double>(m_periodBytes >> 7) / seconds;
    // Loss is counted from RTP sequence numbers only: a ring fed whole frames over
    // TCP has none and loses nothing. Duplicated packs can make the count exceed
    // the span of sequences; that is no loss either (not an unsigned wrap).
    const std::uint32_t expected = static_cast<std::uint32_t>(m_highestSeq - m_firstSeq + 1);
    const std::uint32_t lost = m_totalPackets != 0 && expected > m_periodPackets ? expected - m_periodPackets : 0;
    m_periodLoss = (lost != 0 && expected != 0) ? static_cast<double>(lost) / expected : 0;
    m_periodBytes = 0;
    m_periodPackets = 0;
    m_firstSeq = m_highestSeq + 1;
    m_periodStart = now;
    m_periodStartSeen.store(now, std::memory_order_relaxed);
    if (m_currentKbps > m_maximumKbps)
        m_maximumKbps = m_currentKbps;
    *current = m_currentKbps;
    *maximum = m_maximumKbps;
    *loss = m_periodLoss;
    return true;
}

double FrameStats::GetAverageKbps(DWORD now)
{
    std::lock_guard<std::mutex> hold(m_lock);
    const DWORD seconds = (now - m_startTime) / 1000;
    return seconds ? static_cast<double>(m_totalBytes >> 7) / seconds : 0;
}
