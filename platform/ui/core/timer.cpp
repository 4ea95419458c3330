/*
 * Keeps all window timers in one locked list and turns those that have run out into WM_TIMER
 * calls. SetTimer adds or restarts an entry and wakes the loop, NextTimerDue tells how long a wait
 * may last, and DeliverDueTimers marks due entries pending and then calls their receivers.
 * Receivers run with the lock released, so they may set and kill timers themselves.
 */
#include "platform/ui/core/timer.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/ui/core/clock.h"
#include "platform/ui/core/core_internal.h"
#include "platform/ui/core/messages.h"
#include "platform/ui/core/window_table.h"

namespace ui {

namespace {

struct Timer {
    std::uint32_t window;
    UINT_PTR id;
    DWORD elapse;
    DWORD due;
    bool pending;  // due, not yet delivered
    TIMERPROC proc;
};

struct Timers {
    std::mutex lock;
    std::vector<Timer> list;  // in the order they were set
};

Timers& TheTimers()
{
    // Created on first use and not deleted, so timer calls made during static destruction still
    // find a live list.
    static Timers* timers = new Timers;
    return *timers;
}

// The signed difference survives the tick counter's wrap: with due 5 and now 0xFFFFFFFB it is -10,
// not reached; at now 10 it is 5, reached. The two must lie less than 2^31 ms apart.
bool Reached(DWORD now, DWORD due) { return static_cast<std::int32_t>(now - due) >= 0; }

}  // namespace

bool NextTimerDue(DWORD* ms)
{
    Timers& t = TheTimers();
    const DWORD now = GetClockTickCount();
    std::lock_guard<std::mutex> guard(t.lock);
    bool any = false;
    DWORD best = 0;
    for (const Timer& x : t.list) {
        // The test comes first because x.due - now would wrap to a huge wait for a time already
        // past.
        DWORD left = (x.pending || Reached(now, x.due)) ? 0 : x.due - now;
        if (!any || left < best)
            best = left;
        any = true;
    }
    if (any && ms)
        *ms = best;
    return any;
}

namespace detail {

void KillTimersFor(std::uint32_t window)
{
    Timers& t = TheTimers();
    std::lock_guard<std::mutex> guard(t.lock);
    // A delivery pass already under way looks each timer up again, so ticks it had collected for
    // this window are skipped.
    std::erase_if(t.list, [&](const Timer& x) { return x.window == window; });
}

int DeliverDueTimers()
{
    Timers& t = TheTimers();
    const DWORD now = GetClockTickCount();
    // Holds keys, not pointers or iterators: a handler that calls SetTimer or KillTimer can move
    // the list's elements.
    std::vector<std::pair<std::uint32_t, UINT_PTR>> due;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        for (Timer& x : t.list) {
            if (Reached(now, x.due)) {
                x.pending = true;
                // Counted from now, so missed periods are not made up: with due 100, elapse 50 and
                // now 230 there is one tick and the next is due at 280.
                x.due = now + x.elapse;
            }
            if (x.pending)
                due.emplace_back(x.window, x.id);
        }
    }
    int delivered = 0;
    for (const auto& entry : due) {
        // Plain copies: a lambda may not capture a structured binding in every compiler we build with.
        const auto window = entry.first;
        const auto id = entry.second;
        TIMERPROC proc = nullptr;
        {
            // A handler before this one may have killed or restarted it.
            std::lock_guard<std::mutex> guard(t.lock);
            auto it = std::find_if(t.list.begin(), t.list.end(),
                                   [&](const Timer& x) { return x.window == window && x.id == id; });
            // Pending may also be off because a handler ran a nested pass that delivered this
            // tick.
            if (it == t.list.end() || !it->pending)
                continue;
            it->pending = false;
            proc = it->proc;
        }
        HWND h = HandleFromId(window);
        if (proc != nullptr) {
            proc(h, WM_TIMER, id, now);
        } else if (CCmdTarget* target = TargetFromHandle(h)) {
            target->WindowProc(WM_TIMER, id, 0);
        }
        ++delivered;
    }
    return delivered;
}

}  // namespace detail

}  // namespace ui

UINT_PTR SetTimer(HWND handle, UINT_PTR id, UINT elapseMs, TIMERPROC proc)
{
    if (handle == nullptr || !IsWindow(handle))
        return 0;
    // The floor also rules out an elapse of 0, which would be due again at once and leave the loop
    // no time to wait.
    if (elapseMs < 10)
        elapseMs = 10;
    const DWORD now = ui::GetClockTickCount();
    ui::Timers& t = ui::TheTimers();
    {
        std::lock_guard<std::mutex> guard(t.lock);
        const std::uint32_t window = ui::HandleId(handle);
        auto it = std::find_if(t.list.begin(), t.list.end(),
                               [&](const ui::Timer& x) { return x.window == window && x.id == id; });
        // A restart keeps the entry's place in the list, and with it the delivery order, but
        // replaces the callback.
        if (it != t.list.end()) {
            it->elapse = elapseMs;
            it->due = now + elapseMs;
            it->pending = false;
            it->proc = proc;
        } else {
            t.list.push_back(ui::Timer{window, id, elapseMs, now + elapseMs, false, proc});
        }
    }
    ui::detail::WakeLoop();  // the back end re-arms its wait for the next due timer
    return id;
}

BOOL KillTimer(HWND handle, UINT_PTR id)
{
    ui::Timers& t = ui::TheTimers();
    std::lock_guard<std::mutex> guard(t.lock);
    const std::uint32_t window = ui::HandleId(handle);
    return std::erase_if(t.list, [&](const ui::Timer& x) { return x.window == window && x.id == id; }) ? TRUE
                                                                                                        : FALSE;
}
