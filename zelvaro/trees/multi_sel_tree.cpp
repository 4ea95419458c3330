/*
 * Builds multiple selection by setting and clearing TVIS_SELECTED item by item, with Default()
 * running the control's own mouse and key handling in between. The handlers share m_hAnchorItem,
 * the fixed end of a Shift range: a plain click sets it, a Ctrl click drops it, and Shift falls
 * back to the caret when there is none. Default() can move the caret and its mark, so marks are
 * read before it and put right after it.
 */
#include "zelvaro/trees/multi_sel_tree.h"

BEGIN_MESSAGE_MAP(CMultiSelTree, CTreeCtrl)
    ON_WM_LBUTTONDOWN()
    ON_WM_KEYDOWN()
    ON_WM_RBUTTONDOWN()
END_MESSAGE_MAP()

void CMultiSelTree::ClearSelection()
{
    for (HTREEITEM h = GetRootItem(); h; h = GetNextVisibleItem(h))
        if (GetItemState(h, TVIS_SELECTED) & TVIS_SELECTED)
            SetItemState(h, 0, TVIS_SELECTED);
}

void CMultiSelTree::SelectRange(HTREEITEM first, HTREEITEM last)
{
    // One walk in three stages: clear up to whichever end comes first, mark to the other end,
    // clear the rest. With visible items A B C D, first = D and last = B, the walk clears A, stops
    // at B, takes D as end and marks B to D.
    HTREEITEM h = GetRootItem();
    for (; h && h != first && h != last; h = GetNextVisibleItem(h))
        SetItemState(h, 0, TVIS_SELECTED);
    // Neither end is visible. The walk has cleared every visible mark by now, and the caret stays
    // where it was.
    if (!h)
        return;
    HTREEITEM end = h == first ? last : first;
    // The caret moves before the marking, because a caret move changes marks by itself.
    SelectItem(last);
    for (; h; h = GetNextVisibleItem(h)) {
        SetItemState(h, TVIS_SELECTED, TVIS_SELECTED);
        if (h == end) {
            h = GetNextVisibleItem(h);
            break;
        }
    }
    for (; h; h = GetNextVisibleItem(h))
        SetItemState(h, 0, TVIS_SELECTED);
}

HTREEITEM CMultiSelTree::GetFirstSelected() const
{
    for (HTREEITEM h = GetRootItem(); h; h = GetNextVisibleItem(h))
        if (GetItemState(h, TVIS_SELECTED) & TVIS_SELECTED)
            return h;
    return nullptr;
}

HTREEITEM CMultiSelTree::GetNextSelected(HTREEITEM item) const
{
    for (HTREEITEM h = GetNextVisibleItem(item); h; h = GetNextVisibleItem(h))
        if (GetItemState(h, TVIS_SELECTED) & TVIS_SELECTED)
            return h;
    return nullptr;
}

void CMultiSelTree::OnLButtonDown(UINT flags, CPoint point)
{
    UINT hitFlags = 0;
    HTREEITEM hit = HitTest(POINT{point.x, point.y}, &hitFlags);
    if (!hit || !(hitFlags & TVHT_ONITEM)) {
        ClearSelection();
        if (HTREEITEM caret = GetSelectedItem()) {
            SetItemState(caret, TVIS_SELECTED, TVIS_SELECTED);
            m_hAnchorItem = caret;
        }
        Default();
        return;
    }
    if (flags & MK_CONTROL) {
        // Both states are read before Default(), which moves the caret to the clicked item and
        // takes the mark off the old one. They are written back afterwards, so only the clicked
        // item ends up toggled.
        const UINT newState = GetItemState(hit, TVIS_SELECTED) ^ TVIS_SELECTED;
        HTREEITEM caret = GetSelectedItem();
        const UINT caretState = caret ? GetItemState(caret, TVIS_SELECTED) : 0;
        if (caret == hit)
            SelectItem(nullptr);
        Default();
        SetItemState(hit, newState, TVIS_SELECTED);
        if (caret && caret != hit)
            SetItemState(caret, caretState, TVIS_SELECTED);
        m_hAnchorItem = nullptr;
        return;
    }
    if (flags & MK_SHIFT) {
        if (!m_hAnchorItem)
            m_hAnchorItem = GetSelectedItem();
        if (GetSelectedItem() == hit)
            SelectItem(nullptr);
        Default();
        if (m_hAnchorItem) {
            ClearSelection();
            SelectRange(m_hAnchorItem, hit);
        }
        return;
    }
    ClearSelection();
    if (HTREEITEM caret = GetSelectedItem())
        SetItemState(caret, TVIS_SELECTED, TVIS_SELECTED);
    Default();
    m_hAnchorItem = hit;
}

void CMultiSelTree::OnKeyDown(UINT key, UINT, UINT)
{
    if ((key == VK_UP || key == VK_DOWN) && GetKeyState(VK_SHIFT) < 0) {
        HTREEITEM caret = GetSelectedItem();
        if (!m_hAnchorItem) {
            m_hAnchorItem = caret;
            ClearSelection();
        }
        HTREEITEM next = key == VK_UP ? GetPrevVisibleItem(caret) : GetNextVisibleItem(caret);
        if (!next)
            return;
        // A marked neighbour means the range is shrinking. With anchor B and caret D, Shift+Up
        // finds C marked: the caret move takes D's mark away and B to C remain.
        const bool wasSelected = (GetItemState(next, TVIS_SELECTED) & TVIS_SELECTED) != 0;
        SelectItem(next);
        if (!wasSelected)
            SetItemState(caret, TVIS_SELECTED, TVIS_SELECTED);  // growing: the old caret stays in
        return;
    }
    // Shift (0x10) and Ctrl (0x11) lie below this bound, so pressing them alone keeps the anchor
    // and the marks.
    if (key >= 0x20) {
        m_hAnchorItem = nullptr;
        ClearSelection();
    }
    Default();
}

void CMultiSelTree::OnRButtonDown(UINT, CPoint) { Default(); }
