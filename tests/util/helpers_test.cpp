/*
 * Exercises the small helpers for strings, XML text, locks, timed waits, processor count and
 * directories. The string and XML tests are mostly tables of inputs with the expected return value
 * and buffer; the buffers start with a marker, so an untouched one can be told from an emptied
 * one. The lock and wait tests use threads or measured time, and their limits leave some slack for
 * scheduling.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/tick.h"
#include "util/critical_section.h"
#include "util/process.h"
#include "util/spin_lock.h"
#include "util/str_helpers.h"
#include "util/xml_tag.h"

namespace {

struct CopyCase {
    const char* source;
    // The size the function is told, which may be zero or negative; the real buffer has 16 bytes
    // in every row.
    int size;
    int result;
    const char* buffer; // what the buffer holds afterwards
};

TEST(StrCopy, Table)
{
    // A size of 8 holds seven characters and the terminator. The result counts what was stored, so
    // a cut copy returns 7 just like an exact fit and the caller cannot tell them apart by it.
    const CopyCase cases[] = {
        {"abc", 8, 3, "abc"},       // fits
        {"abcdefg", 8, 7, "abcdefg"}, // exact fit
        {"abcdefgh", 8, 7, "abcdefg"}, // cut to size - 1
        {"", 8, 0, ""},
        {nullptr, 8, -1, ""},       // null source empties the buffer
        {"abc", 1, 0, ""},
        {"abc", 0, -1, "zzz"},      // size 0: nothing may be written
        {"abc", -5, -1, "zzz"},
    };
    for (const CopyCase& c : cases) {
        char buf[16] = "zzz";
        EXPECT_EQ(QoStrCopy(buf, c.size, c.source), c.result) << c.size << " " << (c.source ? c.source : "null");
        EXPECT_STREQ(buf, c.buffer);
    }
    EXPECT_EQ(QoStrCopy(nullptr, 8, "abc"), -1);
}

TEST(StrFormat, Table)
{
    char buf[8] = "zzz";
    EXPECT_EQ(QoStrFormat(buf, 8, "%d-%s", 12, "ab"), 5);
    EXPECT_STREQ(buf, "12-ab");
    EXPECT_EQ(QoStrFormat(buf, 8, "%s", "1234567"), 7);
    EXPECT_STREQ(buf, "1234567");
    // The result is the stored length, 7, where snprintf would return the wanted length, 9.
    EXPECT_EQ(QoStrFormat(buf, 8, "%s", "123456789"), 7);
    EXPECT_STREQ(buf, "1234567");
    EXPECT_EQ(QoStrFormat(buf, 0, "x"), -1);
    EXPECT_EQ(QoStrFormat(nullptr, 8, "x"), -1);
}

TEST(StrAppend, Table)
{
    char buf[8] = "ab";
    EXPECT_EQ(QoStrAppend(buf, 8, "cd"), buf);
    EXPECT_STREQ(buf, "abcd");
    // The size is that of the whole buffer, not of the free part: with abcd in place, 8 - 4 - 1 =
    // 3 characters fit.
    QoStrAppend(buf, 8, "efghij"); // only three fit
    EXPECT_STREQ(buf, "abcdefg");
    QoStrAppend(buf, 8, "x");
    EXPECT_STREQ(buf, "abcdefg");
    QoStrAppend(buf, 8, nullptr);
    QoStrAppend(buf, 0, "x");
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(QoStrAppend(nullptr, 8, "x"), nullptr);
}

TEST(OkFail, Texts)
{
    // Padded to four characters, so both texts have the same width.
    EXPECT_STREQ(QoOkFail(true), " OK ");
    EXPECT_STREQ(QoOkFail(false), "FAIL");
}

struct XmlCase {
    const char* name;
    const char* xml;
    const char* tag;
    int size;
    bool found;
    const char* text;
};

TEST(GetXmlText, Table)
{
    // A miss empties the buffer, except with size 0, where nothing may be written. Size 5 stores
    // four characters, and a cut text still counts as found. An empty element is found but a
    // self-closing one is not, and a tag must match as a whole name, so AB is not A.
    const XmlCase cases[] = {
        {"plain", "<M><A>x1</A></M>", "A", 32, true, "x1"},
        {"attribute", "<A Version=\"1.0.0\">body</A>", "A", 32, true, "body"},
        {"not AB", "<AB>no</AB>", "A", 32, false, ""},
        {"AB before A", "<AB>no</AB><A>yes</A>", "A", 32, true, "yes"},
        {"cut", "<A>0123456789</A>", "A", 5, true, "0123"},
        {"exact fit", "<A>0123</A>", "A", 5, true, "0123"},
        {"empty element", "<A></A>", "A", 32, true, ""},
        {"self-closing", "<A/>", "A", 32, false, ""},
        {"no closing tag", "<A>dangling", "A", 32, false, ""},
        {"white space kept", "<A> x </A>", "A", 32, true, " x "},
        {"entities kept", "<A>a&amp;b</A>", "A", 32, true, "a&amp;b"},
        {"first wins", "<A>1</A><A>2</A>", "A", 32, true, "1"},
        {"null xml", nullptr, "A", 32, false, ""},
        {"null tag", "<A>1</A>", nullptr, 32, false, ""},
        {"size 0", "<A>1</A>", "A", 0, false, "zz"},
    };
    for (const XmlCase& c : cases) {
        char out[32] = "zz";
        EXPECT_EQ(QoGetXmlText(c.xml, c.tag, out, c.size), c.found) << c.name;
        EXPECT_STREQ(out, c.text) << c.name;
    }
}

TEST(GetXmlInt, Table)
{
    // Starts at 7 to show that a miss writes 0 rather than leaving the old value.
    int v = 7;
    EXPECT_FALSE(QoGetXmlInt("<B>3</B>", "A", &v));
    EXPECT_EQ(v, 0);
    v = 7;
    // The result tells only whether the tag was found: abc gives true with the value 0.
    EXPECT_TRUE(QoGetXmlInt("<A>abc</A>", "A", &v));
    EXPECT_EQ(v, 0);
    // Leading space is skipped and reading stops at the x.
    EXPECT_TRUE(QoGetXmlInt("<A> -42x</A>", "A", &v));
    EXPECT_EQ(v, -42);
    // A number too large for an int is held at the largest one instead of wrapping.
    EXPECT_TRUE(QoGetXmlInt("<A>99999999999999999999</A>", "A", &v));
    EXPECT_EQ(v, 2147483647);
}

TEST(SpinLock, ExcludesAndReturnsPreviousValue)
{
    volatile QoSpinWord word = 0;
    // A result of 0 means the word was free before this call.
    EXPECT_EQ(QoSpinLock(&word), 0);
    EXPECT_EQ(word, 1);
    QoSpinUnlock(&word);
    EXPECT_EQ(word, 0);

    // Deliberately not atomic: without mutual exclusion some increments would be lost and the sum
    // would usually fall short of 8 * 2000 = 16000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // The hold ends with each pass of the loop, so the threads compete for the lock
                // 16000 times.
                QoSpinHold hold(&word);
                ++counter;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 16000);
}

TEST(CriticalSection, IsReentrant)
{
    QoCriticalSection cs;
    cs.Lock();
    // The same thread already holds the lock, so success here shows re-entry. Each of the two
    // acquisitions needs its own Unlock.
    EXPECT_TRUE(cs.TryLock());
    cs.Unlock();
    cs.Unlock();
}

TEST(SleepWhile, EndsAtOnceWhenTheFlagIsDown)
{
    volatile unsigned char flag = 0;
    std::uint64_t start = GetTickCount64();
    QoSleepWhile(&flag, 5000);
    EXPECT_LT(GetTickCount64() - start, 50u);
}

TEST(SleepWhile, HeldFlagEndsNearTheTimeout)
{
    volatile unsigned char flag = 1;
    std::uint64_t start = GetTickCount64();
    QoSleepWhile(&flag, 350);
    std::uint64_t elapsed = GetTickCount64() - start;
    EXPECT_GE(elapsed, 350u);
    // Allows 100 ms beyond the timeout for the last sleep and for scheduling.
    EXPECT_LE(elapsed, 450u);
}

TEST(SleepWhile, FlagDroppedByAnotherThread)
{
    volatile unsigned char flag = 1;
    std::thread dropper([&] {
        Sleep(50);
        // Volatile alone orders nothing between threads; the atomic store makes the change
        // well-behaved on this side.
        __atomic_store_n(&flag, 0, __ATOMIC_RELEASE);
    });
    std::uint64_t start = GetTickCount64();
    QoSleepWhile(&flag, 10000);
    // The flag falls after about 50 ms, so the limit separates noticing it from sleeping out the
    // full 10 s.
    EXPECT_LT(GetTickCount64() - start, 1000u);
    // The checks above are EXPECT, not ASSERT, so this join is reached even after a failure;
    // destroying a joinable thread would end the process.
    dropper.join();
}

// The processors online, as the C library counts them another way.
TEST(CpuCount, MatchesTheProcessorsOnline)
{
    const unsigned online = std::thread::hardware_concurrency();
    // The standard lets hardware_concurrency return 0 when the count is unknown, and comparing
    // against that would mean nothing.
    ASSERT_GT(online, 0u) << "the C library cannot count the processors";
    EXPECT_EQ(QoCpuCount(), static_cast<int>(online));
}

TEST(MakeSureDir, CreatesEveryFolderUpToTheLastSeparator)
{
    // An array and not a pointer to a literal, because mkdtemp overwrites the X characters in
    // place.
    char base[] = "/tmp/qodirXXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    std::string b = base;
    EXPECT_TRUE(QoMakeSureDir((b + "/one/two/stem").c_str()));
    struct stat st{};
    EXPECT_EQ(stat((b + "/one/two").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_NE(stat((b + "/one/two/stem").c_str(), &st), 0) << "the last component is a file stem";
    // Backslashes of stored Windows paths are separators too; existing folders are fine.
    EXPECT_TRUE(QoMakeSureDir((b + "\\one\\three\\x").c_str()));
    EXPECT_EQ(stat((b + "/one/three").c_str(), &st), 0);
    EXPECT_FALSE(QoMakeSureDir(nullptr));
    // A file in the way fails.
    FILE* f = std::fopen((b + "/file").c_str(), "w");
    std::fclose(f);
    // A regular file stands where a folder is needed, so nothing can be created below it.
    EXPECT_FALSE(QoMakeSureDir((b + "/file/sub/x").c_str()));
    std::system(("rm -rf " + b).c_str());
}

} // namespace
