// Texts into fixed-width record fields.
#pragma once

#include <cstddef>
#include <string>

namespace tirvane {

// Copies at most width - 1 bytes, cut back to a UTF-8 character boundary, and
// zero-fills the rest of the field (width > 0).
void CopyText(char* field, std::size_t width, const char* text, std::size_t length);
inline void CopyText(char* field, std::size_t width, const std::string& text)
{
    CopyText(field, width, text.data(), text.size());
}
// A caller's text cut to the 127 characters of a 128-byte field.
std::string CutText(const char* text, std::size_t maxBytes = 127);
// The text of a fixed field that may lack its NUL.
std::string FieldText(const char* field, std::size_t width);

} // namespace tirvane
