// Bit rate, loss and average of a ring's statistics, and the callback table.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ruviru/rtp_stats.h"

namespace {

TEST(RtpStats, FirstReportComesAtTheFirstPass)
{
    CPackStats s;
    ResetPackStats(&s);
    PackStatsReport r{};
    // The period starts at 0, so any clock past 3 s makes the first pass due.
    EXPECT_TRUE(IsStatsPeriodDue(&s, 3001, &r));
    // 6001 - 3001 is exactly 3000 ms, and a period is due only beyond that.
    EXPECT_FALSE(IsStatsPeriodDue(&s, 6001, &r));
    EXPECT_TRUE(IsStatsPeriodDue(&s, 6002, &r));
}

TEST(RtpStats, TcpRingReportsFullLossOnceThenNone)
{
    CPackStats s;
    ResetPackStats(&s);
    // These bytes come without a sequence number. The first report after the reset then shows 100
    // percent, the next one 0.
    AddFrameStats(&s, 30000, 1000);
    PackStatsReport r{};
    ASSERT_TRUE(IsStatsPeriodDue(&s, 5000, &r));
    EXPECT_DOUBLE_EQ(r.lossPercent, 100.0);
    AddFrameStats(&s, 30000, 6000);
    ASSERT_TRUE(IsStatsPeriodDue(&s, 8001, &r));
    EXPECT_DOUBLE_EQ(r.lossPercent, 0.0);
    // Only the second frame counts here, since the report at 5000 closed the first period: 234
    // kbit over 3 whole seconds is 78.
    EXPECT_DOUBLE_EQ(r.current, static_cast<double>(30000 >> 7) / 3);
}

struct PeriodCase {
    const char* name;
    int first;
    int count;
    std::vector<int> missing; // offsets from first
    // In percent, so 5.0 stands for 5 packs of 100.
    double loss;
};

TEST(RtpStats, LossAndRateOfAPeriod)
{
    const PeriodCase cases[] = {
        {"no loss", 100, 200, {}, 0.0},
        {"5 of 100", 100, 100, {3, 10, 20, 50, 70}, 5.0},
        {"across the wrap", 65500, 100, {10, 36, 37, 90}, 4.0},
        {"from 0", 0, 50, {49}, 0.0}, // the highest is 48: the lost tail is not seen yet
    };
    for (const auto& c : cases) {
        CPackStats s;
        ResetPackStats(&s);
        PackStatsReport r{};
        ASSERT_TRUE(IsStatsPeriodDue(&s, 10000, &r)); // the first pass opens a real period
        int bytes = 0;
        for (int i = 0; i < c.count; ++i) {
            // A skipped offset still uses up its number, which leaves the gap that the loss is
            // counted from.
            if (std::find(c.missing.begin(), c.missing.end(), i) != c.missing.end())
                continue;
            // From 65500 the mask turns offset 36 into 0, so the row across the wrap has gaps on
            // both sides of it: 65510, then 0, 1 and 54.
            UpdatePackStats(&s, (c.first + i) & 0xFFFF, 1000, 10000 + i);
            bytes += 1000;
        }
        ASSERT_TRUE(IsStatsPeriodDue(&s, 14500, &r)) << c.name;
        EXPECT_NEAR(r.lossPercent, c.loss, 1e-9) << c.name;
        // 4500 ms count as 4 whole seconds; 200 packs of 1000 bytes are 200000 >> 7 = 1562, so
        // 390.5.
        EXPECT_DOUBLE_EQ(r.current, static_cast<double>(bytes >> 7) / 4) << c.name;
        EXPECT_DOUBLE_EQ(r.maximum, r.current) << c.name;
    }
}

TEST(RtpStats, NextPeriodStartsAfterTheHighest)
{
    CPackStats s;
    ResetPackStats(&s);
    PackStatsReport r{};
    IsStatsPeriodDue(&s, 10000, &r);
    for (int seq = 65530; seq < 65536; ++seq)
        UpdatePackStats(&s, seq, 500, 10000);
    ASSERT_TRUE(IsStatsPeriodDue(&s, 13500, &r));
    EXPECT_DOUBLE_EQ(r.lossPercent, 0.0);
    // 0..9 with 4 missing: the next period starts at 0 (65535 + 1).
    for (int seq = 0; seq < 10; ++seq)
        if (seq != 4)
            UpdatePackStats(&s, seq, 200, 14000);
    ASSERT_TRUE(IsStatsPeriodDue(&s, 17000, &r));
    // Nine packs came for the ten numbers 0 to 9.
    EXPECT_NEAR(r.lossPercent, 10.0, 1e-9);
    // 14 kbit against 23 kbit, each over 3 whole seconds; the maximum stays with the earlier
    // period.
    EXPECT_LT(r.current, r.maximum);
}

TEST(RtpStats, AverageRunsFromTheFirstByte)
{
    CPackStats s;
    ResetPackStats(&s);
    EXPECT_EQ(GetAverageKbps(&s, 50000), 0.0);
    UpdatePackStats(&s, 1, 128 * 100, 50000);
    // Less than one whole second has passed since the first pack, so there is nothing to divide by
    // yet.
    EXPECT_EQ(GetAverageKbps(&s, 50999), 0.0) << "within the first second";
    UpdatePackStats(&s, 2, 128 * 100, 51000);
    // 25600 bytes are 200 kbit, spread over the 2 seconds since 50000.
    EXPECT_DOUBLE_EQ(GetAverageKbps(&s, 52000), 100.0);
    PackStatsReport r{};
    ASSERT_TRUE(IsStatsPeriodDue(&s, 52000, &r));
    // The report gives the same average as GetAverageKbps at the same clock, although its own
    // period began at 0.
    EXPECT_DOUBLE_EQ(r.average, 100.0);
}

struct Calls {
    int n = 0;
    double current = 0, loss = 0;
};

// Keeps the first and fourth values and drops the two between; the cookie must point to a Calls.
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
    // If the id were cut to 8 bits, this would fill slot 0 and the forward to 256 would count as a
    // second call.
    table.Set(256, Record, &calls);
    KbpsForward(3, 12.5, 20, 10, 5.0, &table);
    KbpsForward(4, 1, 1, 1, 1, &table);
    KbpsForward(256, 1, 1, 1, 1, &table);
    KbpsForward(255, 1, 1, 1, 1, &table);
    KbpsForward(-1, 1, 1, 1, 1, &table);
    // Id 3 alone has both a function and a cookie; 4 lacks the cookie, and 255 and -1 were not
    // set.
    EXPECT_EQ(calls.n, 1);
    EXPECT_DOUBLE_EQ(calls.current, 12.5);
    EXPECT_DOUBLE_EQ(calls.loss, 5.0);
    // With the function gone the cookie alone is not enough, so the count stays at 1.
    table.Set(3, nullptr, &calls);
    KbpsForward(3, 1, 1, 1, 1, &table);
    EXPECT_EQ(calls.n, 1);
}

} // namespace
