// The log's line hook that copies every log line to the debugger output.
#pragma once

constexpr int kDebugPieceSize = 1023;

// Writes the line in pieces of at most 1023 characters.
void DebugOutputSink(const char* line, void* cookie);
