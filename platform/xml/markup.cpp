/*
 * Wraps a pugixml document with a two-part cursor: parent is the level being read or written,
 * current the element last added or found there. AddElem and FindElem move current, while IntoElem
 * and OutOfElem change the level. ParseDecimal stands apart and turns text into a range-checked
 * integer.
 */
#include "platform/xml/markup.h"

#include <pugixml.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

struct CMarkup::Impl {
    pugi::xml_document doc;
    pugi::xml_node parent; // the current level
    pugi::xml_node current; // null: before the first element of the level
};

CMarkup::CMarkup() : m(std::make_unique<Impl>())
{
    // The document node itself is the top level, so the first AddElem creates the root element.
    m->parent = m->doc;
}

CMarkup::~CMarkup() = default;

bool CMarkup::AddElem(const char* name, const char* text)
{
    if (!name || !*name) return false;
    pugi::xml_node n = m->parent.append_child(name);
    if (!n) return false;
    if (text && *text) n.append_child(pugi::node_pcdata).set_value(text);
    m->current = n;
    return true;
}

bool CMarkup::AddElem(const char* name, long long number)
{
    return AddElem(name, std::to_string(number).c_str());
}

std::string CMarkup::GetDoc() const
{
    std::ostringstream out;
    m->doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

bool CMarkup::SetDoc(const char* data, std::size_t length)
{
    // The reset invalidates the nodes held by the cursor, so both are set again before any return.
    m->doc.reset();
    m->parent = m->doc;
    m->current = pugi::xml_node();
    if (!data || length == 0) return false;
    pugi::xml_parse_result r =
        m->doc.load_buffer(data, length, pugi::parse_default, pugi::encoding_utf8);
    return static_cast<bool>(r);
}

bool CMarkup::FindElem(const char* name)
{
    // current moves only on a match, so a failed search leaves the position where it was.
    pugi::xml_node n = m->current ? m->current.next_sibling() : m->parent.first_child();
    for (; n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element) continue;
        if (!name || std::string(n.name()) == name) {
            m->current = n;
            return true;
        }
    }
    return false;
}

void CMarkup::ResetMainPos()
{
    m->current = pugi::xml_node();
}

bool CMarkup::IntoElem()
{
    if (!m->current) return false;
    m->parent = m->current;
    m->current = pugi::xml_node();
    return true;
}

bool CMarkup::OutOfElem()
{
    if (m->parent == m->doc) return false;
    // Stepping out makes the element just left current, so the next FindElem goes on with its
    // following sibling.
    m->current = m->parent;
    m->parent = m->parent.parent();
    return true;
}

std::string CMarkup::GetData() const
{
    if (!m->current) return std::string();
    std::string text;
    // Plain and CDATA pieces are joined in order; text inside child elements is not included.
    for (pugi::xml_node c = m->current.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
    return text;
}

bool CMarkup::HasChildElem(const char* name) const
{
    return m->current && name && m->current.child(name);
}

bool ParseDecimal(const std::string& text, long long min, long long max, long long* out)
{
    std::size_t i = 0, n = text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < n && blank(text[i])) ++i;
    while (n > i && blank(text[n - 1])) --n;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == n) return false;
    // Accumulate as a negative number so that LLONG_MIN fits.
    long long v = 0;
    for (; i < n; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        int d = c - '0';
        // Checks before multiplying. With v at -922337203685477580 a digit 8 gives exactly
        // LLONG_MIN, while for 9 the limit is -922337203685477579 and the text is refused.
        if (v < (LLONG_MIN + d) / 10) return false;
        v = v * 10 - d;
    }
    if (!negative) {
        // LLONG_MIN has no positive counterpart, so negating it would overflow.
        if (v == LLONG_MIN) return false;
        v = -v;
    }
    if (v < min || v > max) return false;
    *out = v;
    return true;
}
