// The RTP side of a ring's statistics (the per-pack count that feeds FrameStats)
// and the table of statistics callbacks of one side (LAN or P2P), to which the
// play threads report about every 3 seconds.
//
// Threads: the receive thread counts packs under the block's lock. The callback
// table is written by the export's caller and read by play threads under its lock.
#pragma once

#include "platform/win/win_types.h"
#include "ruviru/ruviru.h" // CallBackKbps
#include "ruviru/frames/frame_stats.h"
#include "util/spin_lock.h"


// One RTP pack of `length` bytes with sequence seq (0..65535) arrived at `now`.
// The first pack after an attach opens the count (and the average's start time);
// later ones move the highest sequence forward. Sequences are kept extended
// across the wrap (RtpSeqExtend), so a period spanning 65535 -> 0 counts its
// loss right.
void UpdatePackStats(FrameStats* stats, int seq, int length, DWORD now);

// The callbacks of one side, per play id 0..255.
class CKbpsTable {
public:
    static constexpr int kIds = 256;

    // Ids above 255 are ignored.
    void Set(unsigned playId, CallBackKbps fn, void* cookie);
    // Calls the play id's callback when both its function and its cookie are set.
    void Forward(int playId, double current, double maximum, double average, double lossPercent);

private:
    CallBackKbps m_fn[kIds] = {};
    void* m_cookie[kIds] = {};
    volatile QoSpinWord m_lock = 0;
};

// The play threads' statistics function: cookie is the side's CKbpsTable.
void KbpsForward(int playId, double current, double maximum, double average, double lossPercent, void* cookie);
