/*
 * Checks timers and clock reads against a test clock that moves when a test calls Advance, so no
 * test waits in real time. SetUp installs the fixture's own clock and TearDown takes it out before
 * the fixture is destroyed. Due timers become WM_TIMER messages while ProcessPending runs, and
 * Ticks counts them in the window's record.
 */
#include <gtest/gtest.h>

#include "tests/platform/ui/core/test_window.h"

namespace {

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::SetGuiThread();
        ui::BeginMessageLoop();
        ui::SetClock(&m_clock);
    }
    void TearDown() override { ui::SetClock(nullptr); }
    int Ticks(const CTestWindow& w, UINT_PTR id)
    {
        int n = 0;
        for (const ReceivedMessage& m : w.m_received)
            n += m.message == WM_TIMER && m.wParam == id;
        return n;
    }
    ui::CTestClock m_clock;
};

TEST_F(TimerTest, TicksFollowTheTestClock)
{
    CTestWindow w;
    ASSERT_EQ(SetTimer(w.m_hWnd, 7, 100, nullptr), 7u);
    // One millisecond short of the period; the next Advance(1) makes it due.
    m_clock.Advance(99);
    ui::ProcessPending();
    EXPECT_EQ(Ticks(w, 7), 0);
    m_clock.Advance(1);
    ui::ProcessPending();
    EXPECT_EQ(Ticks(w, 7), 1);
    ui::ProcessPending();
    EXPECT_EQ(Ticks(w, 7), 1);  // one tick per period, not one per pump
    m_clock.Advance(100);
    ui::ProcessPending();
    EXPECT_EQ(Ticks(w, 7), 2);
    // A long stall gives one tick, not a burst.
    m_clock.Advance(1000);
    ui::ProcessPending();
    EXPECT_EQ(Ticks(w, 7), 3);
}

TEST_F(TimerTest, SameIdRestartsAndKillDropsAPendingTick)
{
    CTestWindow w;
    SetTimer(w.m_hWnd, 1, 100, nullptr);
    m_clock.Advance(80);
    SetTimer(w.m_hWnd, 1, 100, nullptr);  // restarted: next due 100 ms from now
    m_clock.Advance(80);
    // 160 ms after the first SetTimer but only 80 ms after the second, so a kept first deadline
    // would have ticked here.
    ui::ProcessPending();
    EXPECT_EQ(Ticks(w, 1), 0);
    m_clock.Advance(20);
    // Due now, not yet delivered: the kill drops the tick.
    EXPECT_TRUE(ui::NextTimerDue(nullptr));
    EXPECT_TRUE(KillTimer(w.m_hWnd, 1));
    EXPECT_FALSE(KillTimer(w.m_hWnd, 1));
    ui::ProcessPending();
    EXPECT_EQ(Ticks(w, 1), 0);
    // Without a window the call is refused with 0.
    EXPECT_EQ(SetTimer(nullptr, 3, 10, nullptr), 0u);
}

TEST_F(TimerTest, PostsComeBeforeTicksAndADeadWindowsTimersGo)
{
    auto w = std::make_unique<CTestWindow>();
    SetTimer(w->m_hWnd, 1, 10, nullptr);
    m_clock.Advance(10);
    PostMessage(w->m_hWnd, WM_APP, 0, 0);
    // The timer was due before the post was made, yet the post is delivered first.
    ui::ProcessPending();
    ASSERT_EQ(w->m_received.size(), 2u);
    EXPECT_EQ(w->m_received[0].message, WM_APP);
    EXPECT_EQ(w->m_received[1].message, WM_TIMER);
    DWORD due = 0;
    EXPECT_TRUE(ui::NextTimerDue(&due));
    EXPECT_EQ(due, 10u);
    w.reset();
    EXPECT_FALSE(ui::NextTimerDue(&due));
}

TEST_F(TimerTest, ClockGivesLocalDateAndTime)
{
    SYSTEMTIME t{2024, 2, 0, 29, 23, 59, 59, 500, };
    m_clock.SetLocalTime(t);
    // 23:59:59.500 plus 600 ms crosses midnight, and in the leap year 2024 the day after 29
    // February is 1 March, 00:00:00.100.
    m_clock.Advance(600);
    SYSTEMTIME now{};
    ui::GetClockLocalTime(&now);
    EXPECT_EQ(now.wYear, 2024);
    EXPECT_EQ(now.wMonth, 3);
    EXPECT_EQ(now.wDay, 1);
    EXPECT_EQ(now.wHour, 0);
    EXPECT_EQ(now.wSecond, 0);
    EXPECT_EQ(now.wMilliseconds, 100);
    // Worked out from the date, as the time set above passed 0 for the weekday.
    EXPECT_EQ(now.wDayOfWeek, 5);  // a Friday
    EXPECT_EQ(ui::GetClockTickCount(), 1600u);
}

}  // namespace
