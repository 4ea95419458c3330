/*
 * Hands fatal signals to one process-wide filter and gives that filter what it needs to write a
 * text dump. SetUnhandledExceptionFilter does the risky preparation while the process is still
 * healthy: the UTC offset, the first backtrace call and the alternate stack. When a signal
 * arrives, OnFatalSignal packs it into the exception records, runs the filter and lets the signal
 * end the process. The formatting and writing helpers work on the caller's buffers and plain write
 * calls, because heap and stdio locks may be held by the code that was interrupted.
 */
#include "platform/win/crash_dump.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};

LPTOP_LEVEL_EXCEPTION_FILTER g_filter = nullptr;
// Taken ahead of time because localtime_r may lock or read time zone data, which a signal handler
// must not do.
volatile long g_utcOffset = 0;
volatile bool g_offsetTaken = false;
// Static, so it is there when a stack overflow leaves no room on the normal stack. It carries the
// handler, the filter and what the filter calls; MiniDumpWriteDump alone puts almost 5 KB of
// buffers on it (256 + 64 pointers + 4096).
char g_altStack[64 * 1024];

long CurrentUtcOffset()
{
    time_t now = time(nullptr);
    struct tm local{};
    localtime_r(&now, &local);
    return local.tm_gmtoff;
}

void WriteAll(int fd, const char* p, size_t n)
{
    // write may take only part of the data, so the loop goes on from where it stopped. An
    // interrupted call is repeated; on another error or a zero result the rest is dropped.
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void WriteText(int fd, const char* s)
{
    WriteAll(fd, s, std::strlen(s));
}

const char* SignalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGSYS: return "SIGSYS";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal";
    }
}

// Reads the program counter saved at the moment of the signal. Without a context, or on another
// architecture, the result is null.
void* InstructionOf(void* context)
{
#if defined(__x86_64__)
    if (context)
        return reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    if (context)
        return reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#endif
    return nullptr;
}

void OnFatalSignal(int sig, siginfo_t* si, void* context)
{
    int saved = errno;
    // Both records live in this stack frame, so the filter must not keep the pointers after it
    // returns.
    EXCEPTION_RECORD record{static_cast<DWORD>(sig), InstructionOf(context), si ? si->si_addr : nullptr};
    EXCEPTION_POINTERS pointers{&record, context, si};
    if (g_filter)
        g_filter(&pointers);
    // Ends the process by the same signal: delivered with its default action as
    // soon as this handler returns (a fault re-executes and faults again).
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    errno = saved;
    // The handler is installed without SA_NODEFER, so the signal is blocked here and raise only
    // leaves it pending; the default action must therefore be in place before the return.
    raise(sig);
}

// Collects the digits backwards and copies them out in reverse; do-while makes zero print one
// digit. The sign goes before the padding and does not count towards width, so -5 with width 2
// gives "-05". Each copy keeps one byte free for the terminator.
void AppendNumber(char* out, size_t size, size_t* pos, unsigned long long v, unsigned base,
                  int width, bool negative)
{
    char digits[32];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[v % base];
        v /= base;
    } while (v && n < 32);
    if (negative && *pos + 1 < size)
        out[(*pos)++] = '-';
    for (int i = n; i < width && *pos + 1 < size; ++i)
        out[(*pos)++] = '0';
    while (n > 0 && *pos + 1 < size)
        out[(*pos)++] = digits[--n];
}

} // namespace

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter)
{
    LPTOP_LEVEL_EXCEPTION_FILTER previous = g_filter;
    g_utcOffset = CurrentUtcOffset();
    // Set after the offset, so that a handler that sees the flag also finds the value.
    g_offsetTaken = true;
    // backtrace loads its unwinder on first use; do it here, not in the handler.
    void* frames[4];
    backtrace(frames, 4);

    stack_t ss{};
    ss.ss_sp = g_altStack;
    ss.ss_size = sizeof g_altStack;
    sigaltstack(&ss, nullptr);

    // Set before the handlers are installed, so that the first signal they catch already finds the
    // filter.
    g_filter = filter;
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    if (filter) {
        sa.sa_sigaction = OnFatalSignal;
        // SA_ONSTACK is what moves the handler to the alternate stack; SA_SIGINFO makes the kernel
        // pass the fault address and the context.
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    } else {
        sa.sa_handler = SIG_DFL;
    }
    for (int sig : kSignals)
        sigaction(sig, &sa, nullptr);
    return previous;
}

void LocalTimeFrom(long long unixSeconds, int milliseconds, long utcOffsetSeconds, DumpTime* out)
{
    long long t = unixSeconds + utcOffsetSeconds;
    long long days = t / 86400;
    long long rem = t % 86400;
    // Division truncates towards zero, so times before 1970 need a correction to the previous day.
    // With unixSeconds 0 and an offset of -3600, rem is -3600 and days 0; they become 82800 and
    // -1, which is 23:00 on 1969-12-31.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
    long long z = days + 719468;
    // The year is counted from March here, so that the leap day comes last. For days = 0: z =
    // 719468, era = 4, doe = 135080, yoe = 369, doy = 306, mp = 10, giving d = 1 and m = 1.
    // January and February belong to the next calendar year, hence 1969 + 1 = 1970 below.
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1;
    long long m = mp < 10 ? mp + 3 : mp - 9;
    out->wYear = static_cast<WORD>(y + (m <= 2));
    out->wMonth = static_cast<WORD>(m);
    out->wDay = static_cast<WORD>(d);
    // days % 7 lies between -6 and 6, and adding 11 keeps the sum positive. Day 0 gives 4,
    // counting from Sunday as 0.
    out->wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    out->wHour = static_cast<WORD>(rem / 3600);
    out->wMinute = static_cast<WORD>(rem / 60 % 60);
    out->wSecond = static_cast<WORD>(rem % 60);
    out->wMilliseconds = static_cast<WORD>(milliseconds);
}

void GetDumpLocalTime(DumpTime* out)
{
    struct timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    long offset = g_offsetTaken ? g_utcOffset : CurrentUtcOffset();
    LocalTimeFrom(ts.tv_sec, static_cast<int>(ts.tv_nsec / 1000000), offset, out);
}

size_t SignalSafeFormat(char* out, size_t size, const char* format, ...)
{
    if (!out || size == 0)
        return 0;
    va_list ap;
    va_start(ap, format);
    size_t pos = 0;
    for (const char* p = format; *p && pos + 1 < size; ++p) {
        if (*p != '%') {
            out[pos++] = *p;
            continue;
        }
        ++p;
        int width = 0;
        // The width always pads with zeros, whether or not it is written with a leading 0.
        while (*p >= '0' && *p <= '9')
            width = width * 10 + (*p++ - '0');
        switch (*p) {
        case 's': {
            const char* s = va_arg(ap, const char*);
            for (s = s ? s : "(null)"; *s && pos + 1 < size; ++s)
                out[pos++] = *s;
            break;
        }
        case 'd': {
            // Widened before the negation, because -INT_MIN does not fit in an int.
            long long v = va_arg(ap, int);
            AppendNumber(out, size, &pos, v < 0 ? -v : v, 10, width, v < 0);
            break;
        }
        case 'u':
            AppendNumber(out, size, &pos, va_arg(ap, unsigned), 10, width, false);
            break;
        case 'x':
            AppendNumber(out, size, &pos, va_arg(ap, unsigned), 16, width, false);
            break;
        case 'p':
            AppendNumber(out, size, &pos, reinterpret_cast<unsigned long long>(va_arg(ap, void*)), 16,
                         width, false);
            break;
        case '%':
            out[pos++] = '%';
            break;
        default:
            // Steps back so that the loop reads this character again as plain text: "%q" prints
            // "q" and takes no argument. At a '%' that ends the format, it keeps the loop from
            // running past the terminator.
            --p;
            break;
        }
        if (!*p)
            break;
    }
    va_end(ap);
    out[pos] = 0;
    return pos;
}

void SignalSafeError(const char* text)
{
    WriteText(2, text);
}

int CreateDumpFile(const char* path)
{
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

DWORD GetCurrentThreadId()
{
    return static_cast<DWORD>(syscall(SYS_gettid));
}

BOOL MiniDumpWriteDump(int fd, DWORD threadId, const EXCEPTION_POINTERS* info, MINIDUMP_TYPE)
{
    if (fd < 0)
        return FALSE;
    char line[256];
    // Without a record the signal counts as 0, which SignalName answers with its generic text.
    int sig = info && info->ExceptionRecord ? static_cast<int>(info->ExceptionRecord->ExceptionCode) : 0;
    SignalSafeFormat(line, sizeof line, "signal %d %s\n", sig, SignalName(sig));
    WriteText(fd, line);
    if (info && info->ExceptionRecord) {
        SignalSafeFormat(line, sizeof line, "fault address 0x%p\ninstruction 0x%p\n",
                         info->ExceptionRecord->FaultAddress, info->ExceptionRecord->ExceptionAddress);
        WriteText(fd, line);
    }
    SignalSafeFormat(line, sizeof line, "process %d thread %u\n\nbacktrace\n", static_cast<int>(getpid()),
                     threadId);
    WriteText(fd, line);
    void* frames[64];
    int n = backtrace(frames, 64);
    // Writes straight to fd, whereas backtrace_symbols would allocate memory. The lines above are
    // already written by then, so they survive a fault during the unwinding.
    backtrace_symbols_fd(frames, n, fd);

    WriteText(fd, "\nmemory map\n");
    int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        char buf[4096];
        ssize_t r;
        while ((r = read(maps, buf, sizeof buf)) > 0)
            WriteAll(fd, buf, static_cast<size_t>(r));
        close(maps);
    }
    return TRUE;
}
