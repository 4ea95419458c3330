/*
 * Keeps camera pointers behind their ids and counts who is using each one. Add makes an entry, a
 * Hold looks it up and raises its count while the object lives, and Remove marks the entry, waits
 * for the count to fall and erases it. Counts are kept twice: per entry for all threads, and in
 * t_holds for the current thread alone.
 */
#include "zelvaro/camera/camera_table.h"

#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace {

struct Entry {
    CCamera* camera = nullptr;
    int holds = 0;
    bool leaving = false;
};

struct Table {
    std::mutex mutex;
    std::condition_variable released;
    std::unordered_map<std::uint32_t, Entry> entries;
    std::uint32_t next = 1;
};

Table& TheTable()
{
    static Table t;
    return t;
}

// Holds this thread has, so that a camera removed from inside its own callback
// does not wait for itself.
thread_local std::unordered_map<std::uint32_t, int> t_holds;

} // namespace

std::uint32_t CCameraTable::Add(CCamera* camera)
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> hold(t.mutex);
    // Ids never come back; 0 stays free as "no context".
    const std::uint32_t id = t.next++;
    t.entries[id].camera = camera;
    return id;
}

void CCameraTable::Remove(std::uint32_t id)
{
    Table& t = TheTable();
    std::unique_lock<std::mutex> hold(t.mutex);
    auto it = t.entries.find(id);
    if (it == t.entries.end())
        return;
    // Set before the wait gives up the mutex, so that no new Hold can raise the count meanwhile.
    it->second.leaving = true;
    const auto mine = t_holds.find(id);
    const int own = mine == t_holds.end() ? 0 : mine->second;
    t.released.wait(hold, [&] { return it->second.holds <= own; });
    t.entries.erase(it);
}

CCameraTable::Hold::Hold(void* context)
{
    const auto id = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(context));
    // On 64-bit, 0x100000001 would be cut to id 1, so the uncut value is tested too.
    if (id == 0 || reinterpret_cast<std::uintptr_t>(context) > UINT32_MAX)
        return;
    Table& t = TheTable();
    std::lock_guard<std::mutex> hold(t.mutex);
    auto it = t.entries.find(id);
    if (it == t.entries.end() || it->second.leaving)
        return;
    ++it->second.holds;
    // t_holds is per thread, so a Hold must end on the thread that made it.
    ++t_holds[id];
    m_id = id;
    m_camera = it->second.camera;
}

CCameraTable::Hold::~Hold()
{
    if (!m_camera)
        return;
    Table& t = TheTable();
    std::lock_guard<std::mutex> hold(t.mutex);
    auto it = t.entries.find(m_id);
    // The entry is gone already when this thread removed the camera inside its own callback;
    // t_holds still has to be settled.
    if (it != t.entries.end())
        --it->second.holds;
    if (--t_holds[m_id] == 0)
        t_holds.erase(m_id);
    t.released.notify_all();
}
