// What the tests that make a network namespace of their own share: running a
// program without a shell, and entering a namespace with multicast on lo.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <string>
#include <vector>

namespace lab {

// Runs a program with an argument vector (no shell), its stdout (and with
// errorsToo its stderr) into out when given; its exit code, -1 when it could not
// run or did not exit.
int RunProgram(const std::vector<std::string>& args, const std::string& out = "", bool errorsToo = false);

// Starts a program with an argument vector (no shell), its stdout into log and
// its stderr into log + ".err", and leaves it running; its pid, 0 when it could
// not start (a test failure then). A started pid is added to `children` when
// given (never 0: kill(0) would signal the whole group).
pid_t StartProgram(const std::vector<std::string>& args, const std::string& log,
                   std::vector<pid_t>* children = nullptr);

// Moves this process into a new network namespace, gone when the process ends,
// with lo up and the multicast range routed on it. Needs root.
::testing::AssertionResult EnterMulticastNamespace();

}  // namespace lab
