// Statement texts and the values bound to them. A statement's text is fixed when
// the program is compiled (SqlText has only a consteval constructor), so no text
// that arrives at run time can become SQL; every such value is a bound Param.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace db {

class SqlText {
public:
    // Only a constant expression compiles here: a literal or a constexpr array.
    consteval SqlText(const char* text) : m_text(text) {}

    const char* c_str() const { return m_text; }

private:
    const char* m_text;
};

// One value for a '?' of the statement, in order: integer, text or NULL. Text is
// borrowed for the duration of the call that binds it.
class Param {
public:
    enum Kind { kNull, kInteger, kText };

    Param(std::nullptr_t) : m_kind(kNull) {}
    Param(int value) : m_kind(kInteger), m_integer(value) {}
    Param(unsigned value) : m_kind(kInteger), m_integer(value) {}
    Param(long long value) : m_kind(kInteger), m_integer(value) {}
    // A null pointer binds NULL.
    Param(const char* text) : m_kind(text ? kText : kNull), m_text(text ? text : "") {}
    Param(std::string_view text) : m_kind(kText), m_text(text) {}
    Param(const std::string& text) : m_kind(kText), m_text(text) {}
    Param(bool) = delete; // say which integer is meant

    // The text of a fixed-width field, which may fill its width without a NUL.
    static Param Field(const char* field, std::size_t width) { return Param(std::string_view(field, strnlen(field, width))); }

    Kind GetKind() const { return m_kind; }
    std::int64_t GetInteger() const { return m_integer; }
    std::string_view GetText() const { return m_text; }

private:
    Kind m_kind;
    std::int64_t m_integer = 0;
    std::string_view m_text;
};

using Params = std::initializer_list<Param>;

} // namespace db
