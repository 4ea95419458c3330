// One group of the account's devices, as the main window keeps it (CDevMap's group
// map, key "<user>::<id>"): the group's id and name from the server's group list,
// and the account tree's node of the group (null while there is none).
//
// Threads: Tirvane's worker writes nId and szName, under the device map's lock;
// readers copy them under that lock. hTreeItem is the account tree's, GUI thread only.
#pragma once

#include <string>

#include "platform/local/records/text_field.h"
#include "tirvane/wanapi.h"

struct TreeItemTag;
using HTREEITEM = TreeItemTag*;

struct GroupRecord {
    int nId = 0;
    char szName[128] = {};
    HTREEITEM hTreeItem = nullptr;

    void FillFrom(const ST_GROUP_INFO_T& info)
    {
        nId = info.Id;
        local::SetFieldText(szName, local::FieldText(info.Name));
    }
};

// The group map's key of a group: "%s%s%d" of the user name, "::" and the id.
inline std::string GroupKey(const char* user, int id)
{
    return std::string(user != nullptr ? user : "") + "::" + std::to_string(id);
}
