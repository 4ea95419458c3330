// The camera tests' log lines, into a log file named for the test program.
#pragma once

#include <gtest/gtest.h>

#include "tests/lab/log_lines.h"

namespace camtest {

class LogLines : public lab::LogLines {
public:
    explicit LogLines(const char* program) : lab::LogLines(::testing::TempDir() + program, false) {}
};

} // namespace camtest
