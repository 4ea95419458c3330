// Bit-rate and loss statistics of one frame ring, reported about every 3 s.
//
// Threads: the receiving thread adds bytes (and RTP packs), the play thread reads
// the period; every update and read holds m_lock, a plain mutex (a spin word that
// sleeps 1 ms when taken would stall the receive and play paths). The play thread
// looks at m_periodStartSeen, without the lock, to know when the period is due.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/win/win_types.h"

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
    std::mutex m_lock;
    std::atomic<DWORD> m_periodStartSeen{0}; // m_periodStart, published for the play thread

    static constexpr DWORD kPeriodMs = 3000;

    // Back to the state of a freshly attached ring (every field 0).
    void Clear();
    // Bytes of one whole frame (TCP-fed rings); the first one starts the average.
    void AddBytes(std::uint32_t len, DWORD now);
    // True when more than 3000 ms passed since the period start; then closes the
    // period and gives its figures (loss as a ratio).
    bool IsStatsPeriodDue(DWORD now, double* current, double* maximum, double* loss);
    double GetAverageKbps(DWORD now);
    // When IsStatsPeriodDue will next answer true (read without the lock).
    DWORD PeriodDueAt() const { return m_periodStartSeen.load(std::memory_order_relaxed) + kPeriodMs + 1; }
};
