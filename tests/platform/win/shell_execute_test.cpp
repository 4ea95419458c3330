/*
 * Runs ShellExecuteA against two fake xdg-open scripts placed on a PATH of their own. Each script
 * records the number and text of its arguments, so the test can tell which one was started and
 * that the URL reached it whole. PATH is changed for the whole process and put back at the end.
 */
#include "platform/win/shell_execute.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The returned handle is really a number: above 32 means success, 32 or less an error.
std::intptr_t Code(HINSTANCE h)
{
    return reinterpret_cast<std::intptr_t>(h);
}

TEST(ShellExecute, OpenStartsTheFirstOpenerOnPathWithOneArgument)
{
    char tmpl[] = "/tmp/shell_execute_test.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    for (const char* sub : {"/first", "/second"}) {
        fs::create_directories(dir + sub);
        std::string script = dir + sub + "/xdg-open";
        // Records its arguments one per line, then renames the record into place.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "out=\"" << dir << sub << ".args\"\n"
                                 "printf '%s\\n' \"$#\" \"$@\" > \"$out.tmp\" && /bin/mv \"$out.tmp\" \"$out\"\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // PATH now holds just the two script folders, which is why the scripts name /bin/sh and
    // /bin/mv in full.
    setenv("PATH", (dir + "/first:" + dir + "/second").c_str(), 1);
    // A shell would split this at the space and semicolons and expand $HOME. The record must show
    // one argument with the text unchanged.
    const char* url = "http://127.0.0.1/a b;touch " "/tmp/shell_execute_pwned;echo $HOME";
    EXPECT_GT(Code(ShellExecuteA(nullptr, "open", url, nullptr, nullptr, 1)), 32);
    // The call may return before the script has run, so the record is polled for. As it is renamed
    // into place, it is complete once it exists.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(dir + "/first.args") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(dir + "/first.args");
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), std::string("1\n") + url + "\n");
    EXPECT_FALSE(fs::exists(dir + "/second.args"));
    EXPECT_FALSE(fs::exists("/tmp/shell_execute_pwned"));

    // Three failures: a verb other than "open", an empty target, and no opener on PATH.
    EXPECT_LE(Code(ShellExecuteA(nullptr, "print", url, nullptr, nullptr, 1)), 32);
    EXPECT_LE(Code(ShellExecuteA(nullptr, "open", "", nullptr, nullptr, 1)), 32);
    setenv("PATH", (dir + "/nothing").c_str(), 1);
    EXPECT_LE(Code(ShellExecuteA(nullptr, "open", url, nullptr, nullptr, 1)), 32);
    setenv("PATH", oldPath.c_str(), 1);
    fs::remove_all(dir);
}

} // namespace
