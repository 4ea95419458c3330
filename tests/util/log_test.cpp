/*
 * Checks QoLog by writing lines under a faked clock into a temporary folder and comparing the
 * files that result with exact expected text. The fixture fixes the zone to UTC and the time to
 * one second, so dated names and stamps are known beforehand. A test sets the log up, writes, then
 * reads the file back by its full name. A file that does not exist reads as a marker text, which
 * is how the buffered cases show that nothing has gone out yet. The last two tests use the global
 * object and eight threads at once.
 */
#include "util/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// FakeNow takes no argument, so its time lives in a global; SetUp puts it back for each test.
time_t g_now = 0;
time_t FakeNow() { return g_now; }

// 2013-08-22 13:05:09 UTC
constexpr time_t kAug22 = 1377176709;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With the zone fixed, kAug22 gives 13:05:09 on any machine. tzset makes the C library
        // take up the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
        char dir[] = "/tmp/qologXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        g_now = kAug22;
        m_log.SetTimeSource(FakeNow);
    }
    void TearDown() override { std::system(("rm -rf " + m_dir).c_str()); }

    // SetUp makes m_dir alone, so a file read back from here also shows that the log created the
    // "log" folder itself.
    std::string Prefix(const char* stem) const { return m_dir + "/log/" + stem; }

    std::string m_dir;
    QoLog m_log;
};

TEST_F(LogTest, LevelColumnsWithoutStamps)
{
    // The threshold -100 lets level 0 through. Levels 1 to 5 put their letter at the offset of
    // their own number, 0 and 6 leave the column blank, and the text starts at offset 7.
    m_log.SetLogFile(Prefix("Play").c_str(), false, true, -100, 0);
    for (int level = 0; level <= 6; ++level)
        m_log.WriteLine(level, "text");
    EXPECT_EQ(ReadFile(Prefix("Play") + "_130822.txt"),
              "       text\r\n"
              " D     text\r\n"
              "  F    text\r\n"
              "   I   text\r\n"
              "    W  text\r\n"
              "     E text\r\n"
              "       text\r\n");
}

TEST_F(LogTest, DailyAndMonthlyNamesAndStamps)
{
    m_log.SetLogFile(Prefix("RuviruWan").c_str(), true, true, 0, 0);
    m_log.WriteLine(3, "hello");
    EXPECT_EQ(ReadFile(Prefix("RuviruWan") + "_130822.txt"), "   I   13:05:09 hello\r\n");

    // The third argument false gives a monthly file: the name ends at 1308, and the stamp gains
    // the day, 22.
    m_log.SetLogFile(Prefix("Peldor").c_str(), true, false, 0, 0);
    m_log.WriteLine(5, "monthly");
    EXPECT_EQ(ReadFile(Prefix("Peldor") + "_1308.txt"), "     E 22 13:05:09 monthly\r\n");
}

TEST_F(LogTest, EmptyTextWritesAnEmptyLine)
{
    m_log.SetLogFile(Prefix("Play").c_str(), true, true, 0, 0);
    // An empty text comes out as a bare line end, without level column or stamp.
    m_log.WriteLine(3, "");
    m_log.WriteLine(3, "x");
    EXPECT_EQ(ReadFile(Prefix("Play") + "_130822.txt"), "\r\n   I   13:05:09 x\r\n");

    QoLog buffered;
    buffered.SetTimeSource(FakeNow);
    buffered.SetLogFile(Prefix("Buf").c_str(), false, true, 0, 1);
    buffered.WriteLine(3, "");
    buffered.WriteLine(3, "");
    // Two empty lines are 4 bytes in the buffer, so no file exists until Flush writes them ahead
    // of its own text.
    EXPECT_EQ(ReadFile(Prefix("Buf") + "_130822.txt"), "<missing>");
    buffered.Flush("", "", "end");
    EXPECT_EQ(ReadFile(Prefix("Buf") + "_130822.txt"), "\r\n\r\nend\r\n");
}

TEST_F(LogTest, ThresholdAndEnabled)
{
    QoLog fresh;
    EXPECT_FALSE(fresh.IsEnabled(5)) << "off until set up";
    // The threshold itself passes: at 3, level 2 is off and level 3 is on.
    m_log.SetLogFile(Prefix("Play").c_str(), false, true, 3, 0);
    EXPECT_FALSE(m_log.IsEnabled(2));
    EXPECT_TRUE(m_log.IsEnabled(3));
    m_log.SetLogFile(Prefix("Play").c_str(), false, true, 0, 0);
    EXPECT_FALSE(m_log.IsEnabled(-1));
    EXPECT_TRUE(m_log.IsEnabled(0));
}

TEST_F(LogTest, MidnightSwitchesToTheNextDaysFile)
{
    m_log.SetLogFile(Prefix("Play").c_str(), true, true, 0, 0);
    g_now = 1377215999; // 2013-08-22 23:59:59
    m_log.WriteLine(3, "before");
    // Two seconds lead to 00:00:01 on the 23rd, so the file name has to follow the clock at each
    // write, not the set-up.
    g_now += 2;
    m_log.WriteLine(3, "after");
    EXPECT_EQ(ReadFile(Prefix("Play") + "_130822.txt"), "   I   23:59:59 before\r\n");
    EXPECT_EQ(ReadFile(Prefix("Play") + "_130823.txt"), "   I   00:00:01 after\r\n");
}

TEST_F(LogTest, BufferWritesOutWhenTheNextLineDoesNotFit)
{
    const std::string file = Prefix("Buf") + "_130822.txt";
    const std::string text(100, 'x'); // 109 bytes a line with the column and "\r\n"
    const std::string line = "   I   " + text + "\r\n";
    {
        // The inner scope ends the log's life before the last check, which reads what the
        // destructor wrote.
        QoLog log;
        log.SetTimeSource(FakeNow);
        log.SetLogFile(Prefix("Buf").c_str(), false, true, 0, 1);
        for (int i = 0; i < 9; ++i)
            log.WriteLine(3, text.c_str()); // 981 of 1024 bytes
        EXPECT_EQ(ReadFile(file), "<missing>");
        // 981 + 109 = 1090 bytes, more than 1024.
        log.WriteLine(3, text.c_str()); // does not fit: buffer and line go out
        std::string ten;
        for (int i = 0; i < 10; ++i)
            ten += line;
        EXPECT_EQ(ReadFile(file), ten);

        log.WriteLine(3, "kept"); // buffered again
        EXPECT_EQ(ReadFile(file), ten);
        // The clock reaches 13:10:10 on the same day, so the file name stays valid.
        g_now += 301; // an old batch goes out with the next line
        log.WriteLine(3, "late");
        EXPECT_EQ(ReadFile(file), ten + "   I   kept\r\n   I   late\r\n");
        log.WriteLine(3, "at exit");
    }
    EXPECT_NE(ReadFile(file).find("   I   at exit\r\n"), std::string::npos) << "the destructor writes out";
}

TEST_F(LogTest, LineHookGetsEveryLine)
{
    std::vector<std::string> lines;
    m_log.SetLogFile(Prefix("Peldor").c_str(), true, false, 0, 0);
    // A lambda without captures converts to a plain function pointer; the vector travels as the
    // cookie.
    EXPECT_EQ(m_log.SetLineHook([](const char* line, void* cookie) {
        static_cast<std::vector<std::string>*>(cookie)->push_back(line);
    }, &lines), 0);
    m_log.WriteLine(4, "warn");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "    W  22 13:05:09 warn\r\n");
}

TEST_F(LogTest, LongPrefixIsCappedSoTheDateStillFits)
{
    std::string prefix = m_dir + "/" + std::string(300, 'p');
    m_log.SetLogFile(prefix.c_str(), false, true, 0, 0);
    m_log.WriteLine(3, "x");
    // The cut falls on the prefix, before the date is added. Cutting the joined name would lose
    // the date, and different days would share a file.
    std::string capped = prefix.substr(0, QoLog::kMaxPrefix);
    EXPECT_EQ(ReadFile(capped + "_130822.txt"), "   I   x\r\n");
    EXPECT_EQ(std::string(m_log.CurrentFileName()), capped + "_130822.txt");
}

TEST_F(LogTest, UnwritableFolderLosesTheLineQuietly)
{
    // Folders cannot be made under /proc, even by root, so the write fails whoever runs the test.
    m_log.SetLogFile("/proc/no/such/Play", false, true, 0, 0);
    EXPECT_FALSE(m_log.WriteLine(3, "lost"));
}

// The global object, through QoWriteLog.
TEST_F(LogTest, WriteLogFormatsAndCutsAt3071)
{
    QoGlobalLog().SetTimeSource(FakeNow);
    QoSetLogFile(Prefix("Global").c_str(), false, true, 2, 0);
    QoWriteLog(1, "below %d", 1);
    QoWriteLog(3, "n=%d s=%s", 7, "ok");
    // The cut applies to the formatted text; column and line end come on top, 7 + 3071 + 2 = 3080
    // bytes.
    QoWriteLog(3, "%s", std::string(5000, 'y').c_str());
    std::string got = ReadFile(Prefix("Global") + "_130822.txt");
    EXPECT_EQ(got, "   I   n=7 s=ok\r\n   I   " + std::string(3071, 'y') + "\r\n");
}

TEST_F(LogTest, EightThreadsWriteWholeLines)
{
    m_log.SetLogFile(Prefix("Many").c_str(), true, true, 0, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([this, t] {
            char text[64];
            for (int i = 0; i < 10000; ++i) {
                std::snprintf(text, sizeof text, "thread %d line %05d end", t, i);
                m_log.WriteLine(3, text);
            }
        });
    for (auto& t : threads)
        t.join();
    std::istringstream in(ReadFile(Prefix("Many") + "_130822.txt"));
    std::string line;
    int count = 0;
    // The line number expected next from each thread.
    std::vector<int> next(8, 0);
    while (std::getline(in, line)) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "   I   13:05:09 thread %d line %d end\r", &t, &i), 2) << line;
        // sscanf returns 2 once both numbers are read, whatever follows, so the length check is
        // what catches a damaged tail. getline took the "\n" and left the "\r".
        ASSERT_EQ(line.size(), std::string("   I   13:05:09 thread 0 line 00000 end\r").size()) << line;
        ASSERT_TRUE(t >= 0 && t < 8);
        EXPECT_EQ(i, next[t]++) << "each thread's lines keep their order";
        ++count;
    }
    EXPECT_EQ(count, 80000);
}

} // namespace
