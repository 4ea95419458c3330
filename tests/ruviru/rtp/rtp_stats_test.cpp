// Bit rate, loss and average of a ring's statistics as RTP packs feed them, and
// the callback table.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ruviru/rtp/rtp_stats.h"

namespace {

struct Report {
    double current = 0, maximum = 0, loss = 0;
};

// A true answer also closes the period and starts the next one at `now`, so the calls within a
// test depend on each other's clocks.
bool Due(FrameStats& s, DWORD now, Report* r)
{
    return s.IsStatsPeriodDue(now, &r->current, &r->maximum, &r->loss);
}

TEST(RtpStats, FirstReportComesAtTheFirstPass)
{
    FrameStats s;
    s.Clear();
    Report r;
    // The period starts at 0, so any clock past 3 s makes the first pass due.
    EXPECT_TRUE(Due(s, 3001, &r));
    // More than 3000 ms must pass: 6001 - 3001 is exactly 3000 and not yet due, while 6002 gives
    // 3001.
    EXPECT_FALSE(Due(s, 6001, &r));
    EXPECT_TRUE(Due(s, 6002, &r));
}

TEST(RtpStats, TcpRingReportsNoLossAndAnAverageFromItsFirstFrame)
{
    FrameStats s;
    s.Clear();
    // AddBytes takes a size and a clock but no sequence number; the clock 2000 becomes the start
    // of the average.
    s.AddBytes(30000, 2000);
    Report r;
    ASSERT_TRUE(Due(s, 5000, &r));
    EXPECT_DOUBLE_EQ(r.loss, 0.0) << "no sequence numbers, nothing lost";
    s.AddBytes(30000, 6000);
    ASSERT_TRUE(Due(s, 8001, &r));
    EXPECT_DOUBLE_EQ(r.loss, 0.0);
    // 30000 >> 7 is 234 kbit (bytes * 8 / 1024, cut), and the 3001 ms since the last report count
    // as 3 whole seconds, so 78.
    EXPECT_DOUBLE_EQ(r.current, static_cast<double>(30000 >> 7) / 3);
    // The average keeps the bytes of both periods: 60000 >> 7 is 468, and 8001 - 2000 ms make 6
    // whole seconds, again 78.
    EXPECT_DOUBLE_EQ(s.GetAverageKbps(8001), static_cast<double>(60000 >> 7) / 6) << "six seconds since the first frame";
}

TEST(RtpStats, DuplicatedPacksAreNoLoss)
{
    FrameStats s;
    s.Clear();
    // The ten numbers 10 to 19 arrive as twenty packs; an unbounded 1 - 20 / 10 would report a
    // loss of -1.
    for (int seq = 10; seq < 20; ++seq) {
        UpdatePackStats(&s, seq, 100, 1000);
        UpdatePackStats(&s, seq, 100, 1000); // every pack twice
    }
    Report r;
    ASSERT_TRUE(Due(s, 5000, &r));
    EXPECT_DOUBLE_EQ(r.loss, 0.0);
}

struct PeriodCase {
    const char* name;
    int first;
    int count;
    std::vector<int> missing; // offsets from first
    // A fraction, not a percentage.
    double loss;
};

TEST(RtpStats, LossAndRateOfAPeriod)
{
    const PeriodCase cases[] = {
        {"no loss", 100, 200, {}, 0.0},
        {"5 of 100", 100, 100, {3, 10, 20, 50, 70}, 0.05},
        {"across the wrap", 65500, 100, {10, 36, 37, 90}, 0.04},
        {"from 0", 0, 50, {49}, 0.0}, // the highest is 48: the lost tail is not seen yet
    };
    for (const auto& c : cases) {
        FrameStats s;
        s.Clear();
        Report r;
        ASSERT_TRUE(Due(s, 10000, &r)); // the first pass opens a real period
        int bytes = 0;
        for (int i = 0; i < c.count; ++i) {
            if (std::find(c.missing.begin(), c.missing.end(), i) != c.missing.end())
                continue;
            // The mask wraps the 16-bit number: from 65500, offset 35 is 65535 and offset 36 is 0,
            // so that row loses 0 and 1 right after the wrap.
            UpdatePackStats(&s, (c.first + i) & 0xFFFF, 1000, 10000 + static_cast<DWORD>(i));
            bytes += 1000;
        }
        ASSERT_TRUE(Due(s, 14500, &r)) << c.name;
        EXPECT_NEAR(r.loss, c.loss, 1e-9) << c.name;
        // 4500 ms count as 4 whole seconds. With 5 of 100 missing, 95000 >> 7 is 742 and the rate
        // 185.5.
        EXPECT_DOUBLE_EQ(r.current, static_cast<double>(bytes >> 7) / 4) << c.name;
        // The period closed at 10000 held no bytes, so this one sets the maximum.
        EXPECT_DOUBLE_EQ(r.maximum, r.current) << c.name;
    }
}

TEST(RtpStats, LatePacksDoNotMoveTheHighest)
{
    FrameStats s;
    s.Clear();
    Report r;
    Due(s, 10000, &r);
    // 12 comes after 13: it fills its gap without pulling the highest back, so five packs cover 10
    // to 14.
    for (int seq : {10, 11, 13, 12, 14})
        UpdatePackStats(&s, seq, 100, 10000);
    ASSERT_TRUE(Due(s, 13500, &r));
    EXPECT_EQ(s.m_firstSeq, 15);
    EXPECT_NEAR(r.loss, 0.0, 1e-9);
}

TEST(RtpStats, NextPeriodStartsAfterTheHighest)
{
    FrameStats s;
    s.Clear();
    Report r;
    Due(s, 10000, &r);
    for (int seq = 65530; seq < 65536; ++seq)
        UpdatePackStats(&s, seq, 500, 10000);
    ASSERT_TRUE(Due(s, 13500, &r));
    EXPECT_DOUBLE_EQ(r.loss, 0.0);
    // 0..9 with 4 missing: the next period starts at 0 (65535 + 1).
    for (int seq = 0; seq < 10; ++seq)
        if (seq != 4)
            UpdatePackStats(&s, seq, 200, 14000);
    ASSERT_TRUE(Due(s, 17000, &r));
    EXPECT_NEAR(r.loss, 0.1, 1e-9);
    // 1800 bytes give 14 / 3, below the 23 / 3 from the 3000 bytes of the period before; the
    // maximum outlives its period.
    EXPECT_LT(r.current, r.maximum);
}

TEST(RtpStats, ManyWrapsKeepCountingLoss)
{
    FrameStats s;
    s.Clear();
    Report r;
    Due(s, 10000, &r);
    DWORD now = 10000;
    int seq = 0;
    // A long stream: loss stays right however often the sequence wraps.
    for (int period = 0; period < 3; ++period) {
        for (int i = 0; i < 70000 * 4; ++i) {
            // One number in twenty is skipped but still used up below, which makes the 5 % gap.
            // The 280000 numbers of a period go round the 16-bit range more than four times.
            if (i % 20 != 7) {
                UpdatePackStats(&s, seq, 10, now);
            }
            seq = (seq + 1) & 0xFFFF;
        }
        now += 3001;
        ASSERT_TRUE(Due(s, now, &r));
        if (period > 0) {
            EXPECT_NEAR(r.loss, 0.05, 1e-3) << period;
        }
    }
}

TEST(RtpStats, AverageRunsFromTheFirstPack)
{
    FrameStats s;
    s.Clear();
    EXPECT_EQ(s.GetAverageKbps(50000), 0.0);
    UpdatePackStats(&s, 1, 128 * 100, 50000);
    // 999 ms hold no whole second, so the answer is 0 and not a division by zero.
    EXPECT_EQ(s.GetAverageKbps(50999), 0.0) << "within the first second";
    UpdatePackStats(&s, 2, 128 * 100, 51000);
    // Two packs of 100 kbit over 2 whole seconds.
    EXPECT_DOUBLE_EQ(s.GetAverageKbps(52000), 100.0);
}

struct Calls {
    int n = 0;
    double current = 0, loss = 0;
};

void Record(double current, double, double, double loss, void* cookie)
{
    auto* c = static_cast<Calls*>(cookie);
    ++c->n;
    c->current = current;
    c->loss = loss;
}

TEST(RtpStats, ForwarderNeedsFunctionAndCookieAndIgnoresLargeIds)
{
    CKbpsTable table;
    Calls calls;
    table.Set(3, Record, &calls);
    table.Set(4, Record, nullptr);
    // Cut to 8 bits, 256 would land in slot 0 and be called below, and n would end at 2.
    table.Set(256, Record, &calls);
    KbpsForward(3, 12.5, 20, 10, 5.0, &table);
    KbpsForward(4, 1, 1, 1, 1, &table);
    KbpsForward(256, 1, 1, 1, 1, &table);
    KbpsForward(255, 1, 1, 1, 1, &table);
    KbpsForward(-1, 1, 1, 1, 1, &table);
    EXPECT_EQ(calls.n, 1);
    EXPECT_DOUBLE_EQ(calls.current, 12.5);
    EXPECT_DOUBLE_EQ(calls.loss, 5.0);
    // A null function switches the entry off even though the cookie is still given.
    table.Set(3, nullptr, &calls);
    KbpsForward(3, 1, 1, 1, 1, &table);
    EXPECT_EQ(calls.n, 1);
}

} // namespace
