// Bit-rate and loss statistics of one frame ring, reported about every 3 s.
//
// Threads: the receiving thread adds bytes (and RTP packs), the play thread reads
// the period; every update and read holds m_lock.
#pragma once

#include <cstdint>

#include "platform/win/win_types.h"
#include "util/spin_lock.h"

struct FrameStats {
    DWORD m_startTime = 0;
    DWORD m_periodStart = 0;
    std::uint32_t m_totalBytes = 0;
    std::uint32_t m_periodBytes = 0;
    std::uint32_t m_periodPackets = 0;
    double m_currentKbps = 0;
    double m_maximumKbps = 0;
    std::uint32_t m_totalPackets = 0;
    std::int32_t m_firstSeq = 0;
    std::int32_t m_highestSeq = 0;
    double m_periodLoss = 0;
    volatile QoSpinWord m_lock = 0;

    // Back to the state of a freshly attached ring (every field 0).
    void Clear();
    // Bytes of one whole frame (TCP-fed rings); the first one starts the average.
    void AddBytes(std::uint32_t len, DWORD now);
    // True when more than 3000 ms passed since the period start; then closes the
    // period and gives its figures (loss as a ratio).
    bool IsStatsPeriodDue(DWORD now, double* current, double* maximum, double* loss);
    double GetAverageKbps(DWORD now);
};
