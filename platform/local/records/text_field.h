// Bounded access to the fixed-width text fields of the shared records: a read
// stops at the first NUL or at the field's end, a write is cut to the field
// width minus one at a UTF-8 character boundary and always terminated.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace local {

template <std::size_t N>
std::string_view FieldText(const char (&field)[N])
{
    const void* nul = std::memchr(field, 0, N);
    return std::string_view(field, nul ? static_cast<const char*>(nul) - field : N);
}

// Length of text cut to at most max bytes without splitting a UTF-8 sequence.
inline std::size_t Utf8CutLength(std::string_view text, std::size_t max)
{
    if (text.size() <= max)
        return text.size();
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

template <std::size_t N>
void SetFieldText(char (&field)[N], std::string_view text)
{
    static_assert(N > 0);
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), Utf8CutLength(text, N - 1));
}

} // namespace local
