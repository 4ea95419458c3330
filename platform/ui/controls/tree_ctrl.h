// CTreeCtrl: the window object in front of a tree (tree_control.h holds the rules).
#pragma once

#include <string>

#include "platform/ui/controls/control_host.h"
#include "platform/ui/controls/tree_control.h"
#include "platform/ui/qt/wnd.h"

// Passes tree calls made on a window object to the ui::TreeControl behind its widget. It keeps no
// tree state and no pointer of its own: each forward looks the control up again through Ctl(), so
// it follows whatever GetWidget() gives at that moment. When the lookup yields null, the forward
// does nothing and returns a fixed neutral value. That value (FALSE, null, 0 or an empty string)
// can also be a real answer, so a caller that must tell the two apart has to test Ctl() first.
class CTreeCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    // Null means no tree stands behind the window; direct callers must check for it as the
    // forwards do.
    ui::TreeControl* Ctl() const { return ui::ControlOf<ui::TreeControl>(GetWidget()); }

// params and args carry their own parentheses, so their commas do not split the macro's arguments
// and params can hold default values. With (item, mask) as args, GetItemState becomes
// ctl_->GetItemState(item, mask), or 0u without a control. none shares a conditional expression
// with the call, so the two types must be compatible.
#define UI_TREE_FWD(ret, name, none, params, args) \
    ret name params const { auto* ctl_ = Ctl(); return ctl_ ? ctl_->name args : none; }
// The non-const twin, for calls that change the tree. The compiler does not catch a wrong choice
// between the two, because Ctl() gives a mutable pointer even from a const method.
#define UI_TREE_FWD_MUT(ret, name, none, params, args) \
    ret name params { auto* ctl_ = Ctl(); return ctl_ ? ctl_->name args : none; }
    // Default arguments come from the class the caller names, so these must stay equal to
    // TreeControl's, or the same call would insert at a different place through the window.
    UI_TREE_FWD_MUT(HTREEITEM, InsertItem, nullptr,
                    (LPCTSTR text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST), (text, parent, after))
    UI_TREE_FWD_MUT(HTREEITEM, InsertItem, nullptr,
                    (LPCTSTR text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST),
                    (text, image, selectedImage, parent, after))
    UI_TREE_FWD_MUT(BOOL, DeleteItem, FALSE, (HTREEITEM item), (item))
    UI_TREE_FWD_MUT(BOOL, DeleteAllItems, FALSE, (), ())
    UI_TREE_FWD(UINT, GetCount, 0u, (), ())
    UI_TREE_FWD(HTREEITEM, GetNextItem, nullptr, (HTREEITEM item, UINT code), (item, code))
    UI_TREE_FWD(HTREEITEM, GetRootItem, nullptr, (), ())
    UI_TREE_FWD(HTREEITEM, GetChildItem, nullptr, (HTREEITEM item), (item))
    UI_TREE_FWD(HTREEITEM, GetNextSiblingItem, nullptr, (HTREEITEM item), (item))
    UI_TREE_FWD(HTREEITEM, GetPrevSiblingItem, nullptr, (HTREEITEM item), (item))
    UI_TREE_FWD(HTREEITEM, GetParentItem, nullptr, (HTREEITEM item), (item))
    UI_TREE_FWD(HTREEITEM, GetFirstVisibleItem, nullptr, (), ())
    UI_TREE_FWD(HTREEITEM, GetNextVisibleItem, nullptr, (HTREEITEM item), (item))
    UI_TREE_FWD(HTREEITEM, GetPrevVisibleItem, nullptr, (HTREEITEM item), (item))
    UI_TREE_FWD(HTREEITEM, GetSelectedItem, nullptr, (), ())
    UI_TREE_FWD(HTREEITEM, GetDropHilightItem, nullptr, (), ())
    UI_TREE_FWD(BOOL, ItemHasChildren, FALSE, (HTREEITEM item), (item))
    UI_TREE_FWD(UINT, GetVisibleCount, 0u, (), ())
    UI_TREE_FWD_MUT(BOOL, SelectItem, FALSE, (HTREEITEM item), (item))
    UI_TREE_FWD_MUT(BOOL, Select, FALSE, (HTREEITEM item, UINT code), (item, code))
    BOOL SelectDropTarget(HTREEITEM item) { auto* ctl_ = Ctl(); return ctl_ ? ctl_->Select(item, TVGN_DROPHILITE) : FALSE; }
    UI_TREE_FWD_MUT(BOOL, Expand, FALSE, (HTREEITEM item, UINT code), (item, code))
    UI_TREE_FWD_MUT(BOOL, EnsureVisible, FALSE, (HTREEITEM item), (item))
    UI_TREE_FWD(std::string, GetItemText, std::string(), (HTREEITEM item), (item))
    UI_TREE_FWD_MUT(BOOL, SetItemText, FALSE, (HTREEITEM item, LPCTSTR text), (item, text))
    UI_TREE_FWD(DWORD_PTR, GetItemData, 0, (HTREEITEM item), (item))
    UI_TREE_FWD_MUT(BOOL, SetItemData, FALSE, (HTREEITEM item, DWORD_PTR data), (item, data))
    UI_TREE_FWD(BOOL, GetItemImage, FALSE, (HTREEITEM item, int& image, int& selectedImage), (item, image, selectedImage))
    UI_TREE_FWD_MUT(BOOL, SetItemImage, FALSE, (HTREEITEM item, int image, int selectedImage), (item, image, selectedImage))
    UI_TREE_FWD(UINT, GetItemState, 0u, (HTREEITEM item, UINT mask), (item, mask))
    UI_TREE_FWD_MUT(BOOL, SetItemState, FALSE, (HTREEITEM item, UINT state, UINT mask), (item, state, mask))
    UI_TREE_FWD(BOOL, GetItem, FALSE, (TVITEM* item), (item))
    UI_TREE_FWD_MUT(BOOL, SetItemColorFont, FALSE, (HTREEITEM item, COLORREF color, const LOGFONT* font),
                    (item, color, font))
    UI_TREE_FWD_MUT(BOOL, RemoveItemColorFont, FALSE, (HTREEITEM item), (item))
    UI_TREE_FWD(bool, GetItemColorFont, false, (HTREEITEM item, COLORREF* color, LOGFONT* font, bool* ownFont),
                (item, color, font, ownFont))
    UI_TREE_FWD_MUT(CImageList*, SetImageList, nullptr, (CImageList* list, int which), (list, which))
    UI_TREE_FWD(CImageList*, GetImageList, nullptr, (int which), (which))
    UI_TREE_FWD(HTREEITEM, HitTest, nullptr, (POINT pt, UINT* flags = nullptr), (pt, flags))
    UI_TREE_FWD(HTREEITEM, HitTest, nullptr, (TVHITTESTINFO* info), (info))
    UI_TREE_FWD(BOOL, GetItemRect, FALSE, (HTREEITEM item, LPRECT rect, BOOL textOnly), (item, rect, textOnly))
#undef UI_TREE_FWD
#undef UI_TREE_FWD_MUT
};
