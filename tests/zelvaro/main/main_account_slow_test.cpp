// The account mode's refresh periods at their tens of seconds.
#include <chrono>

#include "tests/zelvaro/main/account_lab.h"

using namespace mainlab;

TEST_F(AccountLab, RefreshTenAsksAgainTenToTwelveSecondsLater)
{
    using Clock = std::chrono::steady_clock;
    ASSERT_TRUE(OpenAccount("[QMX_WAN]\nREFRESH=10\n[ALARM_REMIND]\nENABLE=0\n"));
    ASSERT_TRUE(PumpUntil([&] { return Requests(kCmdDevList).size() == 1; }));
    const Clock::time_point first = Clock::now();
    ASSERT_TRUE(PumpUntil([&] { return Requests(kCmdDevList).size() >= 2; }, 60000));
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first).count();
    // The clock starts when the pump notices the first request, slightly after it arrived, so the
    // measured gap can fall short of ten seconds; 9900 allows 100 ms for that.
    EXPECT_GE(gap, 9900);
    EXPECT_LE(gap, 12000);
}

TEST_F(AccountLab, AlarmPassesEveryTenSeconds)
{
    // The argument is the period in seconds; AlarmPassesStoreEachAlarmOnceAndAskFromTheNewest runs
    // the same check with 1.
    CheckAlarmPasses(10);
}
