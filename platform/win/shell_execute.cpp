/*
 * Hands a file or URL to xdg-open in a child process and turns the outcome into a number carried
 * in a pointer-typed result, while a detached thread collects the child's exit status.
 */
#include "platform/win/shell_execute.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <cerrno>

extern char** environ;

namespace {

HINSTANCE Result(std::intptr_t v)
{
    return reinterpret_cast<HINSTANCE>(v);
}

} // namespace

HINSTANCE ShellExecuteA(HWND, const char* verb, const char* file, const char* parameters,
                        const char* directory, int)
{
    if (!file || !*file)
        return Result(SE_ERR_FNF);
    if ((verb && *verb && std::strcmp(verb, "open") != 0) || (parameters && *parameters))
        return Result(SE_ERR_NOASSOC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (directory && *directory)
        posix_spawn_file_actions_addchdir_np(&actions, directory);
    // posix_spawnp takes non-const argument pointers, so the program name and the file are copied
    // into writable storage that outlives the call.
    char opener[] = "xdg-open";
    std::string arg = file;
    char* argv[] = {opener, arg.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, opener, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return Result(SE_ERR_FNF);
    // xdg-open ends once it has handed the file on; reap it so no zombie stays.
    std::thread([pid] {
        int status = 0;
        // Only a wait interrupted by a signal is retried.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return Result(42);
}
