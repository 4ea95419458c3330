// The namespace-lab part of p2p_first_frame_bench (--lab).
#pragma once

#include <string>

// Prints the table: one child process (self --lab-child NAME) per pairing
// (names: comma-separated pairing names, empty: all), runs each. 0 when every
// run played in its pairing's mode.
int RunLabTable(const std::string& self, int runs, const std::string& names);

// One pairing's runs in this process, a line "ms N" on stdout for each good one.
int RunLabChild(const std::string& name, int runs);
