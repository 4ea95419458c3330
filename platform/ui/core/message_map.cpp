/*
 * Routes a message to the handler its target's tables name. WindowProc records the message and
 * calls OnWndMsg, which hands WM_COMMAND to OnCommand and WM_NOTIFY to OnNotify and looks the rest
 * up directly; what comes back unhandled goes to DefWindowProc. OnCommand and OnNotify first offer
 * the message to the sending control through OnChildNotify and search their own tables only if it
 * declines.
 */
#include "platform/ui/core/message_map.h"

#include "platform/ui/core/window_table.h"

namespace ui {

namespace {
thread_local const CurrentMessage* t_current = nullptr;

// The id range includes both ends. Reflected kinds ignore the id, since the table searched is the
// control's own and only the code tells entries apart.
bool Matches(const MessageMapEntry& e, MapKind kind, UINT message, UINT code, UINT id)
{
    if (e.kind != kind)
        return false;
    switch (kind) {
    case MapKind::Message:
        return e.message == message;
    case MapKind::Command:
    case MapKind::Notify:
    case MapKind::NotifyEx:
        return e.code == code && id >= e.idFirst && id <= e.idLast;
    case MapKind::CommandReflect:
    case MapKind::NotifyReflect:
        return e.code == code;
    case MapKind::End:
        break;
    }
    return false;
}
}  // namespace

const MessageMapEntry* FindMapEntry(const MessageMap* map, MapKind kind, UINT message, UINT code, UINT id)
{
    for (const MessageMap* m = map; m != nullptr;) {
        for (const MessageMapEntry* e = m->entries; e->kind != MapKind::End; ++e)
            if (Matches(*e, kind, message, code, id))
                return e;
        const MessageMap* next = m->base ? m->base() : nullptr;
        // A map that names itself as its base ends the walk, which would otherwise never stop.
        if (next == m)
            break;
        m = next;
    }
    return nullptr;
}

const MessageMap* CCmdTarget::GetThisMessageMap()
{
    static const MessageMapEntry entries[] = {{MapKind::End, 0, 0, 0, 0, nullptr}};
    static const MessageMap map = {nullptr, entries};
    return &map;
}

const CurrentMessage* GetCurrentMessage() { return t_current; }

LRESULT CCmdTarget::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    CurrentMessage here{this, message, wParam, lParam};
    // Handlers may dispatch further messages, so the outer record is put back afterwards and the
    // outer handler's later Default() still finds its own message. The record lives in this stack
    // frame, so a pointer from GetCurrentMessage must not be kept past the dispatch.
    const CurrentMessage* outer = t_current;
    t_current = &here;
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    t_current = outer;
    return result;
}

BOOL CCmdTarget::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_COMMAND) {
        if (!OnCommand(wParam, lParam))
            return FALSE;
        *result = 0;
        return TRUE;
    }
    if (message == WM_NOTIFY) {
        // OnNotify reads the header without a check, so a null one is left to DefWindowProc.
        if (lParam == 0)
            return FALSE;
        return OnNotify(wParam, lParam, result);
    }
    const MessageMapEntry* e = FindMapEntry(GetMessageMap(), MapKind::Message, message, 0, 0);
    if (e == nullptr)
        return FALSE;
    *result = e->fn(this, wParam, lParam);
    return TRUE;
}

BOOL CCmdTarget::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // For wParam 0x000503E9 the id is 0x03E9 = 1001 and the code is 5.
    const UINT id = LOWORD(wParam);
    const UINT code = HIWORD(wParam);
    if (lParam != 0) {
        CCmdTarget* child = TargetFromHandle(reinterpret_cast<HWND>(lParam));
        LRESULT ignored = 0;
        if (child != nullptr && child != this && child->OnChildNotify(WM_COMMAND, wParam, lParam, &ignored))
            return TRUE;
    }
    const MessageMapEntry* e = FindMapEntry(GetMessageMap(), MapKind::Command, 0, code, id);
    if (e == nullptr)
        return FALSE;
    e->fn(this, id, 0);
    return TRUE;
}

BOOL CCmdTarget::OnNotify(WPARAM, LPARAM lParam, LRESULT* result)
{
    NMHDR* header = reinterpret_cast<NMHDR*>(lParam);
    CCmdTarget* child = TargetFromHandle(header->hwndFrom);
    if (child != nullptr && child != this &&
        child->OnChildNotify(WM_NOTIFY, header->idFrom, lParam, result))
        return TRUE;
    // Entries match the sender's control id (a tooltip's is 0); idFrom when there is no sender.
    int senderId = header->hwndFrom ? GetHandleControlId(header->hwndFrom) : -1;
    // A sender with control id 1002 and idFrom 7 is matched as 1002; if its control id is
    // negative, 7 is used.
    const UINT id = senderId >= 0 ? static_cast<UINT>(senderId) : static_cast<UINT>(header->idFrom);
    const MessageMap* map = GetMessageMap();
    // Walks the tables here rather than through FindMapEntry, because a NotifyEx handler that
    // returns 0 passes the notification on and the search has to resume at the next entry.
    for (const MessageMap* m = map; m != nullptr; m = m->base ? m->base() : nullptr) {
        for (const MessageMapEntry* e = m->entries; e->kind != MapKind::End; ++e) {
            if (!Matches(*e, e->kind == MapKind::NotifyEx ? MapKind::NotifyEx : MapKind::Notify, 0, header->code, id))
                continue;
            *result = 0;
            LRESULT r = e->fn(this, reinterpret_cast<WPARAM>(header), reinterpret_cast<LPARAM>(result));
            if (e->kind == MapKind::Notify || r != 0)
                return TRUE;
        }
        if (m->base && m->base() == m)
            break;
    }
    return FALSE;
}

BOOL CCmdTarget::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    return ReflectChildNotify(message, wParam, lParam, result);
}

BOOL CCmdTarget::ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const MessageMap* map = GetMessageMap();
    if (message == WM_COMMAND) {
        const MessageMapEntry* e = FindMapEntry(map, MapKind::CommandReflect, 0, HIWORD(wParam), 0);
        return e != nullptr && e->fn(this, 0, 0) != 0;
    }
    if (message == WM_NOTIFY) {
        NMHDR* header = reinterpret_cast<NMHDR*>(lParam);
        const MessageMapEntry* e = FindMapEntry(map, MapKind::NotifyReflect, 0, header->code, 0);
        if (e == nullptr)
            return FALSE;
        *result = 0;
        return e->fn(this, reinterpret_cast<WPARAM>(header), reinterpret_cast<LPARAM>(result)) != 0;
    }
    // Message 0x0114 is looked up as 0xBC00 + 0x0114 = 0xBD14, so a control can tell a reflected
    // message from the same one sent to it directly.
    const MessageMapEntry* e = FindMapEntry(map, MapKind::Message, WM_REFLECT_BASE + message, 0, 0);
    if (e == nullptr)
        return FALSE;
    *result = e->fn(this, wParam, lParam);
    return TRUE;
}

LRESULT CCmdTarget::DefWindowProc(UINT, WPARAM, LPARAM) { return 0; }

LRESULT CCmdTarget::Default()
{
    const CurrentMessage* cur = t_current;
    // Only the innermost message counts: while a child handles one, its parent's Default() returns
    // 0. The call below passes the recorded arguments and skips the tables, so the handler is not
    // entered again.
    if (cur == nullptr || cur->target != this)
        return 0;
    return DefWindowProc(cur->message, cur->wParam, cur->lParam);
}

// The ui:: is needed: unqualified, the name would find this member and recurse without end.
CCmdTarget* CCmdTarget::TargetFromHandle(HWND handle) const { return ui::TargetFromHandle(handle); }

}  // namespace ui
