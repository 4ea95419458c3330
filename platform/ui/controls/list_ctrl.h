// CListCtrl: the window object in front of a list (list_control.h holds the rules).
#pragma once

#include <string>

#include "platform/ui/controls/control_host.h"
#include "platform/ui/controls/list_control.h"
#include "platform/ui/qt/wnd.h"

// Puts a window object in front of a list: each call looks up the ui::ListControl behind the
// current widget and passes the arguments on. Nothing about the list is kept here, so rows, styles
// and colours live and end with that control. While there is no control, a call does nothing and
// gives a neutral value: -1 for an index, FALSE for success, and 0, null or an empty string for
// the rest.
class CListCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    // Looked up anew on each call rather than cached, and it may be null. The forwarders below
    // test for that; code that uses the pointer directly has to do the same.
    ui::ListControl* Ctl() const { return ui::ControlOf<ui::ListControl>(GetWidget()); }

// params and args bring their own parentheses, so that their commas stay inside one macro
// argument. GetColumnWidth, for example, becomes a const method returning
// ctl_->GetColumnWidth(at), or 0 without a control.
#define UI_LIST_FWD(ret, name, none, params, args) \
    ret name params const { auto* ctl_ = Ctl(); return ctl_ ? ctl_->name args : none; }
// Ctl() gives a non-const pointer even in a const method, so the compiler does not notice a
// changing operation placed in the const form. The right macro has to be picked by hand.
#define UI_LIST_FWD_MUT(ret, name, none, params, args) \
    ret name params { auto* ctl_ = Ctl(); return ctl_ ? ctl_->name args : none; }
    // A setting made while there is no control is dropped, not stored for later, so styles and
    // colours have to be set once the control exists.
    UI_LIST_FWD_MUT(DWORD, SetExtendedStyle, 0, (DWORD exStyle), (exStyle))
    UI_LIST_FWD(DWORD, GetExtendedStyle, 0, (), ())
    UI_LIST_FWD_MUT(CImageList*, SetImageList, nullptr, (CImageList* list, int which), (list, which))
    UI_LIST_FWD(CImageList*, GetImageList, nullptr, (int which), (which))
    void SetHeaderImageList(CImageList* list) { if (auto* c = Ctl()) c->SetHeaderImageList(list); }
    // The defaults are written out again because the forwarder passes all five arguments on. A
    // default changed only in ListControl does not reach callers of this class.
    UI_LIST_FWD_MUT(int, InsertColumn, -1,
                    (int at, LPCTSTR heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1),
                    (at, heading, format, width, subItem))
    UI_LIST_FWD_MUT(BOOL, DeleteColumn, FALSE, (int at), (at))
    UI_LIST_FWD(int, GetColumnWidth, 0, (int at), (at))
    UI_LIST_FWD_MUT(BOOL, SetColumnWidth, FALSE, (int at, int width), (at, width))
    UI_LIST_FWD_MUT(BOOL, SetColumn, FALSE, (int at, const LVCOLUMN* col), (at, col))
    UI_LIST_FWD(BOOL, GetColumn, FALSE, (int at, LVCOLUMN* col), (at, col))
    void LockHeader(bool locked) { if (auto* c = Ctl()) c->LockHeader(locked); }
    // Both overloads come from the same macro; the argument list selects the matching one in
    // ListControl. The fallback is -1 because 0 is a valid row.
    UI_LIST_FWD_MUT(int, InsertItem, -1, (int at, LPCTSTR text), (at, text))
    UI_LIST_FWD_MUT(int, InsertItem, -1, (int at, LPCTSTR text, int image), (at, text, image))
    UI_LIST_FWD_MUT(BOOL, DeleteItem, FALSE, (int at), (at))
    UI_LIST_FWD_MUT(BOOL, DeleteAllItems, FALSE, (), ())
    UI_LIST_FWD(int, GetItemCount, 0, (), ())
    UI_LIST_FWD_MUT(BOOL, SetItemText, FALSE, (int row, int subItem, LPCTSTR text), (row, subItem, text))
    UI_LIST_FWD(std::string, GetItemText, std::string(), (int row, int subItem), (row, subItem))
    UI_LIST_FWD_MUT(BOOL, SetItem, FALSE,
                    (int row, int subItem, UINT mask, LPCTSTR text, int image, UINT state, UINT stateMask, LPARAM lParam),
                    (row, subItem, mask, text, image, state, stateMask, lParam))
    UI_LIST_FWD_MUT(BOOL, SetItemData, FALSE, (int row, DWORD_PTR data), (row, data))
    UI_LIST_FWD(DWORD_PTR, GetItemData, 0, (int row), (row))
    UI_LIST_FWD(int, FindItem, -1, (const LVFINDINFO* find, int start = -1), (find, start))
    UI_LIST_FWD_MUT(BOOL, SetRowColours, FALSE, (int row, COLORREF text, COLORREF textBk), (row, text, textBk))
    UI_LIST_FWD_MUT(BOOL, SetCheck, FALSE, (int row, BOOL checked = TRUE), (row, checked))
    UI_LIST_FWD(BOOL, GetCheck, FALSE, (int row), (row))
    UI_LIST_FWD_MUT(BOOL, SetItemState, FALSE, (int row, UINT state, UINT mask), (row, state, mask))
    UI_LIST_FWD(UINT, GetItemState, 0u, (int row, UINT mask), (row, mask))
    UI_LIST_FWD(int, GetNextItem, -1, (int start, UINT flags), (start, flags))
    UI_LIST_FWD(UINT, GetSelectedCount, 0u, (), ())
    UI_LIST_FWD(POSITION, GetFirstSelectedItemPosition, nullptr, (), ())
    UI_LIST_FWD(int, GetNextSelectedItem, -1, (POSITION & pos), (pos))
    UI_LIST_FWD(int, GetSelectionMark, -1, (), ())
    UI_LIST_FWD_MUT(int, SetSelectionMark, -1, (int row), (row))
    UI_LIST_FWD_MUT(COLORREF, SetTextColor, 0, (COLORREF c), (c))
    UI_LIST_FWD_MUT(COLORREF, SetTextBkColor, 0, (COLORREF c), (c))
    UI_LIST_FWD_MUT(COLORREF, SetBkColor, 0, (COLORREF c), (c))
    UI_LIST_FWD(COLORREF, GetTextColor, 0, (), ())
    UI_LIST_FWD(COLORREF, GetTextBkColor, 0, (), ())
    UI_LIST_FWD(int, HitTest, -1, (POINT pt, UINT* flags = nullptr), (pt, flags))
    UI_LIST_FWD(int, SubItemHitTest, -1, (LVHITTESTINFO * info), (info))
    UI_LIST_FWD(BOOL, GetItemRect, FALSE, (int row, LPRECT rect, int code), (row, rect, code))
    UI_LIST_FWD(BOOL, GetSubItemRect, FALSE, (int row, int subItem, int code, RECT& rect), (row, subItem, code, rect))
    UI_LIST_FWD_MUT(BOOL, EnsureVisible, FALSE, (int row, BOOL partialOk), (row, partialOk))
    UI_LIST_FWD(int, GetTopIndex, 0, (), ())
    UI_LIST_FWD(int, GetCountPerPage, 0, (), ())
#undef UI_LIST_FWD
#undef UI_LIST_FWD_MUT
};
