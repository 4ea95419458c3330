/*
 * Gives the device trees their icons, item colours, tooltips and mouse notifications. The item
 * handle ties these together: m_pDevMap resolves it to a camera for tips and ids, m_mapColorFont
 * keeps a colour record under it, and the item data tells the click handlers whether it is a
 * device or channel node. Clicks and caret moves are posted with the handle, so the main window
 * acts on them after the control's notification has returned. Without a device map, items simply
 * have no tip and no id.
 */
#include "zelvaro/trees/tree_ctrl_drag.h"

#include <cstdio>
#include <cstring>

#include "platform/local/records/text_field.h"
#include "zelvaro/camera/camera.h"
#include "zelvaro/camera/mul_camera.h"
#include "zelvaro/main/dev_map.h"
#include "zelvaro/trees/menu_translate.h"
#include "zelvaro/trees/tree_messages.h"

namespace {

// Copies text into a buffer of size bytes, cut at a character boundary.
void CopyCut(const std::string& text, char* buffer, size_t size)
{
    // size - 1 below would wrap round to a huge length for a size of 0.
    if (size == 0)
        return;
    const size_t n = local::Utf8CutLength(text, size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

} // namespace

void PostToMainWindow(UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND main = CCamera::GetMainWindow();
    if (main && IsWindow(main))
        ::PostMessage(main, message, wParam, lParam);
}

// The tooltip range spans all 32-bit ids because a tool's id here is an item handle, not a fixed
// number.
BEGIN_MESSAGE_MAP(CTreeCtrlDrag, CMultiSelTree)
    ON_WM_RBUTTONDOWN()
    ON_WM_ERASEBKGND()
    ON_NOTIFY_REFLECT(NM_DBLCLK, OnDblClick)
    ON_NOTIFY_REFLECT(NM_CLICK, OnClick)
    ON_NOTIFY_REFLECT(TVN_SELCHANGED, OnSelChanged)
    ON_NOTIFY_EX_RANGE(TTN_NEEDTEXTA, 0, 0xFFFFFFFFu, OnToolTipText)
END_MESSAGE_MAP()

CTreeCtrlDrag::CTreeCtrlDrag() = default;

CTreeCtrlDrag::~CTreeCtrlDrag()
{
    // The map owns its Color_Font records through plain pointers, so they are freed by hand.
    for (auto& [item, cf] : m_mapColorFont)
        delete cf;
    m_imgList.DeleteImageList();
}

void CTreeCtrlDrag::PreSubclassWindow()
{
    CMultiSelTree::PreSubclassWindow();
    // Images are 16 pixels wide, the list grows by 15 at a time, and magenta is the transparent
    // colour. The control only borrows the list, which is why it is a member.
    m_imgList.Create(IDB_TREE_ICONS, 16, 15, RGB(255, 0, 255));
    SetImageList(&m_imgList, TVSIL_NORMAL);
    EnableToolTips(TRUE);
}

INT_PTR CTreeCtrlDrag::OnToolHitTest(CPoint point, TOOLINFO* info) const
{
    UINT flags = 0;
    HTREEITEM item = HitTest(POINT{point.x, point.y}, &flags);
    // Only the label counts, not the icon. The item handle becomes the tool id, so moving to
    // another item is a new tool, and LPSTR_TEXTCALLBACK puts off the text until OnToolTipText is
    // asked for it.
    if (!item || !(flags & TVHT_ONITEMLABEL) || !info)
        return -1;
    info->hwnd = m_hWnd;
    info->uId = reinterpret_cast<UINT_PTR>(item);
    GetItemRect(item, &info->rect, TRUE);
    info->lpszText = LPSTR_TEXTCALLBACK;
    return static_cast<INT_PTR>(info->uId);
}

BOOL CTreeCtrlDrag::PreTranslateMessage(MSG* msg) { return CMultiSelTree::PreTranslateMessage(msg); }

std::string CTreeCtrlDrag::GetTipFromText(const char*) { return std::string(); }

int CTreeCtrlDrag::GetItemTip(HTREEITEM item, char* buffer, int size)
{
    if (!m_pDevMap || !buffer || size <= 0)
        return 0;
    CCamera* camera = m_pDevMap->FindDevByTreeItem(item);
    if (!camera)
        return 0;
    std::string tip = camera->GetDevId();
    // A channel node adds its channel to the id: channel 2 of camera "X" reads "X::2", while the
    // camera's own node reads "X".
    if (camera->IsMulChnDev() && camera->GetTreeItem() != item)
        tip += "::" + std::to_string(camera->GetChnByTreeItem(item));
    CopyCut(tip, buffer, static_cast<size_t>(size));
    return 1;
}

std::string CTreeCtrlDrag::GetItemDevId(HTREEITEM item)
{
    CCamera* camera = m_pDevMap ? m_pDevMap->FindDevByTreeItem(item) : nullptr;
    return camera ? camera->GetDevId() : std::string();
}

BOOL CTreeCtrlDrag::OnToolTipText(UINT, NMHDR* header, LRESULT* result)
{
    auto* info = reinterpret_cast<NMTTDISPINFOA*>(header);
    // A tool standing for the tree window itself is not an item.
    if ((info->uFlags & TTF_IDISHWND) && reinterpret_cast<HWND>(header->idFrom) == m_hWnd)
        return FALSE;
    char tip[128] = {};
    if (GetItemTip(reinterpret_cast<HTREEITEM>(header->idFrom), tip, sizeof tip))
        CopyCut(tip, info->szText, sizeof info->szText);
    else
        info->szText[0] = '\0';
    // The text lives in the notification's own szText, so nothing points at the local tip after
    // the return.
    info->lpszText = info->szText;
    if (result)
        *result = 0;
    return TRUE;
}

void CTreeCtrlDrag::SetItemColor(HTREEITEM item, COLORREF color)
{
    if (!item)
        return;
    // A new key starts as a null pointer, and the reference lets the branch below fill the map's
    // slot directly. An existing record keeps its font when only the colour changes.
    Color_Font*& cf = m_mapColorFont[item];
    if (!cf) {
        cf = new Color_Font{};
        cf->logfont.lfFaceName[0] = ' ';  // the tree's own font
    }
    cf->color = color;
    const bool treeFont = cf->logfont.lfFaceName[0] == ' ';
    SetItemColorFont(item, color == static_cast<COLORREF>(-1) ? CLR_DEFAULT : color,
                     treeFont ? nullptr : &cf->logfont);
}

// Goes together with DeleteAllItems: a handle may be used again for a new item, which would then
// find the old item's record.
void CTreeCtrlDrag::ClearColorFonts()
{
    for (auto& [item, cf] : m_mapColorFont)
        delete cf;
    m_mapColorFont.clear();
}

// Sets marks only; the caret is not moved by a call of its own.
void CTreeCtrlDrag::SelectOnly(HTREEITEM item)
{
    if (!item)
        return;
    ClearSelection();
    SetItemState(item, TVIS_SELECTED, TVIS_SELECTED);
}

int CTreeCtrlDrag::TranslateMenu(CMenu* menu) { return ::TranslateMenu(menu); }

int CTreeCtrlDrag::CountSelected() const
{
    int n = 0;
    for (HTREEITEM h = GetFirstSelected(); h; h = GetNextSelected(h))
        ++n;
    return n;
}

void CTreeCtrlDrag::OnRButtonDown(UINT, CPoint point)
{
    UINT flags = 0;
    HTREEITEM item = HitTest(POINT{point.x, point.y}, &flags);
    // A press on empty space passes null, which takes the caret away.
    Select((item && (flags & TVHT_ONITEM)) ? item : nullptr, TVGN_CARET);
    Default();
}

BOOL CTreeCtrlDrag::OnEraseBkgnd(CDC*) { return FALSE; }

HTREEITEM CTreeCtrlDrag::ItemUnderCursor(POINT* screen) const
{
    POINT pt;
    if (!GetCursorPos(&pt))
        return nullptr;
    // Filled in before the hit test, so a caller gets the position even when no item is there. It
    // stays untouched when the cursor cannot be read.
    if (screen)
        *screen = pt;
    ScreenToClient(&pt);
    UINT flags = 0;
    HTREEITEM item = HitTest(pt, &flags);
    return item && (flags & TVHT_ONITEM) ? item : nullptr;
}

HTREEITEM CTreeCtrlDrag::DeviceNodeUnderCursor() const
{
    HTREEITEM item = ItemUnderCursor();
    if (!item)
        return nullptr;
    // Roots and groups are left out here, so clicks on them post nothing.
    const DWORD_PTR data = GetItemData(item);
    return data == kNodeDevice || data == kNodeChannel ? item : nullptr;
}

void CTreeCtrlDrag::OnDblClick(NMHDR*, LRESULT* result)
{
    if (HTREEITEM item = DeviceNodeUnderCursor())
        PostToMainWindow(WM_DEV_DBLCLICK, reinterpret_cast<WPARAM>(item), 0);
    *result = 0;
}

void CTreeCtrlDrag::OnClick(NMHDR*, LRESULT* result)
{
    if (HTREEITEM item = DeviceNodeUnderCursor())
        PostToMainWindow(WM_DEVTREE_RCLICK, reinterpret_cast<WPARAM>(item), 0);
    *result = 0;
}

void CTreeCtrlDrag::OnSelChanged(NMHDR* header, LRESULT* result)
{
    auto* nm = reinterpret_cast<NMTREEVIEW*>(header);
    // The handle itself is posted, since the NMTREEVIEW is valid only during the notification. It
    // is null when the caret was cleared.
    PostToMainWindow(WM_DEVTREE_SELCHANGED, reinterpret_cast<WPARAM>(nm->itemNew.hItem), 0);
    *result = 0;
}
