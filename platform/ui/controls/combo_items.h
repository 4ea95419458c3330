// The strings of a combo box, apart from its widget: sorted insertion (the position a
// string lands on is what the windows store as its code), item data, and the two
// searches. Comparisons ignore ASCII case, as the platform's do for these texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int CB_ERR = -1;
inline constexpr int CB_ERRSPACE = -2;

class ComboItems {
public:
    explicit ComboItems(bool sorted = false) : m_sorted(sorted) {}
    void SetSorted(bool sorted) { m_sorted = sorted; }

    // Sorted: after every string that does not sort above it; otherwise last.
    int AddString(const std::string& s);
    // At a position (-1: last), never sorted, as the platform's InsertString.
    int InsertString(int at, const std::string& s);
    int DeleteString(int at);  // the count left, CB_ERR out of range
    void ResetContent() { m_items.clear(); }
    int GetCount() const { return static_cast<int>(m_items.size()); }
    bool GetText(int at, std::string* out) const;
    const std::string* Text(int at) const;

    bool SetItemData(int at, std::uintptr_t data);
    std::uintptr_t GetItemData(int at) const;  // CB_ERR (as a number) out of range

    // Searches start after `start` (-1: from the first) and wrap round to it.
    int FindString(int start, const std::string& prefix) const;
    int FindStringExact(int start, const std::string& s) const;

private:
    struct Item {
        std::string text;
        std::uintptr_t data = 0;
    };
    template <typename Match>
    int Search(int start, Match match) const;

    bool m_sorted;
    std::vector<Item> m_items;
};

// Case-insensitive (ASCII) order and prefix test of the platform's string lists.
int CompareNoCase(const std::string& a, const std::string& b);
bool HasPrefixNoCase(const std::string& s, const std::string& prefix);
