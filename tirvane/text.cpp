#include "tirvane/text.h"

#include <cstring>

namespace tirvane {

namespace {

// Bytes of text that fit in maxBytes without splitting a UTF-8 sequence.
std::size_t BoundaryCut(const char* text, std::size_t length, std::size_t maxBytes)
{
    if (length <= maxBytes) return length;
    std::size_t n = maxBytes;
    // Back over continuation bytes to the lead byte of the cut character.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

} // namespace

void CopyText(char* field, std::size_t width, const char* text, std::size_t length)
{
    std::memset(field, 0, width);
    if (!text || width == 0) return;
    std::size_t n = BoundaryCut(text, length, width - 1);
    std::memcpy(field, text, n);
}

std::string CutText(const char* text, std::size_t maxBytes)
{
    if (!text) return std::string();
    std::size_t length = strnlen(text, maxBytes + 1);
    return std::string(text, BoundaryCut(text, length, maxBytes));
}

std::string FieldText(const char* field, std::size_t width)
{
    return std::string(field, strnlen(field, width));
}

} // namespace tirvane
