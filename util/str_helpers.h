// Bounded text helpers: every result is terminated inside its buffer.
#pragma once

#include <cstdarg>
#include <string>

// -1 when the buffer is null; otherwise the buffer is made empty first and -1 is
// returned for a null source or size <= 0; else copies at most size - 1
// characters and returns the number copied.
int QoStrCopy(char* buffer, int size, const char* source);

// -1 for a null buffer or format or size <= 0; otherwise the length written, or
// size - 1 when the output was cut.
int QoStrFormat(char* buffer, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int QoStrFormatV(char* buffer, int size, const char* format, va_list args);

// The whole formatted text, however long (an empty text for a bad format).
std::string QoFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends as much of text as fits in size - 1 characters in all; returns buffer.
// The buffer must already hold fewer than size characters.
char* QoStrAppend(char* buffer, int size, const char* text);

// " OK " or "FAIL", for log lines.
const char* QoOkFail(bool ok);
