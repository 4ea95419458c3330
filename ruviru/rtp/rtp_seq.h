// Sequence-number and timestamp arithmetic of RTP, the only place that knows
// about their wrap (65535 is followed by 0; timestamps wrap at 2^32).
#pragma once

#include <cstdint>

// The sequence that follows seq (65535 -> 0).
inline int RtpSeqNext(int seq)
{
    return (seq + 1) & 0xFFFF;
}

// How far `later` is ahead of `earlier`, counted forward across the wrap: 0..65535.
inline int RtpSeqAhead(int earlier, int later)
{
    return (later - earlier) & 0xFFFF;
}

// Packs up to this far ahead of a new pack count as "after" it when sorting.
inline constexpr int kRtpReorderWindow = 3840;

// True when seq belongs before `other` in the queue: other is ahead of it by
// 1..kRtpReorderWindow-1 (so 65535 comes before 0, and 0 is not before 65535).
inline bool RtpSeqBefore(int seq, int other)
{
    const int ahead = RtpSeqAhead(seq, other);
    return ahead > 0 && ahead < kRtpReorderWindow;
}

// Extends a 16-bit sequence into a running count that keeps growing across the
// wrap, for loss accounting. A sequence ahead of the highest by 1..4094 moves it
// forward; one that is numerically below it by more than 4095 is taken as the
// wrap (or a restart) and moves it forward too; anything else (late, repeated,
// a jump ahead) leaves it.
inline std::int64_t RtpSeqExtend(std::int64_t highest, int seq)
{
    const int low = static_cast<int>(highest & 0xFFFF);
    const int d = seq - low;
    if (d > 0 && d < 4095)
        return highest + d;
    if (d < -4095)
        return highest + d + 65536;
    return highest;
}

// Outcome of comparing a key frame's timestamp with the last one released.
enum class RtpTimeOrder { Newer, Wrapped, Older };

// Newer when ts >= current; Wrapped when it is smaller but current is in the last
// sixteenth of the range (the clock has just wrapped); else Older.
inline RtpTimeOrder RtpTimestampOrder(std::uint32_t ts, std::uint32_t current)
{
    if (ts >= current)
        return RtpTimeOrder::Newer;
    if (current >= 0xF0000000u)
        return RtpTimeOrder::Wrapped;
    return RtpTimeOrder::Older;
}
