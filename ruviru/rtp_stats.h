// Bit-rate and loss statistics of one frame ring, and the table of statistics
// callbacks of one side (LAN or P2P) that the play threads report to about every
// 3 seconds.
//
// Threads: the receive thread counts (UpdatePackStats, AddFrameStats), the ring's
// play thread reads (IsStatsPeriodDue); every access holds m_lock. The callback
// table is written by the export's caller and read by play threads under its lock.
#pragma once

#include <cstdint>

#include "util/spin_lock.h"

using u32 = std::uint32_t;

typedef void (*CallBackKbps)(double current, double maximum, double average, double lossPercent, void* cookie);

inline constexpr u32 kStatsPeriodMs = 3000;

struct CPackStats {
    u32 m_startTime = 0;   // ms; 0 until the first byte is counted
    u32 m_periodStart = 0; // ms
    u32 m_totalBytes = 0;
    u32 m_periodBytes = 0;
    u32 m_periodPackets = 0;
    double m_curKbps = 0;
    double m_maxKbps = 0;
    u32 m_totalPackets = 0; // 0: no RTP pack counted yet
    // Sequences extended across the wrap (RtpSeqExtend), so that a period that
    // spans 65535 -> 0 counts its loss right.
    std::int64_t m_firstSeq = 0;
    std::int64_t m_highSeq = 0;
    double m_periodLoss = 0;
    volatile QoSpinWord m_lock = 0;
};

// One due period's figures, as the play thread reports them.
struct PackStatsReport {
    double current;
    double maximum;
    double average;
    double lossPercent;
};

// Everything cleared, as when a ring is attached.
void ResetPackStats(CPackStats* stats);
// One RTP pack of `length` bytes with sequence seq (0..65535) arrived at `now`.
void UpdatePackStats(CPackStats* stats, int seq, int length, u32 now);
// One whole frame went into the ring (length-framed channels).
void AddFrameStats(CPackStats* stats, int length, u32 now);
// True once more than 3 s have passed since the period began; the period is then
// closed and its figures written to out.
bool IsStatsPeriodDue(CPackStats* stats, u32 now, PackStatsReport* out);
// kbit/s since the first byte was counted; 0 within the first second.
double GetAverageKbps(CPackStats* stats, u32 now);

// The callbacks of one side, per play id 0..255.
class CKbpsTable {
public:
    static constexpr int kIds = 256;

    // Ids above 255 are ignored.
    void Set(unsigned playId, CallBackKbps fn, void* cookie);
    // Calls the play id's callback when both its function and its cookie are set.
    void Forward(int playId, const PackStatsReport& report);

private:
    CallBackKbps m_fn[kIds] = {};
    void* m_cookie[kIds] = {};
    volatile QoSpinWord m_lock = 0;
};

// The play threads' statistics function: cookie is the side's CKbpsTable.
void KbpsForward(int playId, double current, double maximum, double average, double lossPercent, void* cookie);
