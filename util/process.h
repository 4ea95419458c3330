// Thread start, waits, processor count and folder creation.
#pragma once

#include "platform/win/win_types.h"

using QoThreadProc = unsigned (*)(void* argument);

// Starts a thread running at once; its handle (owned by the caller, closed with
// CloseHandle), or 0 on failure.
HANDLE QoBeginProcess(QoThreadProc procedure, void* argument);

// Returns when *flag is 0 or ms milliseconds have passed since the call,
// testing every 100 ms. Time is measured on a monotonic clock.
void QoSleepWhile(const volatile unsigned char* flag, int ms);

int QoCpuCount();

// Creates every missing folder of path up to its last separator ('/' or '\').
bool QoMakeSureDir(const char* path);
