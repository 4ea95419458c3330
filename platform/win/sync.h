// Kernel objects the system waits on: events (manual and auto reset) and threads.
// Handles are never-reused numbers in a locked table, so a wait on a closed or
// bogus handle fails with WAIT_FAILED instead of touching freed memory.
#pragma once

#include "platform/win/win_types.h"

HANDLE CreateEvent(void* attributes, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Returns WAIT_OBJECT_0 + index (wait-any: the lowest signalled index; wait-all:
// WAIT_OBJECT_0 once every object is signalled at the same moment), WAIT_TIMEOUT
// or WAIT_FAILED. A satisfied wait resets the auto-reset events it consumed.
DWORD WaitForSingleObject(HANDLE handle, DWORD ms);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms);

// Drops the handle. A thread whose handle is closed keeps running; it is joined
// here when it has already ended, detached otherwise.
BOOL CloseHandle(HANDLE handle);

// Starts a thread at once (the run time's thread start); 0 on failure. The handle
// is signalled when the procedure has returned.
using ThreadProcedure = unsigned (*)(void* argument);
HANDLE BeginThread(ThreadProcedure procedure, void* argument);
// STILL_ACTIVE while the thread runs, then the procedure's result.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
