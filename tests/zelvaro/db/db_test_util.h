// Shared pieces of the database tests: a private folder per test, the sqlite3
// tool as an independent reader and lock holder, and the log lines written.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/module_path.h"
#include "util/log.h"

extern char** environ;

namespace dbtest {

inline std::string MakeTempDir()
{
    char pattern[] = "/tmp/camc_db_XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "";
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Waits for a child with a generous bound; a child that hangs is killed and the
// test fails instead of hanging.
inline int WaitChild(pid_t pid, int ms = 30000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "child " << pid << " did not end";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child with a pipe to its standard input and one from its standard output.
class Child {
public:
    explicit Child(const std::vector<std::string>& args)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~Child()
    {
        CloseInput();
        if (m_pid > 0)
            Wait();
        if (m_out >= 0)
            close(m_out);
    }
    bool Started() const { return m_pid > 0; }
    void Send(const std::string& text) { ASSERT_EQ(write(m_in, text.data(), text.size()), ssize_t(text.size())); }
    void CloseInput()
    {
        if (m_in >= 0)
            close(m_in);
        m_in = -1;
    }
    // Everything the child writes until it ends (bounded), then its exit code.
    int Wait(std::string* output = nullptr)
    {
        CloseInput();
        std::string text;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        char buf[4096];
        while (m_out >= 0 && std::chrono::steady_clock::now() < end) {
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, static_cast<size_t>(n));
        }
        if (output)
            *output = text;
        int rc = WaitChild(m_pid);
        m_pid = -1;
        return rc;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
};

// Runs sql with the sqlite3 tool: fields split by '|', one row a line.
inline std::string Sqlite(const std::string& path, const std::string& sql)
{
    Child c({"sqlite3", "-batch", "-bail", path, sql});
    EXPECT_TRUE(c.Started());
    std::string out;
    EXPECT_EQ(c.Wait(&out), 0) << "sqlite3 " << sql;
    return out;
}

// Every log line of the test program, from the first test on.
class LogLines {
public:
    static LogLines& Get()
    {
        static LogLines lines;
        return lines;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.clear();
    }
    int Count(const std::string& part)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        int n = 0;
        for (const std::string& l : m_lines)
            n += l.find(part) != std::string::npos;
        return n;
    }
    std::string All()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        std::string all;
        for (const std::string& l : m_lines)
            all += l;
        return all;
    }

private:
    LogLines()
    {
        m_dir = MakeTempDir();
        QoSetLogFile((m_dir + "/db").c_str(), true, true, 0, 0);
        QoGlobalLog().SetLineHook(&Hook, this);
    }
    ~LogLines()
    {
        QoGlobalLog().SetLineHook(nullptr, nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    static void Hook(const char* line, void* self)
    {
        auto* me = static_cast<LogLines*>(self);
        std::lock_guard<std::mutex> hold(me->m_lock);
        me->m_lines.emplace_back(line);
    }
    std::string m_dir;
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// The program folder of this test program moved to a fresh folder, the way
// ZELVARO_HOME moves the viewer's.
class HomeFolder {
public:
    HomeFolder() : m_dir(MakeTempDir())
    {
        char exe[4096] = {};
        GetModuleFileNameA(nullptr, exe, sizeof exe - 1);
        m_var = HomeVariableFor(std::filesystem::path(exe).filename().string());
        Set(m_dir);
    }
    ~HomeFolder()
    {
        unsetenv(m_var.c_str());
        std::filesystem::remove_all(m_dir);
    }
    void Set(const std::string& dir) { setenv(m_var.c_str(), dir.c_str(), 1); }
    const std::string& Dir() const { return m_dir; }
    std::string DbPath() const { return m_dir + "/player_data.db"; }

private:
    std::string m_dir;
    std::string m_var;
};

} // namespace dbtest
