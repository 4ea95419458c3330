// The process's unhandled-exception filter over the fatal signals, and the dump
// writer it calls. The filter runs inside a signal handler on an alternate stack:
// everything it may call from here is async-signal-safe.
#pragma once

#include <csignal>
#include <cstddef>

#include "platform/win/win_types.h"

// What the system tells a filter about the fault.
struct EXCEPTION_RECORD {
    DWORD ExceptionCode;     // the signal number
    void* ExceptionAddress;  // the faulting instruction
    void* FaultAddress;      // the address the fault was about (si_addr)
};
struct EXCEPTION_POINTERS {
    EXCEPTION_RECORD* ExceptionRecord;
    void* ContextRecord;     // the ucontext_t of the handler
    siginfo_t* SignalInfo;
};
using LPTOP_LEVEL_EXCEPTION_FILTER = long (*)(EXCEPTION_POINTERS* info);

inline constexpr long EXCEPTION_EXECUTE_HANDLER = 1;
inline constexpr long EXCEPTION_CONTINUE_SEARCH = 0;

// Installs filter for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS and SIGTRAP
// (a null filter restores the default actions) and returns the previous one.
// Whatever the filter answers, the signal is then raised again with its default
// action, so the process ends by it. Takes the UTC offset for GetDumpLocalTime now.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);

struct DumpTime {
    WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};
// Local time from the clock and the UTC offset taken when the filter was installed
// (the offset of the current moment before that); async-signal-safe.
void GetDumpLocalTime(DumpTime* out);
// The same broken down from seconds and milliseconds since 1970 and an offset.
void LocalTimeFrom(long long unixSeconds, int milliseconds, long utcOffsetSeconds, DumpTime* out);

// snprintf for %s, %d, %u, %x and %0Nd only; async-signal-safe. Returns the length
// written (the text is cut to size-1 and always terminated).
size_t SignalSafeFormat(char* out, size_t size, const char* format, ...);
// Writes text to standard error; async-signal-safe.
void SignalSafeError(const char* text);

using MINIDUMP_TYPE = int;
inline constexpr MINIDUMP_TYPE MiniDumpNormal = 0;

// Creates (replacing) a dump file, owner-readable only; -1 on failure.
int CreateDumpFile(const char* path);
// Writes the dump: the signal, the fault and instruction addresses, the thread,
// a backtrace and the memory map. FALSE when fd is not a writable file.
BOOL MiniDumpWriteDump(int fd, DWORD threadId, const EXCEPTION_POINTERS* info, MINIDUMP_TYPE type);
DWORD GetCurrentThreadId();
