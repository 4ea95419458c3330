// Tirvane's diagnostics go to the debugger output (no log file of its own).
#pragma once

void TirvaneLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
