/*
 * Holds cameras and groups as owning pointers in ordered maps, behind one recursive mutex.
 * Look-ups and snapshots hand out bare pointers that stay usable after the lock is released,
 * because an entry is replaced or renewed but not deleted before DeleteAll. The destructor calls
 * DeleteAll too; after an earlier call it finds the containers empty.
 */
#include "zelvaro/main/dev_map.h"

#include "platform/local/records/text_field.h"
#include "zelvaro/camera/mul_camera.h"

namespace {
// The id as CCamera stores it: its 64-byte field keeps 63 bytes, cut at a character.
std::string KeptId(const char* devId)
{
    // A look-up with an ASCII id of 70 characters searches for its first 63, the form AddDev gets
    // from the camera; the full text would find no entry.
    char field[64];
    local::SetFieldText(field, devId);
    return std::string(local::FieldText(field));
}
} // namespace

CDevMap::~CDevMap()
{
    DeleteAll();
}

CCamera* CDevMap::FindDevById(const char* devId) const
{
    if (!devId || !*devId)
        return nullptr;
    const std::string key = KeptId(devId);
    std::lock_guard lock(m_lock);
    const auto it = m_map.find(key);
    return it == m_map.end() ? nullptr : it->second;
}

CCamera* CDevMap::FindDevByTreeItem(HTREEITEM item) const
{
    if (!item)
        return nullptr;
    std::lock_guard lock(m_lock);
    for (const auto& [id, camera] : m_map)
    {
        if (camera->GetTreeItem() == item)
            return camera;
        // Only a multi-channel camera has channel nodes (the base answers 0 for any item).
        if (auto* multi = dynamic_cast<CMulCamera*>(camera); multi && multi->GetChnByTreeItem(item) >= 0)
            return camera;
    }
    return nullptr;
}

void CDevMap::AddDev(CCamera* camera)
{
    if (!camera)
        return;
    std::lock_guard lock(m_lock);
    CCamera*& slot = m_map[camera->GetDevId()];
    // The same camera stored again over itself is not listed as replaced, or DeleteAll would
    // delete it twice.
    if (slot && slot != camera)
        m_replaced.push_back(slot);
    slot = camera;
}

std::vector<CCamera*> CDevMap::Snapshot() const
{
    std::lock_guard lock(m_lock);
    std::vector<CCamera*> cameras;
    cameras.reserve(m_map.size());
    for (const auto& [id, camera] : m_map)
        cameras.push_back(camera);
    return cameras;
}

int CDevMap::GetCount() const
{
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_map.size());
}

GroupRecord* CDevMap::AddGroup(const std::string& key, const ST_GROUP_INFO_T& info)
{
    if (key.empty())
        return nullptr;
    std::lock_guard lock(m_lock);
    // For a new key operator[] makes a null slot, which tells a first call from a renewal. A
    // renewal fills the old record, so pointers from FindGroup or a snapshot still hold.
    GroupRecord*& slot = m_groups[key];
    if (!slot)
        slot = new GroupRecord();
    slot->FillFrom(info);
    return slot;
}

GroupRecord* CDevMap::FindGroup(const std::string& key) const
{
    std::lock_guard lock(m_lock);
    const auto it = m_groups.find(key);
    return it == m_groups.end() ? nullptr : it->second;
}

std::vector<GroupRecord*> CDevMap::GroupSnapshot() const
{
    std::lock_guard lock(m_lock);
    std::vector<GroupRecord*> groups;
    groups.reserve(m_groups.size());
    for (const auto& [key, group] : m_groups)
        groups.push_back(group);
    return groups;
}

int CDevMap::GetGroupCount() const
{
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_groups.size());
}

std::string CDevMap::GetGroupName(const GroupRecord* group) const
{
    if (!group)
        return std::string();
    // Keeps an AddGroup on another thread from rewriting the name halfway through the copy.
    std::lock_guard lock(m_lock);
    return std::string(local::FieldText(group->szName));
}

void CDevMap::DeleteAll()
{
    std::map<std::string, CCamera*> cameras;
    std::vector<CCamera*> replaced;
    std::map<std::string, GroupRecord*> groups;
    {
        std::lock_guard lock(m_lock);
        // Swapped out first so that the deletes below run without m_lock, and a look-up made
        // meanwhile finds an empty map instead of a camera being deleted.
        cameras.swap(m_map);
        replaced.swap(m_replaced);
        groups.swap(m_groups);
    }
    for (auto& [key, group] : groups)
        delete group;
    for (auto& [id, camera] : cameras)
        delete camera;
    for (CCamera* camera : replaced)
        delete camera;
}
