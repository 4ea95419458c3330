/*
 * Derives millisecond ticks from the monotonic clock and sleeps in milliseconds.
 */
#include "platform/win/tick.h"

#include <cerrno>
#include <ctime>

std::uint64_t GetTickCount64()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

DWORD GetTickCount()
{
    return static_cast<DWORD>(GetTickCount64());
}

void Sleep(DWORD ms)
{
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep leaves the unslept time in ts, so a retry sleeps only the rest.
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}
