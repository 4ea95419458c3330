/*
 * Keeps a one-root tree of the cameras in m_pDevMap. RebuildLanTree is the full path: it empties
 * the tree, drops the old items' colour records and the Shift anchor, then inserts the root and
 * the nodes afresh. OnDevAdded is the short path, appending one camera and posting a state change
 * that comes back to refresh its nodes. m_bFiltered picks the root and holds off additions and
 * count updates. Menu choices return through OnCommand.
 */
#include "zelvaro/trees/tree_lan_dev_list.h"

#include <cstdio>

#include "zelvaro/camera/camera.h"
#include "zelvaro/main/dev_map.h"
#include "zelvaro/trees/dev_tree_nodes.h"
#include "zelvaro/trees/tree_messages.h"

namespace {
constexpr int IDS_LAN_ROOT = 10011;
constexpr int IDS_FILTER_ROOT = 10062;
} // namespace

BEGIN_MESSAGE_MAP(CTreeLANDevList, CTreeCtrlDrag)
    ON_MESSAGE(WM_DEV_ADDED, OnDevAdded)
    ON_MESSAGE(WM_DEV_STATE_CHANGED, OnDevStateChanged)
    ON_WM_RBUTTONDOWN()
END_MESSAGE_MAP()

void CTreeLANDevList::PreSubclassWindow()
{
    // The base sets the image list, which the root's icon index refers to, so it runs before the
    // first insert.
    CTreeCtrlDrag::PreSubclassWindow();
    InsertLanRoot();
}

HTREEITEM CTreeLANDevList::InsertLanRoot()
{
    return InsertRootNode(*this, TreeText(IDS_LAN_ROOT).c_str(), kImageLanRoot, kNodeLanRoot);
}

HTREEITEM CTreeLANDevList::InsertFilterRoot()
{
    return InsertRootNode(*this, TreeText(IDS_FILTER_ROOT).c_str(), kImageLanRoot, kNodeLanRoot);
}

HTREEITEM CTreeLANDevList::AddLanDevNode(CCamera* camera)
{
    HTREEITEM root = GetRootItem();
    if (!camera || !root)
        return nullptr;
    return InsertDevNode(*this, camera, root, TVI_LAST);
}

int CTreeLANDevList::CountOnline() const
{
    int n = 0;
    if (m_pDevMap)
        for (CCamera* camera : m_pDevMap->Snapshot())
            n += camera->GetOnline() ? 1 : 0;
    return n;
}

int CTreeLANDevList::UpdateLanCount()
{
    if (!m_pDevMap)
        return 0;
    // The filter root also carries kNodeLanRoot, so the kind test below could not tell it apart
    // and the counts would overwrite its text.
    if (m_bFiltered)
        return 1;
    HTREEITEM root = GetRootItem();
    if (!root || GetItemData(root) != kNodeLanRoot)
        return 0;
    // With 2 of 5 cameras online the root reads its text followed by "(2/5)"; a longer result is
    // cut to 255 bytes.
    char text[256];
    std::snprintf(text, sizeof text, "%s(%d/%d)", TreeText(IDS_LAN_ROOT).c_str(), CountOnline(),
                  m_pDevMap->GetCount());
    SetItemText(root, text);
    return 1;
}

int CTreeLANDevList::RebuildLanTree(const char* filter)
{
    if (!m_pDevMap)
        return 0;
    // Drawing stays off until the new tree is complete, and every path from here on has to reach
    // SetRedraw(TRUE).
    SetRedraw(FALSE);
    DeleteAllItems();
    ClearColorFonts();
    m_hAnchorItem = nullptr;
    ClearCameraItems(m_pDevMap);
    const std::vector<CCamera*> cameras = m_pDevMap->Snapshot();
    // Set before the root goes in, because UpdateLanCount reads it. The counts come from the map,
    // not from the nodes, so they are right before any camera is inserted.
    m_bFiltered = (filter && *filter) ? TRUE : FALSE;
    if (m_bFiltered) {
        InsertFilterRoot();
    } else {
        InsertLanRoot();
        UpdateLanCount();
    }
    AddDevNodes(cameras, filter, [this](CCamera* camera) { AddLanDevNode(camera); });
    Expand(GetRootItem(), TVE_EXPAND);
    SetRedraw(TRUE);
    return 1;
}

LRESULT CTreeLANDevList::OnDevAdded(WPARAM wParam, LPARAM)
{
    auto* camera = reinterpret_cast<CCamera*>(wParam);
    if (!camera)
        return -1;
    if (m_bFiltered)
        return -2;
    AddLanDevNode(camera);
    Expand(GetRootItem(), TVE_EXPAND);
    // Posted, so the refresh runs after this handler has returned.
    PostMessage(WM_DEV_STATE_CHANGED, wParam, 0);
    return 0;
}

LRESULT CTreeLANDevList::OnDevStateChanged(WPARAM wParam, LPARAM)
{
    return RefreshDevNodes(*this, reinterpret_cast<CCamera*>(wParam));
}

void CTreeLANDevList::ShowLanDevMenu(HTREEITEM item, int x, int y) { ShowDevMenu(*this, kLanMenuIds, item, x, y); }

void CTreeLANDevList::OnRButtonDown(UINT, CPoint)
{
    SetFocus();
    POINT pt{};
    HTREEITEM item = GetCount() == 0 ? nullptr : ItemUnderCursor(&pt);
    if (!item)
        return;  // the LAN tree has no background menu
    // A press on a marked item keeps the whole multiple selection; on an unmarked one it shrinks
    // to that item.
    if (!(GetItemState(item, TVIS_SELECTED) & TVIS_SELECTED))
        SelectOnly(item);
    CCamera* camera = m_pDevMap ? m_pDevMap->FindDevByTreeItem(item) : nullptr;
    if (camera && camera->GetOnline())
        ShowLanDevMenu(item, pt.x, pt.y);
}

BOOL CTreeLANDevList::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // lParam is 0 for a menu command, while a control's notification carries its window handle.
    if (lParam == 0 && RunDevCommand(*this, kLanMenuIds, LOWORD(wParam)))
        return TRUE;
    return CTreeCtrlDrag::OnCommand(wParam, lParam);
}
