// The main window's set of cameras: device id -> camera, and beside it the
// account's groups: "<user>::<id>" -> group record. The map owns both; a camera or a
// group leaves it only when the window ends (DeleteAll). The trees borrow this
// object, lock included, and walk snapshots of it.
//
// Threads: the GUI thread, the local library's discovery thread and Tirvane's
// worker all use it. m_lock (recursive) guards m_map, m_replaced, m_groups and the
// groups' ids and names; it is held for
// a look-up, an insertion or copying a snapshot, never across a camera operation,
// a library call, a wait or a send.
#pragma once

#include "zelvaro/camera/camera.h"
#include "zelvaro/main/group_record.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

class CDevMap {
public:
    CDevMap() = default;
    CDevMap(const CDevMap&) = delete;
    CDevMap& operator=(const CDevMap&) = delete;
    ~CDevMap();

    // The camera of that id (compared as a camera keeps it: 63 bytes), null for a
    // null or empty id or an unknown one.
    CCamera* FindDevById(const char* devId) const;
    // The camera whose device node is the item, or a multi-channel camera one of
    // whose channel nodes it is.
    CCamera* FindDevByTreeItem(HTREEITEM item) const;
    // Stores the camera under its device id. A camera it replaces is kept alive
    // until DeleteAll: a pane or a queued message may still name it.
    void AddDev(CCamera* camera);
    // The cameras, in id order, copied under the lock.
    std::vector<CCamera*> Snapshot() const;
    int GetCount() const;
    // Stores a group under key, or renews the id and name of the group already
    // there (its record, and so its tree node, stays). The record; null for an
    // empty key.
    GroupRecord* AddGroup(const std::string& key, const ST_GROUP_INFO_T& info);
    GroupRecord* FindGroup(const std::string& key) const;
    // The groups, in key order, copied under the lock.
    std::vector<GroupRecord*> GroupSnapshot() const;
    int GetGroupCount() const;
    // The name of a group of this map, copied under the lock.
    std::string GetGroupName(const GroupRecord* group) const;

    // Deletes every camera, replaced ones included, and every group. Exit only.
    void DeleteAll();

    std::recursive_mutex& Lock() const { return m_lock; }

private:
    mutable std::recursive_mutex m_lock;
    std::map<std::string, CCamera*> m_map;
    std::vector<CCamera*> m_replaced;
    std::map<std::string, GroupRecord*> m_groups;
};
