/*
 * Writes an autostart entry under a temporary XDG_CONFIG_HOME, has desktop-file-validate judge it,
 * then decodes its Exec line and compares the result with the program path that went in.
 * RunCommand supplies the validator's output and status, and UnquoteExec reverses the quoting. The
 * validator must be installed, because a zero status and empty output are both expected.
 */
#include "platform/win/autostart.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// status receives the raw value of pclose, where 0 means a normal exit with code 0, or -1 if popen
// failed.
std::string RunCommand(const std::string& cmd, int* status)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[512];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    *status = p ? pclose(p) : -1;
    return out;
}

// Exec of an entry, unquoted by the desktop-entry rules (a string value's escapes
// first, then the quoting of arguments), as its one argument.
std::string UnquoteExec(const std::string& exec)
{
    // First pass: a backslash before a letter not listed here yields that character, so two
    // backslashes become one.
    std::string value;
    for (size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] == '\\' && i + 1 < exec.size()) {
            char c = exec[++i];
            value += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        } else {
            value += exec[i];
        }
    }
    // Second pass: quotes are dropped, a backslash escapes only inside them, and %% becomes one
    // percent sign. For example "a\$b%%" in quotes gives a$b%.
    std::string arg;
    bool quoted = false;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted && c == '\\' && i + 1 < value.size()) {
            arg += value[++i];
        } else if (c == '%' && i + 1 < value.size() && value[i + 1] == '%') {
            arg += '%';
            ++i;
        } else {
            arg += c;
        }
    }
    return arg;
}

TEST(AutoStart, EntryIsValidAndNamesTheProgram)
{
    char tmpl[] = "/tmp/autostart_test.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    EXPECT_EQ(AutoStartEntryPath("Zelvaro"), dir + "/config/autostart/Zelvaro.desktop");
    EXPECT_TRUE(RemoveAutoStartEntry("Zelvaro")); // not there: removed already

    // The second path has a space, a quote, $, a backtick, % and a backslash, so both passes of
    // UnquoteExec have work to do.
    for (std::string program : {dir + "/bin/zelvaro", dir + "/my programs/zel\"va$ro`%\\x"}) {
        ASSERT_TRUE(SetAutoStartEntry("Zelvaro", program));
        int status = 0;
        std::string out = RunCommand("desktop-file-validate '" + AutoStartEntryPath("Zelvaro") + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out, "");
        std::ifstream in(AutoStartEntryPath("Zelvaro"));
        std::string line, exec;
        while (std::getline(in, line))
            if (line.rfind("Exec=", 0) == 0)
                exec = line.substr(5);
        EXPECT_EQ(UnquoteExec(exec), program);
    }
    EXPECT_TRUE(RemoveAutoStartEntry("Zelvaro"));
    EXPECT_FALSE(fs::exists(AutoStartEntryPath("Zelvaro")));

    // A regular file where the autostart folder should be.
    fs::remove_all(dir + "/config/autostart");
    // The folder had to be removed first, since an ofstream cannot open a directory.
    std::ofstream(dir + "/config/autostart") << "x";
    EXPECT_FALSE(SetAutoStartEntry("Zelvaro", "/bin/true"));
    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir);
}

} // namespace
