/*
 * Checks the Windows-style events, waits and threads: what a wait returns, and which objects it
 * resets. Tests that involve a second thread use an event or a short sleep to order the steps, and
 * long timeouts merely bound a failure. Handles are closed by the tests, which also check that
 * closing a thread's handle does not stop the thread.
 */
#include "platform/win/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/win/tick.h"

namespace {

struct EventCase {
    const char* name;
    BOOL manual;
    DWORD secondWait; // result of a second zero wait after the event was set once
};

// Runs the same steps for both kinds of event; only the result of the second wait differs.
class EventReset : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventReset, SetWaitAndReset)
{
    const EventCase& c = GetParam();
    HANDLE e = CreateEvent(nullptr, c.manual, FALSE, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    // A manual event stays set until ResetEvent, while an automatic one was reset by the wait
    // before.
    EXPECT_EQ(WaitForSingleObject(e, 0), c.secondWait);
    EXPECT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(e));
}

INSTANTIATE_TEST_SUITE_P(Kinds, EventReset,
                         ::testing::Values(EventCase{"manual", TRUE, WAIT_OBJECT_0},
                                           EventCase{"auto", FALSE, WAIT_TIMEOUT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Event, InitialStateAndTimeout)
{
    HANDLE e = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    ResetEvent(e);
    DWORD start = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(e, 120), WAIT_TIMEOUT);
    DWORD elapsed = GetTickCount() - start;
    // A wait of 120 ms may measure slightly less by the tick count, hence 115. The unsigned
    // difference stays right even if the count wraps.
    EXPECT_GE(elapsed, 115u);
    CloseHandle(e);
}

TEST(Event, SetFromAnotherThreadWakesWaiter)
{
    HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    // The order of set and wait does not matter: an event set early stays set until a wait takes
    // it.
    std::thread setter([&] {
        Sleep(30);
        SetEvent(e);
    });
    EXPECT_EQ(WaitForSingleObject(e, 10000), WAIT_OBJECT_0);
    setter.join();
    CloseHandle(e);
}

TEST(Event, AutoResetReleasesOneWaiterPerSet)
{
    HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> woken{0};
    std::thread a([&] { if (WaitForSingleObject(e, 2000) == WAIT_OBJECT_0) ++woken; });
    std::thread b([&] { if (WaitForSingleObject(e, 2000) == WAIT_OBJECT_0) ++woken; });
    // Gives both threads time to start waiting. The later pause of 100 ms gives a wrongly woken
    // second thread time to show up in the count.
    Sleep(50);
    SetEvent(e);
    Sleep(100);
    EXPECT_EQ(woken.load(), 1);
    SetEvent(e);
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);
    CloseHandle(e);
}

TEST(Wait, AnyReturnsLowestSignalledIndex)
{
    HANDLE h[3] = {CreateEvent(nullptr, TRUE, FALSE, nullptr), CreateEvent(nullptr, FALSE, TRUE, nullptr),
                   CreateEvent(nullptr, TRUE, TRUE, nullptr)};
    // Index 0 is not set, 1 is automatic and set, 2 is manual and set: the lowest set index, 1,
    // wins and is reset.
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 1);
    // The auto-reset event was consumed; the manual one at index 2 stays set.
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 2);
    for (HANDLE x : h)
        CloseHandle(x);
}

TEST(Wait, AllNeedsEveryObjectAndConsumesOnlyThen)
{
    HANDLE h[2] = {CreateEvent(nullptr, FALSE, TRUE, nullptr), CreateEvent(nullptr, FALSE, FALSE, nullptr)};
    EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 20), WAIT_TIMEOUT);
    // A wait-all that timed out must not have taken the first event.
    EXPECT_EQ(WaitForSingleObject(h[0], 0), WAIT_OBJECT_0);
    // The check above consumed the first event, so it is set again. The wait then succeeds once
    // the thread sets the second, and resets both.
    SetEvent(h[0]);
    std::thread setter([&] {
        Sleep(30);
        SetEvent(h[1]);
    });
    EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 2000), WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(WaitForSingleObject(h[0], 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(h[1], 0), WAIT_TIMEOUT);
    for (HANDLE x : h)
        CloseHandle(x);
}

TEST(Wait, BadHandlesFail)
{
    HANDLE e = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(e);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(e));
    EXPECT_FALSE(CloseHandle(e));
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    // A count of zero is an error, not a wait that succeeds at once.
    EXPECT_EQ(WaitForMultipleObjects(0, nullptr, FALSE, 0), WAIT_FAILED);
    // Handles are never reused.
    HANDLE again = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    EXPECT_NE(again, e);
    CloseHandle(again);
}

unsigned SleepThenReturn(void* arg)
{
    Sleep(*static_cast<DWORD*>(arg));
    return 42;
}

unsigned WaitForGoThenReturn(void* arg)
{
    // 42 is returned only if the event ended the wait, so the exit code also proves that the
    // thread was released by it.
    return WaitForSingleObject(static_cast<HANDLE>(arg), 10000) == WAIT_OBJECT_0 ? 42 : 0;
}

TEST(Thread, TimedJoinAndExitCode)
{
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE t = BeginThread(WaitForGoThenReturn, go);
    ASSERT_NE(t, nullptr);
    DWORD code = 0;
    // The thread is held by the event, so it is certainly still running here, whatever the timing.
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 10), WAIT_TIMEOUT);
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    // A thread handle stays signalled.
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(t));
    CloseHandle(go);
}

TEST(Thread, WaitAnyOverThreadAndEvent)
{
    // The thread reads this through a pointer, so it must outlive the thread's use of it; the wait
    // below returns after the thread has ended.
    DWORD ms = 30;
    HANDLE h[2] = {CreateEvent(nullptr, TRUE, FALSE, nullptr), BeginThread(SleepThenReturn, &ms)};
    EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, 5000), WAIT_OBJECT_0 + 1);
    for (HANDLE x : h)
        CloseHandle(x);
}

TEST(Thread, ClosingARunningThreadLetsItFinish)
{
    // Static, so the lambda can use it without a capture and it still exists if the thread
    // finishes after the test.
    static std::atomic<bool> done{false};
    HANDLE t = BeginThread(
        [](void*) -> unsigned {
            Sleep(50);
            done = true;
            return 0;
        },
        nullptr);
    EXPECT_TRUE(CloseHandle(t));
    // Without a handle there is nothing to wait on, so the flag is polled for about 2 seconds.
    for (int i = 0; i < 200 && !done; ++i)
        Sleep(10);
    EXPECT_TRUE(done.load());
}

} // namespace
