// Message maps: each class that handles messages has a static table of entries
// chained to its base class's table. Dispatch walks from the most derived table to
// the root; the first matching entry wins. WM_COMMAND and WM_NOTIFY from a control
// are first offered to the control itself (reflection), then matched by code and
// control id (or id range) in the parent's tables; anything unmatched goes to
// DefWindowProc, which the back end overrides with the toolkit's own handling.
//
//   class CMyDlg : public CDialog { ... DECLARE_MESSAGE_MAP() };
//   BEGIN_MESSAGE_MAP(CMyDlg, CDialog)
//     ON_MESSAGE(WM_APP + 1, OnSomething)     // LRESULT (WPARAM, LPARAM)
//     ON_BN_CLICKED(1001, OnButton)            // void ()
//     ON_NOTIFY(NM_CLICK, 1002, OnTreeClick)   // void (NMHDR*, LRESULT*)
//   END_MESSAGE_MAP()
//
// Handlers are named bare (OnButton) or qualified (CBase::OnButton), not by address.
//
// Thread: dispatch runs on the GUI thread only.
#pragma once

#include <cstdint>

#include "platform/ui/core/messages.h"

namespace ui {

class CCmdTarget;
using MapHandler = LRESULT (*)(CCmdTarget* self, WPARAM wParam, LPARAM lParam);

enum class MapKind : std::uint8_t {
    End,
    Message,         // fn(w, l) -> result
    Command,         // WM_COMMAND by code and id range: fn(id, 0); result ignored
    Notify,          // WM_NOTIFY by code and id range: fn(NMHDR*, LRESULT*)
    NotifyEx,        // as Notify; the handler's result TRUE = handled, FALSE = look further
    CommandReflect,  // in the control's own map: fn(0, 0); result TRUE = handled (the _EX forms)
    NotifyReflect,   // in the control's own map: fn(NMHDR*, LRESULT*); result TRUE = handled
};

struct MessageMapEntry {
    MapKind kind;
    UINT message;  // Message: the message number
    UINT code;     // Command, Notify and the reflections: the notification code
    UINT idFirst;
    UINT idLast;
    MapHandler fn;
};

struct MessageMap {
    const MessageMap* (*base)();
    const MessageMapEntry* entries;
};

// Reflected messages other than WM_COMMAND and WM_NOTIFY (WM_HSCROLL, WM_DRAWITEM,
// WM_CTLCOLOR...) are looked up in the control's map as WM_REFLECT_BASE + message.
inline constexpr UINT WM_REFLECT_BASE = 0xBC00;

// The entry that handles the message, or null; walks the chain from map to the root.
const MessageMapEntry* FindMapEntry(const MessageMap* map, MapKind kind, UINT message, UINT code, UINT id);

// The root of every class that receives messages. Derived classes keep the
// Win32 names of the overridables.
class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;

    // Runs the message through the maps, then DefWindowProc; remembers it for Default().
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // TRUE when a map entry (or an override) handled the message.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    // Offered a control's WM_COMMAND, WM_NOTIFY (and other reflected messages) before its parent.
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // What the toolkit does with a message nobody handled. The root does nothing.
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The default handling of the message being dispatched to this object now.
    LRESULT Default();

    // The receiver of a control's reflected messages, found by its handle (null: none).
    // The back end supplies the lookup; the core's window table answers by default.
    virtual CCmdTarget* TargetFromHandle(HWND handle) const;

    virtual const MessageMap* GetMessageMap() const { return GetThisMessageMap(); }

protected:
    static const MessageMap* GetThisMessageMap();
    BOOL ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
};

// The message being dispatched on this thread (innermost), for Default() and
// GetCurrentMessage(); null outside dispatch.
struct CurrentMessage {
    CCmdTarget* target;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
const CurrentMessage* GetCurrentMessage();

}  // namespace ui

using ui::CCmdTarget;

#define DECLARE_MESSAGE_MAP()                                    \
protected:                                                       \
    static const ::ui::MessageMap* GetThisMessageMap();          \
                                                                 \
public:                                                          \
    const ::ui::MessageMap* GetMessageMap() const override;      \
                                                                 \
private:

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                \
    const ::ui::MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); }   \
    const ::ui::MessageMap* theClass::GetThisMessageMap()                                     \
    {                                                                                         \
        using ThisClass = theClass;                                                           \
        using TheBaseClass = baseClass;                                                       \
        static const ::ui::MessageMapEntry entries[] = {

#define END_MESSAGE_MAP()                                                     \
    {::ui::MapKind::End, 0, 0, 0, 0, nullptr}                                 \
    }                                                                         \
    ;                                                                         \
    static const ::ui::MessageMap map = {&TheBaseClass::GetThisMessageMap, entries}; \
    return &map;                                                              \
    }

#define UI_SELF(t) static_cast<ThisClass*>(t)

// Generic entries.
#define ON_MESSAGE(msg, memberFxn)                                                                   \
    {::ui::MapKind::Message, (msg), 0, 0, 0,                                                         \
     [](::ui::CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { return UI_SELF(t)->memberFxn(w, l); }},
#define ON_COMMAND(id, memberFxn)                                                           \
    {::ui::MapKind::Command, 0, 0, (UINT)(id), (UINT)(id),                                  \
     [](::ui::CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { UI_SELF(t)->memberFxn(); return 0; }},
#define ON_COMMAND_RANGE(idFirst, idLast, memberFxn)                                              \
    {::ui::MapKind::Command, 0, 0, (UINT)(idFirst), (UINT)(idLast),                               \
     [](::ui::CCmdTarget* t, WPARAM w, LPARAM) -> LRESULT { UI_SELF(t)->memberFxn((UINT)w); return 0; }},
#define ON_CONTROL(code, id, memberFxn)                                                     \
    {::ui::MapKind::Command, 0, (UINT)(code), (UINT)(id), (UINT)(id),                       \
     [](::ui::CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { UI_SELF(t)->memberFxn(); return 0; }},
#define ON_CONTROL_RANGE(code, idFirst, idLast, memberFxn)                                        \
    {::ui::MapKind::Command, 0, (UINT)(code), (UINT)(idFirst), (UINT)(idLast),                    \
     [](::ui::CCmdTarget* t, WPARAM w, LPARAM) -> LRESULT { UI_SELF(t)->memberFxn((UINT)w); return 0; }},
#define ON_NOTIFY(code, id, memberFxn)                                                                   \
    {::ui::MapKind::Notify, 0, (UINT)(code), (UINT)(id), (UINT)(id),                                     \
     [](::ui::CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {                                            \
         UI_SELF(t)->memberFxn(reinterpret_cast<NMHDR*>(w), reinterpret_cast<LRESULT*>(l)); return 0; }},
#define ON_NOTIFY_RANGE(code, idFirst, idLast, memberFxn)                                                 \
    {::ui::MapKind::Notify, 0, (UINT)(code), (UINT)(idFirst), (UINT)(idLast),                             \
     [](::ui::CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {                                             \
         NMHDR* h = reinterpret_cast<NMHDR*>(w);                                                          \
         UI_SELF(t)->memberFxn((UINT)h->idFrom, h, reinterpret_cast<LRESULT*>(l)); return 0; }},
// The handler: BOOL (UINT id, NMHDR*, LRESULT*); FALSE lets later entries see it.
#define ON_NOTIFY_EX_RANGE(code, idFirst, idLast, memberFxn)                                              \
    {::ui::MapKind::NotifyEx, 0, (UINT)(code), (UINT)(idFirst), (UINT)(idLast),                           \
     [](::ui::CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {                                             \
         NMHDR* h = reinterpret_cast<NMHDR*>(w);                                                          \
         return UI_SELF(t)->memberFxn((UINT)h->idFrom, h, reinterpret_cast<LRESULT*>(l)) ? TRUE : FALSE; }},
#define ON_NOTIFY_EX(code, id, memberFxn) ON_NOTIFY_EX_RANGE(code, id, id, memberFxn)
#define ON_NOTIFY_REFLECT(code, memberFxn)                                                               \
    {::ui::MapKind::NotifyReflect, 0, (UINT)(code), 0, 0,                                                \
     [](::ui::CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {                                            \
         UI_SELF(t)->memberFxn(reinterpret_cast<NMHDR*>(w), reinterpret_cast<LRESULT*>(l)); return TRUE; }},
// The handler's BOOL result: TRUE stops, FALSE lets the parent see the notification too.
#define ON_NOTIFY_REFLECT_EX(code, memberFxn)                                                            \
    {::ui::MapKind::NotifyReflect, 0, (UINT)(code), 0, 0,                                                \
     [](::ui::CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {                                            \
         return UI_SELF(t)->memberFxn(reinterpret_cast<NMHDR*>(w), reinterpret_cast<LRESULT*>(l)) ? TRUE : FALSE; }},
#define ON_CONTROL_REFLECT(code, memberFxn)                                                  \
    {::ui::MapKind::CommandReflect, 0, (UINT)(code), 0, 0,                                   \
     [](::ui::CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { UI_SELF(t)->memberFxn(); return TRUE; }},
#define ON_CONTROL_REFLECT_EX(code, memberFxn)                                               \
    {::ui::MapKind::CommandReflect, 0, (UINT)(code), 0, 0,                                   \
     [](::ui::CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { return UI_SELF(t)->memberFxn() ? TRUE : FALSE; }},

// Control notifications by name.
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_BN_DOUBLECLICKED(id, memberFxn) ON_CONTROL(BN_DOUBLECLICKED, id, memberFxn)
#define ON_STN_CLICKED(id, memberFxn) ON_CONTROL(STN_CLICKED, id, memberFxn)
#define ON_STN_DBLCLK(id, memberFxn) ON_CONTROL(STN_DBLCLK, id, memberFxn)

// Messages whose arguments are plain numbers. The ones that carry windows, device
// contexts or points are defined by the window base (platform/ui/qt/wnd_map.h).
#define ON_WM_TIMER()                                                                          \
    {::ui::MapKind::Message, WM_TIMER, 0, 0, 0,                                                \
     [](::ui::CCmdTarget* t, WPARAM w, LPARAM) -> LRESULT { UI_SELF(t)->OnTimer((UINT_PTR)w); return 0; }},
#define ON_WM_DESTROY()                                                                        \
    {::ui::MapKind::Message, WM_DESTROY, 0, 0, 0,                                              \
     [](::ui::CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { UI_SELF(t)->OnDestroy(); return 0; }},
#define ON_WM_CLOSE()                                                                          \
    {::ui::MapKind::Message, WM_CLOSE, 0, 0, 0,                                                \
     [](::ui::CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { UI_SELF(t)->OnClose(); return 0; }},
#define ON_WM_PAINT()                                                                          \
    {::ui::MapKind::Message, WM_PAINT, 0, 0, 0,                                                \
     [](::ui::CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { UI_SELF(t)->OnPaint(); return 0; }},
#define ON_WM_SIZE()                                                                           \
    {::ui::MapKind::Message, WM_SIZE, 0, 0, 0,                                                 \
     [](::ui::CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {                                  \
         UI_SELF(t)->OnSize((UINT)w, LOWORD((std::uintptr_t)l), HIWORD((std::uintptr_t)l)); return 0; }},
#define ON_WM_MOVE()                                                                           \
    {::ui::MapKind::Message, WM_MOVE, 0, 0, 0,                                                 \
     [](::ui::CCmdTarget* t, WPARAM, LPARAM l) -> LRESULT {                                    \
         UI_SELF(t)->OnMove(GET_X_LPARAM(l), GET_Y_LPARAM(l)); return 0; }},
#define ON_WM_SHOWWINDOW()                                                                     \
    {::ui::MapKind::Message, WM_SHOWWINDOW, 0, 0, 0,                                           \
     [](::ui::CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {                                  \
         UI_SELF(t)->OnShowWindow((BOOL)w, (UINT)l); return 0; }},
#define ON_WM_KEYDOWN()                                                                        \
    {::ui::MapKind::Message, WM_KEYDOWN, 0, 0, 0,                                              \
     [](::ui::CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {                                  \
         UI_SELF(t)->OnKeyDown((UINT)w, LOWORD((std::uintptr_t)l), HIWORD((std::uintptr_t)l)); return 0; }},
#define ON_WM_KEYUP()                                                                          \
    {::ui::MapKind::Message, WM_KEYUP, 0, 0, 0,                                                \
     [](::ui::CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {                                  \
         UI_SELF(t)->OnKeyUp((UINT)w, LOWORD((std::uintptr_t)l), HIWORD((std::uintptr_t)l)); return 0; }},
#define ON_WM_CHAR()                                                                           \
    {::ui::MapKind::Message, WM_CHAR, 0, 0, 0,                                                 \
     [](::ui::CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {                                  \
         UI_SELF(t)->OnChar((UINT)w, LOWORD((std::uintptr_t)l), HIWORD((std::uintptr_t)l)); return 0; }},
#define ON_WM_SYSCOMMAND()                                                                     \
    {::ui::MapKind::Message, WM_SYSCOMMAND, 0, 0, 0,                                           \
     [](::ui::CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { UI_SELF(t)->OnSysCommand((UINT)w, l); return 0; }},
#define ON_WM_MOUSELEAVE()                                                                     \
    {::ui::MapKind::Message, WM_MOUSELEAVE, 0, 0, 0,                                           \
     [](::ui::CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { UI_SELF(t)->OnMouseLeave(); return 0; }},
