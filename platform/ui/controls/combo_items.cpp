/*
 * Holds a combo box's strings, each with one data value, apart from any widget. Positions are
 * plain vector indexes, so an insertion or deletion shifts those behind it. Sorting and searching
 * share one comparison that ignores case.
 */
#include "platform/ui/controls/combo_items.h"

#include <cctype>

int CompareNoCase(const std::string& a, const std::string& b)
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        // The cast matters: tolower is undefined for the negative values a plain char can hold.
        int ca = std::tolower(static_cast<unsigned char>(a[i]));
        int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

bool HasPrefixNoCase(const std::string& s, const std::string& prefix)
{
    return s.size() >= prefix.size() && CompareNoCase(s.substr(0, prefix.size()), prefix) == 0;
}

int ComboItems::AddString(const std::string& s)
{
    if (!m_sorted)
        return InsertString(-1, s);
    int at = 0;
    // Equal strings are passed over, so a duplicate lands after those present: adding "apple" to
    // "Apple", "pear" returns 1 and moves "pear" to 2.
    while (at < GetCount() && CompareNoCase(m_items[static_cast<size_t>(at)].text, s) <= 0)
        ++at;
    m_items.insert(m_items.begin() + at, Item{s, 0});
    return at;
}

int ComboItems::InsertString(int at, const std::string& s)
{
    if (at > GetCount())
        return CB_ERR;
    // A negative position appends, and one equal to the count does the same; this path never looks
    // at the sort flag.
    if (at < 0)
        at = GetCount();
    m_items.insert(m_items.begin() + at, Item{s, 0});
    return at;
}

int ComboItems::DeleteString(int at)
{
    if (at < 0 || at >= GetCount())
        return CB_ERR;
    m_items.erase(m_items.begin() + at);
    return GetCount();
}

// The pointer is into the vector and holds only until the list next changes.
const std::string* ComboItems::Text(int at) const
{
    return at < 0 || at >= GetCount() ? nullptr : &m_items[static_cast<size_t>(at)].text;
}

bool ComboItems::GetText(int at, std::string* out) const
{
    const std::string* t = Text(at);
    if (t == nullptr)
        return false;
    *out = *t;
    return true;
}

bool ComboItems::SetItemData(int at, std::uintptr_t data)
{
    if (at < 0 || at >= GetCount())
        return false;
    m_items[static_cast<size_t>(at)].data = data;
    return true;
}

std::uintptr_t ComboItems::GetItemData(int at) const
{
    if (at < 0 || at >= GetCount())
        return static_cast<std::uintptr_t>(CB_ERR);
    return m_items[static_cast<size_t>(at)].data;
}

template <typename Match>
int ComboItems::Search(int start, Match match) const
{
    int n = GetCount();
    if (n == 0)
        return CB_ERR;
    // The search starts after start, wraps round and tries start itself last: with 4 items and
    // start 2 the order is 3, 0, 1, 2. Passing -1 begins at item 0.
    int first = start < 0 || start >= n ? 0 : start + 1;
    for (int k = 0; k < n; ++k) {
        int i = (first + k) % n;
        if (match(m_items[static_cast<size_t>(i)].text))
            return i;
    }
    return CB_ERR;
}

int ComboItems::FindString(int start, const std::string& prefix) const
{
    return Search(start, [&](const std::string& t) { return HasPrefixNoCase(t, prefix); });
}

int ComboItems::FindStringExact(int start, const std::string& s) const
{
    return Search(start, [&](const std::string& t) { return CompareNoCase(t, s) == 0; });
}
