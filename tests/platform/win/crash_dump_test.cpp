/*
 * Checks the date and text formatting used for dump names, then the whole crash path in forked
 * children. Each child stores its folder in g_dumpFolder, installs TestFilter and faults; the
 * filter writes the dump while the process is dying. The parent waits for the child, then checks
 * the signal that ended it, the dump's name and the dump's text.
 */
#include "platform/win/crash_dump.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A fixed array filled before the fault, so the filter can read it without touching the heap,
// which may be unusable after a crash.
char g_dumpFolder[512];

// Runs in the crashed process, so it works with stack buffers and SignalSafeFormat. The 600 bytes
// of name are enough: at most 511 from the folder, 31 for the file name and the terminator.
long TestFilter(EXCEPTION_POINTERS* info)
{
    DumpTime t;
    GetDumpLocalTime(&t);
    char name[600];
    SignalSafeFormat(name, sizeof name, "%sErr_%04d-%02d-%02d %02d-%02d-%02d-%03d.dmp", g_dumpFolder,
                     t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    int fd = CreateDumpFile(name);
    MiniDumpWriteDump(fd, GetCurrentThreadId(), info, MiniDumpNormal);
    if (fd >= 0)
        close(fd);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

// Exported (the test program exports its symbols) so that the dump's backtrace names it.
extern "C" __attribute__((noinline, visibility("default"))) void CrashDumpTestFaultingFunction(int how)
{
    // Being volatile, the address is unknown to the optimizer, so the store below is really made.
    // Address 16 lies in the unmapped first page, and the dump must report it as 0x10.
    static volatile std::uintptr_t bad = 16;
    if (how == 0)
        *reinterpret_cast<volatile int*>(bad) = 1;
    else
        raise(SIGABRT);
    _exit(3); // not reached: keeps the calls above from being tail calls
}

namespace {

TEST(CrashDump, LocalTimeAndNameFormat)
{
    DumpTime t;
    LocalTimeFrom(1375365909, 7, 0, &t); // 2013-08-01 14:05:09 UTC
    char name[128];
    SignalSafeFormat(name, sizeof name, "Err_%04d-%02d-%02d %02d-%02d-%02d-%03d.dmp", t.wYear, t.wMonth,
                     t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    EXPECT_STREQ(name, "Err_2013-08-01 14-05-09-007.dmp");
    // The third argument is the offset from UTC in seconds: 14:05 less 15 hours is 23:05 on 31
    // July.
    LocalTimeFrom(1375365909, 0, -3600 * 15, &t); // across the day back
    EXPECT_EQ(t.wDay, 31);
    EXPECT_EQ(t.wMonth, 7);
    EXPECT_EQ(t.wHour, 23);
    // 2000 is divisible by 400, so it is a leap year although it is a century.
    LocalTimeFrom(951782400, 0, 0, &t); // 2000-02-29
    EXPECT_EQ(t.wYear, 2000);
    EXPECT_EQ(t.wMonth, 2);
    EXPECT_EQ(t.wDay, 29);

    char small[6];
    // Six bytes hold five characters and the terminator, so "abc--12345" is cut just after the
    // minus sign. The result is the length stored, 5, not the full length that snprintf would
    // return.
    EXPECT_EQ(SignalSafeFormat(small, sizeof small, "%s-%d", "abc", -12345), 5u);
    EXPECT_STREQ(small, "abc--");
    SignalSafeFormat(name, sizeof name, "%d %u %x %05d %%", -7, 7u, 255u, 42);
    EXPECT_STREQ(name, "-7 7 ff 00042 %");
}

// The filter writes the dump of a real fault in the child, which then dies by it.
TEST(CrashDump, FaultingChildLeavesADumpAndDiesByTheSignal)
{
    char tmpl[] = "/tmp/crash_dump_test.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    struct Case {
        int how;
        int signal;
        const char* name;
    } cases[] = {{0, SIGSEGV, "SIGSEGV"}, {1, SIGABRT, "SIGABRT"}};
    for (const Case& c : cases) {
        std::string folder = dir + "/" + c.name + "/";
        fs::create_directories(folder);
        time_t before = time(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Set in the child, after the fork, so the parent's copy stays empty and each case has
            // its own folder.
            snprintf(g_dumpFolder, sizeof g_dumpFolder, "%s", folder.c_str());
            SetUnhandledExceptionFilter(TestFilter);
            CrashDumpTestFaultingFunction(c.how);
            // A normal exit here would fail the parent's WIFSIGNALED check, and _exit keeps the
            // child from running the rest of the test program.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        time_t after = time(nullptr);
        ASSERT_TRUE(WIFSIGNALED(status)) << c.name;
        EXPECT_EQ(WTERMSIG(status), c.signal);

        std::vector<fs::path> dumps{fs::directory_iterator(folder), fs::directory_iterator()};
        ASSERT_EQ(dumps.size(), 1u) << c.name;
        // Its name is the local time of the crash.
        std::string name = dumps[0].filename();
        // The exact second of the crash is unknown, so each second from before the fork to after
        // the wait is tried. The prefix stops short of the milliseconds.
        bool inRange = false;
        for (time_t s = before; s <= after; ++s) {
            struct tm lt{};
            localtime_r(&s, &lt);
            char prefix[64];
            strftime(prefix, sizeof prefix, "Err_%Y-%m-%d %H-%M-%S-", &lt);
            inRange = inRange || name.rfind(prefix, 0) == 0;
        }
        EXPECT_TRUE(inRange) << name;
        std::ifstream in(dumps[0]);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string dump = ss.str();
        EXPECT_NE(dump.find(std::string("signal ") + std::to_string(c.signal) + " " + c.name), std::string::npos);
        EXPECT_NE(dump.find("CrashDumpTestFaultingFunction"), std::string::npos) << dump.substr(0, 2000);
        EXPECT_NE(dump.find("memory map"), std::string::npos);
        EXPECT_NE(dump.find("[stack]"), std::string::npos);
        // Only the bad store has a fault address; the abort is raised by a call.
        if (c.signal == SIGSEGV) {
            EXPECT_NE(dump.find("fault address 0x10\n"), std::string::npos);
        }
    }
    fs::remove_all(dir);
}

} // namespace
