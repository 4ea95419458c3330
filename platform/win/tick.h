// Millisecond tick counter and sleep.
#pragma once

#include "platform/win/win_types.h"

// Milliseconds since an arbitrary start, on a monotonic clock; wraps after 49.7 days
// like the original, so callers compare ticks by unsigned difference.
DWORD GetTickCount();
std::uint64_t GetTickCount64();
void Sleep(DWORD ms);
