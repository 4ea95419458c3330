/*
 * Starts programs from argument vectors with posix_spawn, either waiting for the exit code or
 * leaving them running, and moves the process into a fresh network namespace. Both ways of
 * starting build a list of file actions, which the child applies in order before the program runs.
 * EnterMulticastNamespace calls RunProgram after unshare, so the ip commands inherit the new
 * namespace and set up its lo.
 */
#include "tests/lab/netns_lab.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace lab {

namespace {
// A program's arguments as spawn takes them; they point into `args`.
std::vector<char*> Argv(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}
} // namespace

int RunProgram(const std::vector<std::string>& args, const std::string& out, bool errorsToo)
{
    std::vector<char*> argv = Argv(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!out.empty())
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the open: descriptor 2 becomes a copy of 1, so both share one file offset and
    // neither overwrites the other's output.
    if (!out.empty() && errorsToo)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    // A signal can interrupt the wait; trying again makes sure the child is reaped and status is
    // filled.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t StartProgram(const std::vector<std::string>& args, const std::string& log, std::vector<pid_t>* children)
{
    std::vector<char*> argv = Argv(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (log + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // Unlike posix_spawnp in RunProgram, this does not search PATH, so args[0] must be the path of
    // the program.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // posix_spawn returns the error number, so the text comes from rc and not from errno.
        ADD_FAILURE() << "could not start " << args[0] << ": " << std::strerror(rc);
        return 0;
    }
    if (children)
        children->push_back(pid);
    return pid;
}

::testing::AssertionResult EnterMulticastNamespace()
{
    if (geteuid() != 0)
        return ::testing::AssertionFailure() << "the namespace lab needs root";
    if (unshare(CLONE_NEWNET) != 0)
        return ::testing::AssertionFailure() << "unshare: " << std::strerror(errno);
    if (RunProgram({"ip", "link", "set", "lo", "up", "multicast", "on"}) != 0)
        return ::testing::AssertionFailure() << "ip link set lo up multicast on failed";
    if (RunProgram({"ip", "route", "add", "224.0.0.0/4", "dev", "lo"}) != 0)
        return ::testing::AssertionFailure() << "ip route add 224.0.0.0/4 dev lo failed";
    return ::testing::AssertionSuccess();
}

}  // namespace lab
