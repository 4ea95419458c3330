/*
 * Keeps one process-wide map from 32-bit window ids to the state of the live windows, behind a
 * single mutex. Registration adds an entry with its own video surface; the setters and getters
 * find that entry by id under the lock; unregistration erases it and then clears the timers, sends
 * and posts tied to the id. A setter given an unknown handle does nothing, and a getter answers
 * null, false or -1. The two functions in the global namespace at the end read the same map.
 */
#include "platform/ui/core/window_table.h"

#include <mutex>
#include <unordered_map>

#include "platform/ui/core/core_internal.h"
#include "platform/ui/core/message_loop.h"

namespace ui {

namespace {

struct Entry {
    CCmdTarget* target = nullptr;  // GUI thread only
    bool visible = false;
    // An id, not a pointer; 0 ends the walk up the parents in IsWindowVisible.
    std::uint32_t parent = 0;
    int controlId = -1;
    int width = 0;
    int height = 0;
    std::shared_ptr<detail::VideoSurface> surface;
};

struct Table {
    std::mutex lock;
    std::unordered_map<std::uint32_t, Entry> entries;
    std::uint32_t lastId = 0x100;  // small numbers look like ids of other kinds; start above them
};

Table& TheTable()
{
    static Table* table = new Table;  // lives to the end: handles may be asked about at exit
    return *table;
}

// Runs op on the live entry of the handle under the table's lock; false when there is none.
template <class Operation>
bool WithEntry(HWND handle, Operation op)
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.entries.find(HandleId(handle));
    if (it == t.entries.end())
        return false;
    // op runs with the lock held. The mutex is not recursive, so op must not call another function
    // of this table.
    op(it->second);
    return true;
}

}  // namespace

HWND RegisterWindow(CCmdTarget* target)
{
    if (!IsGuiThread())
        SetGuiThread();
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    // The test comes before the increment, which would otherwise wrap to 0, the value that stands
    // for no parent. The first id given out is 0x101.
    if (t.lastId == 0xFFFFFFFFu)
        return nullptr;  // every id was handed out once: none is given twice
    const std::uint32_t id = ++t.lastId;
    Entry& e = t.entries[id];
    e.target = target;
    e.surface = detail::NewVideoSurface();
    return HandleFromId(id);
}

void UnregisterWindow(HWND handle)
{
    const std::uint32_t id = HandleId(handle);
    std::shared_ptr<detail::VideoSurface> surface;
    {
        Table& t = TheTable();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.entries.find(id);
        if (it == t.entries.end())
            return;
        // Moved into the outer variable so that, if this is the last reference, the surface is
        // destroyed after the lock is released.
        surface = std::move(it->second.surface);
        t.entries.erase(it);
    }
    // The entry is already gone, so a lookup made during this cleanup finds no window. The lock is
    // free again too, so such a lookup cannot deadlock.
    detail::KillTimersFor(id);
    detail::CancelSendsFor(id);
    detail::DropPostsFor(id);
}

void RetargetWindow(HWND handle, CCmdTarget* target)
{
    WithEntry(handle, [&](Entry& e) { e.target = target; });
}

// The lock covers only the lookup and does not keep the object alive afterwards.
CCmdTarget* TargetFromHandle(HWND handle)
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.entries.find(HandleId(handle));
    return it == t.entries.end() ? nullptr : it->second.target;
}

void SetHandleVisible(HWND handle, bool visible)
{
    WithEntry(handle, [&](Entry& e) { e.visible = visible; });
}

void SetHandleParent(HWND handle, HWND parent)
{
    WithEntry(handle, [&](Entry& e) { e.parent = HandleId(parent); });
}

HWND GetHandleParent(HWND handle)
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.entries.find(HandleId(handle));
    return it == t.entries.end() ? nullptr : HandleFromId(it->second.parent);
}

void SetHandleClientSize(HWND handle, int width, int height)
{
    WithEntry(handle, [&](Entry& e) {
        e.width = width;
        e.height = height;
    });
}

// Either output may be null, and both stay unwritten when the handle is unknown. One lock covers
// both reads, so width and height come from the same SetHandleClientSize call.
bool GetHandleClientSize(HWND handle, int* width, int* height)
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.entries.find(HandleId(handle));
    if (it == t.entries.end())
        return false;
    if (width)
        *width = it->second.width;
    if (height)
        *height = it->second.height;
    return true;
}

void SetHandleControlId(HWND handle, int id)
{
    WithEntry(handle, [&](Entry& e) { e.controlId = id; });
}

int GetHandleControlId(HWND handle)
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.entries.find(HandleId(handle));
    return it == t.entries.end() ? -1 : it->second.controlId;
}

int LiveWindowCount()
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    return static_cast<int>(t.entries.size());
}

namespace detail {
// The caller gets its own shared reference, so the surface outlives an UnregisterWindow that
// happens while it is in use.
std::shared_ptr<VideoSurface> SurfaceOf(HWND handle)
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.entries.find(HandleId(handle));
    return it == t.entries.end() ? nullptr : it->second.surface;
}
}  // namespace detail

}  // namespace ui

BOOL IsWindow(HWND handle)
{
    ui::Table& t = ui::TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.entries.count(ui::HandleId(handle)) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND handle)
{
    ui::Table& t = ui::TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    std::uint32_t id = ui::HandleId(handle);
    // The lock is held for the whole walk, so the chain cannot change halfway. With a shown child
    // 0x103 under a hidden parent 0x102, the second step returns FALSE; a parent that is no longer
    // registered does the same. The limit of 64 steps ends the walk if parent links form a loop.
    for (int depth = 0; id != 0 && depth < 64; ++depth) {
        auto it = t.entries.find(id);
        if (it == t.entries.end() || !it->second.visible)
            return FALSE;
        id = it->second.parent;
    }
    return TRUE;
}
