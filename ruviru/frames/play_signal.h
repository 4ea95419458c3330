// CPlaySignal: how a play thread sleeps until there is work. Wake is called by
// the threads that make work (a frame put, a ring attached or detached, an RTP
// frame published); the play thread alone calls WaitFor.
//
// Wake is a store and a load while the play thread is awake; only a sleeping
// thread costs a system call (one futex wake: no mutex, so the woken thread
// never blocks again on a lock its waker still holds). m_pending and m_sleeping
// are both sequentially consistent, so a wake that comes while the thread
// decides to sleep is seen by one side or the other, never lost; the futex wait
// itself sleeps only while m_pending is still 0.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "ruviru/frames/frame_list.h"

class CPlaySignal final : public CPlayWaker {
public:
    static constexpr int kForever = -1;

    void Wake() override
    {
        if (m_pending.exchange(1))
            return; // already pending: the thread looks again before it sleeps
        if (m_sleeping.load())
            Futex(FUTEX_WAKE_PRIVATE, 1, nullptr);
    }

    // Play thread: returns at once when a wake is pending (and takes it), else
    // sleeps up to ms milliseconds (kForever: until woken). spins > 0 first looks
    // that many times (a CPU pause apart, about a microsecond in all for 32) for a
    // wake before sleeping: a ring fed as fast as it plays has its next frame that
    // close, and a wake that finds the thread awake costs neither side a system
    // call.
    void WaitFor(int ms, int spins = 0)
    {
        if (m_pending.exchange(0))
            return;
        if (ms == 0)
            return;
        for (int i = 0; i < spins; ++i) {
            if (m_pending.load(std::memory_order_relaxed)) {
                m_pending.exchange(0);
                return;
            }
            __builtin_ia32_pause();
        }
        using Clock = std::chrono::steady_clock;
        const auto until = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
        m_sleeping.store(true);
        while (m_pending.load() == 0) {
            if (ms < 0) {
                Futex(FUTEX_WAIT_PRIVATE, 0, nullptr);
                continue;
            }
            const auto left = until - Clock::now();
            if (left <= Clock::duration::zero())
                break;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
            Futex(FUTEX_WAIT_PRIVATE, 0, &ts); // returns on a wake, a timeout, a signal or a changed word
        }
        m_sleeping.store(false);
        // An exchange, not a store: it reads the last wake, so the work of a wake
        // folded into this one is seen by the pass that follows.
        m_pending.exchange(0);
    }

private:
    long Futex(int op, int value, const timespec* timeout)
    {
        static_assert(sizeof(std::atomic<int>) == sizeof(int), "the futex word is a plain int");
        return syscall(SYS_futex, reinterpret_cast<int*>(&m_pending), op, value, timeout, nullptr, 0);
    }

    std::atomic<int> m_pending{0};
    std::atomic<bool> m_sleeping{false};
};
