// A tree with Ctrl and Shift multiple selection over the control's own marks
// (TVIS_SELECTED): several items carry the mark, the caret is apart. Only items in
// expanded branches take part (the walks go in visible order).
//
// Thread: GUI thread only.
#pragma once

#include "platform/ui/controls/tree_ctrl.h"
#include "platform/ui/qt/wnd_map.h"

class CMultiSelTree : public CTreeCtrl {
public:
    CMultiSelTree() = default;

    void ClearSelection();
    // Marks first to last in visible order (either may come first) and clears every
    // other visible mark; the caret goes to last.
    void SelectRange(HTREEITEM first, HTREEITEM last);
    HTREEITEM GetFirstSelected() const;
    HTREEITEM GetNextSelected(HTREEITEM item) const;

    HTREEITEM m_hAnchorItem = nullptr;

    void OnLButtonDown(UINT flags, CPoint point);
    void OnKeyDown(UINT key, UINT repeat, UINT flags);
    void OnRButtonDown(UINT flags, CPoint point);

protected:
    DECLARE_MESSAGE_MAP()
};
