/*
 * Supplies tick counts and local time from a replaceable clock, falling back to the system when
 * none is set. CTestClock is a clock that moves only when told to, with a mutex guarding its two
 * counters.
 */
#include "platform/ui/core/clock.h"

#include <atomic>
#include <ctime>
#include <sys/time.h>

#include "platform/ui/core/core_internal.h"
#include "platform/win/tick.h"

namespace ui {

namespace {

// Not owned: a clock must stay alive while it is set here.
std::atomic<IClock*> g_clock{nullptr};

void FromTm(const std::tm& tm, int ms, SYSTEMTIME* out)
{
    // tm counts years from 1900 and months from 0, so 120 and 0 become 2020 and 1.
    out->wYear = static_cast<WORD>(tm.tm_year + 1900);
    out->wMonth = static_cast<WORD>(tm.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    out->wDay = static_cast<WORD>(tm.tm_mday);
    out->wHour = static_cast<WORD>(tm.tm_hour);
    out->wMinute = static_cast<WORD>(tm.tm_min);
    out->wSecond = static_cast<WORD>(tm.tm_sec);
    out->wMilliseconds = static_cast<WORD>(ms);
}

}  // namespace

void SetClock(IClock* clock)
{
    g_clock = clock;
    detail::WakeLoop();
}

DWORD GetClockTickCount()
{
    // Loaded once, so the test and the call use the same pointer even if SetClock runs in between.
    IClock* c = g_clock.load();
    return c ? c->TickCount() : GetTickCount();
}

void GetClockLocalTime(SYSTEMTIME* out)
{
    if (IClock* c = g_clock.load()) {
        c->LocalTime(out);
        return;
    }
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    localtime_r(&tv.tv_sec, &tm);
    FromTm(tm, static_cast<int>(tv.tv_usec / 1000), out);
}

CTestClock::CTestClock()
{
    m_localMs = 1577836800000LL;  // 2020-01-01 00:00:00
}

DWORD CTestClock::TickCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_tick;
}

void CTestClock::LocalTime(SYSTEMTIME* out)
{
    std::int64_t ms;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ms = m_localMs;
    }
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);  // the value is local time already
    FromTm(tm, static_cast<int>(ms % 1000), out);
}

void CTestClock::Advance(DWORD ms)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_tick += ms;
        m_localMs += ms;
    }
    // Called after the lock is released, so a woken thread can read the new time at once.
    detail::WakeLoop();
}

void CTestClock::SetLocalTime(const SYSTEMTIME& t)
{
    std::tm tm{};
    tm.tm_year = t.wYear - 1900;
    tm.tm_mon = t.wMonth - 1;
    tm.tm_mday = t.wDay;
    tm.tm_hour = t.wHour;
    tm.tm_min = t.wMinute;
    tm.tm_sec = t.wSecond;
    // timegm applies no time zone, matching gmtime_r in LocalTime, so a set time reads back
    // unchanged. wDayOfWeek is ignored and derived from the date; m_tick does not move.
    std::int64_t secs = timegm(&tm);
    std::lock_guard<std::mutex> guard(m_lock);
    m_localMs = secs * 1000 + t.wMilliseconds;
}

}  // namespace ui
