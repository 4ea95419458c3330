// The layer's clock: the tick count its timers run on and the local date and time
// windows show. The system clock by default; tests install a CTestClock and move
// it by hand, so timers fire exactly when the test says.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/ui/core/ui_types.h"

namespace ui {

class IClock {
public:
    virtual ~IClock() = default;
    virtual DWORD TickCount() = 0;
    virtual void LocalTime(SYSTEMTIME* out) = 0;
};

// Null restores the system clock. The clock must outlive its use.
void SetClock(IClock* clock);
DWORD GetClockTickCount();
void GetClockLocalTime(SYSTEMTIME* out);

class CTestClock : public IClock {
public:
    // Starts at tick 1000 and at the given local time (2020-01-01 00:00:00 by default).
    CTestClock();
    DWORD TickCount() override;
    void LocalTime(SYSTEMTIME* out) override;
    // Moves tick and local time on together, then wakes the pump so due timers run.
    void Advance(DWORD ms);
    void SetLocalTime(const SYSTEMTIME& t);

private:
    std::mutex m_lock;
    DWORD m_tick = 1000;
    std::int64_t m_localMs = 0;  // milliseconds since 1970-01-01 in local time
};

}  // namespace ui
