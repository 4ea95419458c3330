/*
 * Finds an element by plain substring search instead of parsing: the text reader locates the
 * opening tag, its '>' and the closing tag after it, and the integer reader converts the text it
 * gets from there.
 */
#include "util/xml_tag.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "util/str_helpers.h"

bool QoGetXmlText(const char* xml, const char* tag, char* out, int size)
{
    if (out && size > 0)
        out[0] = 0;
    if (!xml || !tag || !out || size <= 0)
        return false;

    char open[64];
    char close[64];
    // 60 characters of tag, "</", ">" and the terminator fill the 64 bytes exactly; a longer tag
    // is searched for by its first 60.
    QoStrFormat(open, sizeof open, "<%.60s>", tag);
    QoStrFormat(close, sizeof close, "</%.60s>", tag);

    const char* found = std::strstr(xml, open);
    // The form with attributes is tried only when no bare "<tag>" occurs anywhere. Its trailing
    // blank keeps a search for "IP" from matching "<IPC>".
    if (!found) {
        QoStrFormat(open, sizeof open, "<%.60s ", tag);
        found = std::strstr(xml, open);
    }
    if (!found)
        return false;
    const char* gt = std::strchr(found, '>');
    if (!gt)
        return false;
    const char* start = gt + 1;
    const char* end = std::strstr(start, close);
    if (!end)
        return false;

    size_t n = static_cast<size_t>(end - start);
    if (n > static_cast<size_t>(size - 1))
        n = static_cast<size_t>(size - 1);
    std::memcpy(out, start, n);
    out[n] = 0;
    return true;
}

bool QoGetXmlInt(const char* xml, const char* tag, int* value)
{
    if (!value)
        return false;
    *value = 0;
    char text[32];
    if (!QoGetXmlText(xml, tag, text, sizeof text))
        return false;
    // atoi's reading (blanks, sign, digits, stop at the first other character),
    // without its undefined overflow: out-of-range values saturate.
    long long v = std::strtoll(text, nullptr, 10);
    if (v > INT_MAX)
        v = INT_MAX;
    if (v < INT_MIN)
        v = INT_MIN;
    *value = static_cast<int>(v);
    return true;
}
