/*
 * Looks up built-in interface texts by number, in English or Chinese. The entries are compiled in
 * from a data list whose order is checked at build time, and the locale variables choose the
 * language when the caller doesn't.
 */
#include "zelvaro/res/string_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

struct Entry {
    int id;
    const char* english;
    const char* chinese;
};

constexpr Entry kStrings[] = {
#include "zelvaro/res/string_table_data.inc"
};

constexpr bool Sorted()
{
    // Using >= rejects duplicates as well as wrong order, so ids 5, 5 fail the build.
    for (size_t i = 1; i < std::size(kStrings); ++i)
        if (kStrings[i - 1].id >= kStrings[i].id)
            return false;
    return true;
}
static_assert(Sorted(), "the string table is looked up by binary search");

} // namespace

bool BuiltinLanguageIsChinese()
{
    // The first of these that is set and not empty decides, as for messages.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v)
            return std::strncmp(v, "zh", 2) == 0;
    }
    return false;
}

const char* FindBuiltinString(int id, bool chinese)
{
    auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                               [](const Entry& e, int v) { return e.id < v; });
    // lower_bound stops at the first id not below the one asked for, which may be a larger id or
    // the end.
    if (it == std::end(kStrings) || it->id != id)
        return nullptr;
    return chinese ? it->chinese : it->english;
}
