// The main window's set of cameras: device id -> camera. The map owns its cameras;
// a camera leaves it only when the window ends (DeleteAll). The trees borrow this
// object, lock included, and walk snapshots of it.
//
// Threads: the GUI thread, the local library's discovery thread and Tirvane's
// worker all use it. m_lock (recursive) guards m_map and m_replaced; it is held for
// a look-up, an insertion or copying a snapshot, never across a camera operation,
// a library call, a wait or a send.
#pragma once

#include "zelvaro/camera/camera.h"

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
    // Deletes every camera, replaced ones included. Exit only.
    void DeleteAll();

    std::recursive_mutex& Lock() const { return m_lock; }

private:
    mutable std::recursive_mutex m_lock;
    std::map<std::string, CCamera*> m_map;
    std::vector<CCamera*> m_replaced;
};
