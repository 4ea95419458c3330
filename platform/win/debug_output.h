// Debugger output. Text goes to standard error unless a sink is set (tests and
// hosts that want the text elsewhere set one).
#pragma once

using DebugOutputHandler = void (*)(const char* text, void* cookie);

void OutputDebugStringA(const char* text);
inline void OutputDebugString(const char* text) { OutputDebugStringA(text); }

// Replaces the sink; a null sink restores standard error. Returns the previous sink.
DebugOutputHandler SetDebugOutputHandler(DebugOutputHandler sink, void* cookie);
