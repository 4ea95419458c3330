/*
 * Copies a log line to the debugger output in consecutive pieces; 2000 characters go out as 1023
 * and then 977.
 */
#include "peldor/debug_sink.h"

#include <cstring>

#include "platform/win/debug_output.h"

void DebugOutputSink(const char* line, void*)
{
    if (!line)
        return;
    size_t left = std::strlen(line);
    // The extra byte holds each piece's terminator.
    char piece[kDebugPieceSize + 1];
    while (left > 0) {
        size_t n = left < kDebugPieceSize ? left : kDebugPieceSize;
        std::memcpy(piece, line, n);
        piece[n] = '\0';
        OutputDebugStringA(piece);
        line += n;
        left -= n;
    }
}
