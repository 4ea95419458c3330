/*
 * Copies, appends and formats text within fixed buffers, cutting what does not fit and keeping the
 * result terminated; QoFormat instead sizes a string to the whole text. The int functions return
 * the stored length, or -1 for unusable arguments or a failed format.
 */
#include "util/str_helpers.h"

#include <cstdio>
#include <cstring>

int QoStrCopy(char* buffer, int size, const char* source)
{
    if (!buffer)
        return -1;
    if (size <= 0)
        return -1;
    buffer[0] = 0;
    if (!source)
        return -1;
    // With size 5, "abcdefg" is stored as "abcd" and 4 is returned. strnlen reads no more than
    // size - 1 characters of the source.
    size_t n = strnlen(source, static_cast<size_t>(size - 1));
    std::memcpy(buffer, source, n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

int QoStrFormatV(char* buffer, int size, const char* format, va_list args)
{
    if (!buffer || !format || size <= 0)
        return -1;
    int n = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
    if (n < 0) {
        buffer[0] = 0;
        return -1;
    }
    // vsnprintf returns the length it wanted: 20 characters into a buffer of 8 store 7, and 7 is
    // returned.
    return n >= size ? size - 1 : n;
}

int QoStrFormat(char* buffer, int size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = QoStrFormatV(buffer, size, format, args);
    va_end(args);
    return n;
}

std::string QoFormat(const char* format, ...)
{
    if (!format)
        return {};
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (n > 0) {
        // The extra character takes vsnprintf's terminator and is trimmed off afterwards.
        text.resize(static_cast<std::size_t>(n) + 1);
        if (std::vsnprintf(text.data(), text.size(), format, again) == n)
            text.resize(static_cast<std::size_t>(n));
        else
            text.clear();
    }
    va_end(again);
    return text;
}

char* QoStrAppend(char* buffer, int size, const char* text)
{
    if (!buffer || !text || size <= 0)
        return buffer;
    size_t used = strnlen(buffer, static_cast<size_t>(size));
    if (used >= static_cast<size_t>(size)) // not terminated inside the buffer: leave it
        return buffer;
    // One byte is kept for the terminator: "abc" in a buffer of 8 leaves room for 4 more
    // characters.
    size_t room = static_cast<size_t>(size) - 1 - used;
    size_t n = strnlen(text, room);
    std::memcpy(buffer + used, text, n);
    buffer[used + n] = 0;
    return buffer;
}

const char* QoOkFail(bool ok)
{
    // Both texts are four characters wide, so columns line up.
    return ok ? " OK " : "FAIL";
}
