/*
 * Sends debug text to one process-wide sink with its cookie, or to standard error while none is
 * set.
 */
#include "platform/win/debug_output.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex g_sinkMutex;
DebugOutputHandler g_sink = nullptr;
void* g_cookie = nullptr;
}

void OutputDebugStringA(const char* text)
{
    if (!text)
        return;
    // The sink runs under this lock, so it must not call these functions itself.
    std::lock_guard<std::mutex> hold(g_sinkMutex);
    if (g_sink) {
        g_sink(text, g_cookie);
        return;
    }
    std::fputs(text, stderr);
    std::fflush(stderr);
}

DebugOutputHandler SetDebugOutputHandler(DebugOutputHandler sink, void* cookie)
{
    std::lock_guard<std::mutex> hold(g_sinkMutex);
    DebugOutputHandler old = g_sink;
    g_sink = sink;
    g_cookie = cookie;
    return old;
}
