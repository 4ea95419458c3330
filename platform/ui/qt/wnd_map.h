// Message-map entries whose handlers take windows, points or device contexts.
// ON_WM_ERASEBKGND and ON_WM_CTLCOLOR make a CDC on the paint's QPainter: the file
// that uses them includes the drawing layer's dc.h.
#pragma once

#include "platform/ui/qt/wnd.h"

// Each entry is a captureless lambda that unpacks WPARAM and LPARAM into the handler's arguments.
// The handlers of these names in CWnd are not virtual, so the type UI_SELF yields decides which
// one runs. Mouse entries pass all of WPARAM as the flags, build the point from LPARAM and answer
// 0. The trailing comma lets entries follow one another in the map.
#define UI_MOUSE_ENTRY(msg, fn)                                                                \
    {::ui::MapKind::Message, msg, 0, 0, 0, [](::ui::CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { \
         UI_SELF(t)->fn((UINT)w, CPoint(l)); return 0; }},
#define ON_WM_LBUTTONDOWN() UI_MOUSE_ENTRY(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() UI_MOUSE_ENTRY(WM_LBUTTONUP, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() UI_MOUSE_ENTRY(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() UI_MOUSE_ENTRY(WM_RBUTTONDOWN, OnRButtonDown)
#define ON_WM_RBUTTONUP() UI_MOUSE_ENTRY(WM_RBUTTONUP, OnRButtonUp)
#define ON_WM_RBUTTONDBLCLK() UI_MOUSE_ENTRY(WM_RBUTTONDBLCLK, OnRButtonDblClk)
#define ON_WM_MOUSEMOVE() UI_MOUSE_ENTRY(WM_MOUSEMOVE, OnMouseMove)
// WPARAM carries two values here: the flags in the low word and the wheel delta in the high word.
// The cast to short restores the sign: 0xFF880008 gives flags 8 and high word 65416, which becomes
// -120. Unlike the other mouse entries, the handler's result is returned to the sender.
#define ON_WM_MOUSEWHEEL()                                                                              \
    {::ui::MapKind::Message, WM_MOUSEWHEEL, 0, 0, 0, [](::ui::CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { \
         return UI_SELF(t)->OnMouseWheel(LOWORD(w), (short)HIWORD(w), CPoint(l)); }},
// WPARAM is the handle of the other window. FromHandle gives null for a dead or foreign handle, so
// the handler must accept a null pointer.
#define ON_WM_SETFOCUS()                                                                              \
    {::ui::MapKind::Message, WM_SETFOCUS, 0, 0, 0, [](::ui::CCmdTarget* t, WPARAM w, LPARAM) -> LRESULT { \
         UI_SELF(t)->OnSetFocus(CWnd::FromHandle((HWND)w)); return 0; }},
#define ON_WM_KILLFOCUS()                                                                              \
    {::ui::MapKind::Message, WM_KILLFOCUS, 0, 0, 0, [](::ui::CCmdTarget* t, WPARAM w, LPARAM) -> LRESULT { \
         UI_SELF(t)->OnKillFocus(CWnd::FromHandle((HWND)w)); return 0; }},
// LPARAM holds the hit test in its low word and the mouse message in its high word. The handler's
// BOOL becomes the message result, so it must return a meaningful value.
#define ON_WM_SETCURSOR()                                                                              \
    {::ui::MapKind::Message, WM_SETCURSOR, 0, 0, 0, [](::ui::CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { \
         return UI_SELF(t)->OnSetCursor(CWnd::FromHandle((HWND)w), LOWORD(l), HIWORD(l)); }},
#define ON_WM_CONTEXTMENU()                                                                              \
    {::ui::MapKind::Message, WM_CONTEXTMENU, 0, 0, 0, [](::ui::CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { \
         UI_SELF(t)->OnContextMenu(CWnd::FromHandle((HWND)w), CPoint(l)); return 0; }},
// The handler edits the sender's structure in place; the limits travel back through the pointer,
// not through the result, which is 0.
#define ON_WM_GETMINMAXINFO()                                                                              \
    {::ui::MapKind::Message, WM_GETMINMAXINFO, 0, 0, 0, [](::ui::CCmdTarget* t, WPARAM, LPARAM l) -> LRESULT { \
         UI_SELF(t)->OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(l)); return 0; }},
// The int from OnCreate goes back unchanged to whoever sent WM_CREATE.
#define ON_WM_CREATE()                                                                              \
    {::ui::MapKind::Message, WM_CREATE, 0, 0, 0, [](::ui::CCmdTarget* t, WPARAM, LPARAM l) -> LRESULT { \
         return UI_SELF(t)->OnCreate(reinterpret_cast<LPCREATESTRUCT>(l)); }},
// Code and position share WPARAM, so the position has only 16 bits: 70000 packed there would
// arrive as 4464. The cast changes the pointer's type without any check, and a handle with no live
// window gives a null bar.
#define UI_SCROLL_ENTRY(msg, fn)                                                                   \
    {::ui::MapKind::Message, msg, 0, 0, 0, [](::ui::CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { \
         UI_SELF(t)->fn(LOWORD(w), HIWORD(w), reinterpret_cast<CScrollBar*>(CWnd::FromHandle((HWND)l))); return 0; }},
// The scroll bar argument is the sending control (a slider), cast as the framework does.
#define ON_WM_HSCROLL() UI_SCROLL_ENTRY(WM_HSCROLL, OnHScroll)
#define ON_WM_VSCROLL() UI_SCROLL_ENTRY(WM_VSCROLL, OnVScroll)
// The reflected form is a separate message number, offset by WM_REFLECT_BASE, so a control's own
// entry cannot be confused with a plain WM_HSCROLL entry. It calls HScroll, without the On prefix,
// with the same three arguments.
#define ON_WM_HSCROLL_REFLECT() UI_SCROLL_ENTRY(::ui::WM_REFLECT_BASE + WM_HSCROLL, HScroll)
#define ON_WM_VSCROLL_REFLECT() UI_SCROLL_ENTRY(::ui::WM_REFLECT_BASE + WM_VSCROLL, VScroll)
// The handler's argument order differs from the packing: state is the low word of WPARAM, the
// other window comes from LPARAM and may be null, and the minimized flag is the high word.
#define ON_WM_ACTIVATE()                                                                              \
    {::ui::MapKind::Message, WM_ACTIVATE, 0, 0, 0, [](::ui::CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { \
         UI_SELF(t)->OnActivate(LOWORD(w), CWnd::FromHandle((HWND)l), HIWORD(w)); return 0; }},
// Answers TRUE whatever the handler does, since OnDrawItem returns nothing; an entry in the map
// therefore counts as having drawn the item.
#define ON_WM_DRAWITEM()                                                                              \
    {::ui::MapKind::Message, WM_DRAWITEM, 0, 0, 0, [](::ui::CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { \
         UI_SELF(t)->OnDrawItem((int)w, reinterpret_cast<LPDRAWITEMSTRUCT>(l)); return TRUE; }},
// The handler reports its size by writing itemWidth and itemHeight into the sender's structure;
// TRUE is returned even if it leaves them untouched.
#define ON_WM_MEASUREITEM()                                                                              \
    {::ui::MapKind::Message, WM_MEASUREITEM, 0, 0, 0, [](::ui::CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { \
         UI_SELF(t)->OnMeasureItem((int)w, reinterpret_cast<LPMEASUREITEMSTRUCT>(l)); return TRUE; }},
// The CDC is a local around the painter in WPARAM and ends with this call, so the handler must not
// keep the pointer.
#define ON_WM_ERASEBKGND()                                                                              \
    {::ui::MapKind::Message, WM_ERASEBKGND, 0, 0, 0, [](::ui::CCmdTarget* t, WPARAM w, LPARAM) -> LRESULT { \
         CDC dc(reinterpret_cast<QPainter*>(w)); return UI_SELF(t)->OnEraseBkgnd(&dc); }},
// The message number alone tells the control kind, so each expansion fixes it as a constant. The
// brush handle returned by OnCtlColor travels back as the message result; the CDC lives only for
// the call.
#define UI_CTLCOLOR_ENTRY(msg, kind)                                                                 \
    {::ui::MapKind::Message, msg, 0, 0, 0, [](::ui::CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { \
         CDC dc(reinterpret_cast<QPainter*>(w));                                                     \
         return reinterpret_cast<LRESULT>(UI_SELF(t)->OnCtlColor(&dc, CWnd::FromHandle((HWND)l), kind)); }},
// One map line expands to five entries that share a single OnCtlColor, which tells them apart by
// its last argument. CTLCOLOR_MSGBOX and CTLCOLOR_SCROLLBAR have no entry here.
#define ON_WM_CTLCOLOR()                                      \
    UI_CTLCOLOR_ENTRY(WM_CTLCOLORBTN, CTLCOLOR_BTN)           \
    UI_CTLCOLOR_ENTRY(WM_CTLCOLORDLG, CTLCOLOR_DLG)           \
    UI_CTLCOLOR_ENTRY(WM_CTLCOLOREDIT, CTLCOLOR_EDIT)         \
    UI_CTLCOLOR_ENTRY(WM_CTLCOLORLISTBOX, CTLCOLOR_LISTBOX)   \
    UI_CTLCOLOR_ENTRY(WM_CTLCOLORSTATIC, CTLCOLOR_STATIC)
