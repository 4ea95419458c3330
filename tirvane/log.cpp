/*
 * Formats a printf-style message behind a fixed prefix and sends it to the debugger, cutting text
 * beyond its 512-byte buffer.
 */
#include "tirvane/log.h"

#include <cstdarg>
#include <cstdio>

#include "platform/win/debug_output.h"

void TirvaneLog(const char* format, ...)
{
    char line[512];
    int n = std::snprintf(line, sizeof line, "Tirvane: ");
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line + n, sizeof line - n - 1, format, ap);
    va_end(ap);
    OutputDebugStringA(line);
}
