/*
 * Exercises the ini file functions against real files in a temporary folder: lookup and number
 * parsing, truncation, edits that must leave other lines alone, listing, and a file in another
 * encoding. The fixture's Put and Body bypass the functions under test, so a test can fix the
 * exact bytes before a call and compare them afterwards. Get reads through the functions and
 * checks the returned length as well.
 */
#include "platform/win/profile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Gives each test its own new folder. file_ is only a path at first; the file does not exist until
// Put or a write creates it.
class Profile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/profile_test.XXXXXX";
        dir_ = mkdtemp(tmpl);
        file_ = dir_ + "/config.ini";
    }
    void TearDown() override { fs::remove_all(dir_); }
    void Put(const std::string& body)
    {
        // Binary mode keeps the \r\n and \n endings exactly as given.
        std::ofstream(file_, std::ios::binary) << body;
    }
    std::string Body() const
    {
        std::ifstream in(file_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string Get(const char* s, const char* k, const char* def = "dflt", DWORD size = 256)
    {
        // The filler bytes are not zero, so a call that wrote no terminator would show as a wrong
        // length or value rather than pass by luck.
        std::string buf(size, '\x7f');
        DWORD n = GetPrivateProfileStringA(s, k, def, buf.data(), size, file_.c_str());
        EXPECT_EQ(n, std::strlen(buf.c_str()));
        return buf.c_str();
    }
    std::string dir_, file_;
};

TEST_F(Profile, ReadsByTheFilesRules)
{
    // Line endings are mixed on purpose, the second section has spaces inside its brackets, and
    // "ip" occurs in both sections, so a lookup must respect the section.
    Put("; comment\r\n"
        "[Server]\r\n"
        "  Ip  =  10.0.0.1  \r\n"
        "PORT=7005\r\n"
        "quoted=\"  padded  \"\r\n"
        "single='x'\r\n"
        "half=\"open\r\n"
        "empty=\r\n"
        "neg=-42abc\r\n"
        "plus=+7\r\n"
        "text=abc\r\n"
        "[ other ]\n"
        "ip=elsewhere\n");
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"SERVER", "IP", "10.0.0.1"},      // names without case, spaces trimmed
        {"server", "port", "7005"},
        {"Server", "quoted", "  padded  "}, // one pair of quotes removed
        {"Server", "single", "x"},
        {"Server", "half", "\"open"},
        {"Server", "empty", ""},           // present but empty: not the default
        {"Server", "missing", "dflt"},
        {"Missing", "ip", "dflt"},
        {"OTHER", "IP", "elsewhere"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Get(c.section, c.key), c.expected) << c.section << "/" << c.key;

    EXPECT_EQ(GetPrivateProfileIntA("Server", "PORT", 1, file_.c_str()), 7005u);
    // The function returns an unsigned value, so a negative number has to be cast back. Parsing
    // stops at the first character that is not a digit: "-42abc" gives -42.
    EXPECT_EQ(static_cast<int>(GetPrivateProfileIntA("Server", "neg", 1, file_.c_str())), -42);
    EXPECT_EQ(GetPrivateProfileIntA("Server", "plus", 1, file_.c_str()), 7u);
    // The default is for a missing key only; a key whose value is empty or has no digits gives 0.
    EXPECT_EQ(GetPrivateProfileIntA("Server", "text", 1, file_.c_str()), 0u);
    EXPECT_EQ(GetPrivateProfileIntA("Server", "empty", 1, file_.c_str()), 0u);
    EXPECT_EQ(GetPrivateProfileIntA("Server", "missing", 9, file_.c_str()), 9u);
}

TEST_F(Profile, MissingFileGivesDefaultsAndIsCreatedByAWrite)
{
    EXPECT_EQ(Get("A", "b", "fallback"), "fallback");
    EXPECT_EQ(GetPrivateProfileIntA("A", "b", 25, file_.c_str()), 25u);
    // The first write creates the file and its section, the second adds to that section, and the
    // third appends a new one. A new file gets \n endings.
    ASSERT_TRUE(WritePrivateProfileStringA("A", "b", "1", file_.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("A", "c", "2", file_.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("D", "e", "3", file_.c_str()));
    EXPECT_EQ(Body(), "[A]\nb=1\nc=2\n[D]\ne=3\n");
    // A write creates the file but not the folders above it.
    EXPECT_FALSE(WritePrivateProfileStringA("A", "b", "1", (dir_ + "/no/such/folder.ini").c_str()));
}

TEST_F(Profile, LongValuesAreCutOnACharacterBoundary)
{
    std::string longValue(300, 'v');
    ASSERT_TRUE(WritePrivateProfileStringA("S", "long", longValue.c_str(), file_.c_str()));
    // A buffer of 256 holds 255 characters and the terminator.
    EXPECT_EQ(Get("S", "long", "", 256), std::string(255, 'v'));
    ASSERT_TRUE(WritePrivateProfileStringA("S", "cjk", "ab错误", file_.c_str())); // 2 + 3 + 3 bytes
    // Size 8 leaves 7 bytes for text: 2 + 3 fit, and the second character would need 8. Size 6
    // leaves exactly 5, size 5 leaves 4 and so drops the first character too, and size 1 has room
    // for the terminator alone.
    EXPECT_EQ(Get("S", "cjk", "", 8), "ab错");                                     // 7 would split
    EXPECT_EQ(Get("S", "cjk", "", 6), "ab错");
    EXPECT_EQ(Get("S", "cjk", "", 5), "ab");
    EXPECT_EQ(Get("S", "cjk", "", 1), "");
}

TEST_F(Profile, AWriteChangesOnlyItsLine)
{
    // Starts with a UTF-8 byte order mark, mixes line endings and ends without a newline; a write
    // has to cope with each of these.
    const std::string before = "\xEF\xBB\xBF; kept\r\n"
                               "[A]\r\n"
                               "Key = old ; not a comment\r\n"
                               "other=1\r\n"
                               "\r\n"
                               "[B]\n"
                               "x=1";
    Put(before);
    // The names match without case and the file's spelling "Key" is kept. The semicolon in the old
    // value starts no comment, so the text after it is replaced too.
    ASSERT_TRUE(WritePrivateProfileStringA("a", "KEY", "new", file_.c_str()));
    // A new key goes after the section's last key, before the blank line that precedes [B].
    ASSERT_TRUE(WritePrivateProfileStringA("A", "added", "2", file_.c_str()));
    // The last line has no ending, so it gets one before the new key is added. Both endings are
    // \r\n, although the [B] line itself ends in \n.
    ASSERT_TRUE(WritePrivateProfileStringA("B", "y", "3", file_.c_str()));
    EXPECT_EQ(Body(), "\xEF\xBB\xBF; kept\r\n"
                      "[A]\r\n"
                      "Key=new\r\n"
                      "other=1\r\n"
                      "added=2\r\n"
                      "\r\n"
                      "[B]\n"
                      "x=1\r\n"
                      "y=3\r\n");
    // A null value removes the key's line; a null key, as in the next call, removes the section
    // with its header. The blank line before [B] belongs to [A] and stays.
    ASSERT_TRUE(WritePrivateProfileStringA("A", "other", nullptr, file_.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("B", nullptr, nullptr, file_.c_str()));
    EXPECT_EQ(Body(), "\xEF\xBB\xBF; kept\r\n[A]\r\nKey=new\r\nadded=2\r\n\r\n");
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(Profile, ListsSectionsAndKeys)
{
    Put("[A]\nk1=1\nk2=2\n[B]\n");
    char buf[64];
    // A null section lists the section names and a null key lists a section's keys, each name with
    // its own terminator and one more at the end. The result leaves out that last one: "A" and "B"
    // give 4, so n + 1 takes in all 5 bytes.
    DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, file_.c_str());
    EXPECT_EQ(std::string(buf, n + 1), std::string("A\0B\0\0", 5));
    n = GetPrivateProfileStringA("a", nullptr, "", buf, sizeof buf, file_.c_str());
    EXPECT_EQ(std::string(buf, n + 1), std::string("k1\0k2\0\0", 7));
}

// A settings file written in GB18030 by the iconv tool is read as such, and a
// write leaves every other line byte for byte.
TEST_F(Profile, Gb18030FileKeepsItsEncoding)
{
    std::string utf8 = dir_ + "/utf8.ini";
    std::ofstream(utf8, std::ios::binary) << "[LANG_TRANSLATE]\r\n"
                                             "1000=设备列表\r\n"
                                             "1001=添加开机启动错误！\r\n"
                                             "; 注释\r\n";
    std::string cmd = "iconv -f UTF-8 -t GB18030 '" + utf8 + "' > '" + file_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string original = Body();
    // Proves that the conversion took place; without it the rest could pass on a UTF-8 file.
    ASSERT_NE(original.find("\xC9\xE8"), std::string::npos); // 设 in GB18030

    // Values go in and come out as UTF-8, whatever the file's encoding.
    EXPECT_EQ(Get("LANG_TRANSLATE", "1000"), "设备列表");
    ASSERT_TRUE(WritePrivateProfileStringA("LANG_TRANSLATE", "1001", "取消开机启动错误！", file_.c_str()));
    EXPECT_EQ(Get("LANG_TRANSLATE", "1001"), "取消开机启动错误！");

    std::string copy = dir_ + "/before.ini";
    std::ofstream(copy, std::ios::binary) << original;
    std::string diff = "diff '" + copy + "' '" + file_ + "' > '" + dir_ + "/diff.txt'";
    // diff exits with 0 for equal files, 1 for different ones and 2 for trouble, so 1 also shows
    // that the comparison itself worked.
    EXPECT_EQ(WEXITSTATUS(std::system(diff.c_str())), 1);
    std::ifstream d(dir_ + "/diff.txt", std::ios::binary);
    std::string line, changed;
    int lines = 0;
    while (std::getline(d, line)) {
        ++lines;
        changed += line + "\n";
    }
    EXPECT_EQ(lines, 4) << changed; // "3c3", "< old", "---", "> new"
    EXPECT_EQ(changed.substr(0, 4), "3c3\n");
}

} // namespace
