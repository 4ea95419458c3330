/*
 * Keeps the account's tree of groups and cameras, drawn from two maps: m_pGroupMap for the groups,
 * m_pDevMap for the cameras. A GroupRecord remembers its node in hTreeItem, so AddGroupNode can be
 * asked repeatedly and still gives one node per group. RebuildWanTree relies on this: unfiltered
 * it inserts all groups first, filtered it leaves them to AddWanDevNode, which makes a group when
 * a camera needs it. Right clicks open either the device menu or the background menu, and both
 * report to OnCommand.
 */
#include "zelvaro/trees/tree_wan_dev_list.h"

#include "platform/ui/qt/menu.h"
#include "platform/win/message_box.h"
#include "util/log.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/camera/camera.h"
#include "zelvaro/main/dev_map.h"
#include "zelvaro/trees/dev_tree_nodes.h"
#include "zelvaro/trees/menu_translate.h"
#include "zelvaro/res/templates.h"
#include "zelvaro/trees/tree_messages.h"
#include "zelvaro/app/web_page.h"

namespace {
constexpr int IDS_FILTER_ROOT = 10062;
constexpr UINT ID_WAN_ADD_DEVICE = 32837;
constexpr UINT ID_WAN_AUTHORIZE = 32834;
constexpr int kWanBackMenu = 3;
constexpr const char* kOpenFailed = "提供的超级链接或者指定的文件无法执行";

// Gives the application's own buffer, not a copy, and an empty text when there is no application.
const char* User()
{
    CZelvaroApp* app = GetZelvaroApp();
    return app ? app->m_szUser : "";
}
} // namespace

BEGIN_MESSAGE_MAP(CTreeWANDevList, CTreeCtrlDrag)
    ON_MESSAGE(WM_DEV_STATE_CHANGED, OnDevStateChanged)
    ON_WM_RBUTTONDOWN()
END_MESSAGE_MAP()

HTREEITEM CTreeWANDevList::InsertWanRoot()
{
    return InsertRootNode(*this, User(), kImageWanRoot, kNodeWanRoot);
}

HTREEITEM CTreeWANDevList::InsertFilterRoot()
{
    return InsertRootNode(*this, TreeText(IDS_FILTER_ROOT).c_str(), kImageLanRoot, kNodeLanRoot);
}

HTREEITEM CTreeWANDevList::AddGroupNode(GroupRecord* group)
{
    if (!group || group->nId <= 0)
        return nullptr;
    // Already in the tree. This is valid only while hTreeItem belongs to the current tree, which
    // RebuildWanTree ensures by clearing it.
    if (group->hTreeItem)
        return group->hTreeItem;
    HTREEITEM root = GetRootItem();
    if (!root)
        return nullptr;
    std::string text = m_pGroupMap ? m_pGroupMap->GetGroupName(group) : std::string();
    // A group without a name is shown by its key, so its node is never blank.
    if (text.empty())
        text = GroupKey(User(), group->nId);
    // TVI_FIRST puts each new group on top: groups added as A, B, C appear as C, B, A.
    HTREEITEM item = InsertItem(text.c_str(), kImageGroup, kImageGroup, root, TVI_FIRST);
    if (!item)
        return nullptr;
    SetItemData(item, kNodeGroup);
    SetItemColor(item, kOnlineColor);
    group->hTreeItem = item;
    Expand(item, TVE_EXPAND);
    return item;
}

HTREEITEM CTreeWANDevList::AddWanDevNode(CCamera* camera)
{
    HTREEITEM parent = GetRootItem();
    if (!camera || !parent)
        return nullptr;
    // The root stays the parent unless each step succeeds: an id above 0, a group map, a record
    // under the key of user and id, and a node for it. A camera of group 0 therefore sits directly
    // under the root.
    const int group = static_cast<int>(camera->GetGroup());
    if (group > 0 && m_pGroupMap)
        if (GroupRecord* record = m_pGroupMap->FindGroup(GroupKey(User(), group)))
            if (HTREEITEM node = AddGroupNode(record))
                parent = node;
    HTREEITEM item = InsertDevNode(*this, camera, parent, TVI_FIRST);
    // Expanded after the insert, since an item without children has nothing to expand.
    Expand(parent, TVE_EXPAND);
    return item;
}

int CTreeWANDevList::RebuildWanTree(const char* filter)
{
    if (!m_pDevMap)
        return 0;
    SetRedraw(FALSE);
    DeleteAllItems();
    ClearColorFonts();
    m_hAnchorItem = nullptr;
    ClearCameraItems(m_pDevMap);
    std::vector<GroupRecord*> groups;
    if (m_pGroupMap)
        groups = m_pGroupMap->GroupSnapshot();
    // DeleteAllItems has made these handles stale. Left in place, AddGroupNode would return them
    // and cameras would be inserted under items that no longer exist.
    for (GroupRecord* group : groups)
        group->hTreeItem = nullptr;
    const std::vector<CCamera*> cameras = m_pDevMap->Snapshot();
    m_bFiltered = (filter && *filter) ? TRUE : FALSE;
    if (m_bFiltered) {
        InsertFilterRoot();
    } else {
        InsertWanRoot();
        // Under a filter this loop is skipped, so a group with no matching camera does not appear.
        for (GroupRecord* group : groups)
            AddGroupNode(group);
    }
    AddDevNodes(cameras, filter, [this](CCamera* camera) { AddWanDevNode(camera); });
    Expand(GetRootItem(), TVE_EXPAND);
    SetRedraw(TRUE);
    return 1;
}

LRESULT CTreeWANDevList::OnDevStateChanged(WPARAM wParam, LPARAM)
{
    return RefreshDevNodes(*this, reinterpret_cast<CCamera*>(wParam));
}

void CTreeWANDevList::ShowWanDevMenu(HTREEITEM item, int x, int y) { ShowDevMenu(*this, kWanMenuIds, item, x, y); }

void CTreeWANDevList::ShowWanBackMenu(int x, int y)
{
    CMenu menu;
    if (!menu.LoadMenu(IDR_DEVICE_MENU))
        return;
    // The sub-menu belongs to menu, which has to live until TrackPopupMenu returns.
    CMenu* sub = menu.GetSubMenu(kWanBackMenu);
    if (!sub)
        return;
    TranslateMenu(sub);
    sub->TrackPopupMenu(TPM_RIGHTBUTTON, x, y, this);
}

void CTreeWANDevList::OnRButtonDown(UINT, CPoint)
{
    SetFocus();
    POINT pt{};
    // The cursor is read here as well because ItemUnderCursor returns null both for a failed read
    // and for empty space, and only the second should open the background menu. An empty tree
    // opens no menu.
    if (GetCount() == 0 || !GetCursorPos(&pt))
        return;
    HTREEITEM item = ItemUnderCursor(&pt);
    if (!item) {
        ShowWanBackMenu(pt.x, pt.y);
        return;
    }
    if (!(GetItemState(item, TVIS_SELECTED) & TVIS_SELECTED))
        SelectOnly(item);
    // An item that yields no camera, or one whose camera is offline, gets the background menu
    // instead of the device menu.
    CCamera* camera = m_pDevMap ? m_pDevMap->FindDevByTreeItem(item) : nullptr;
    if (camera && camera->GetOnline())
        ShowWanDevMenu(item, pt.x, pt.y);
    else
        ShowWanBackMenu(pt.x, pt.y);
}

void CTreeWANDevList::OpenAuthorizePage()
{
    CZelvaroApp* app = GetZelvaroApp();
    // The user name is encoded so that it stays one path segment: "a b" becomes
    // "/plsvr/a%20b.html".
    const std::string url =
        app ? ServerPageUrl(app->m_szServerIP, ("/plsvr/" + PercentEncode(app->m_szUser) + ".html").c_str())
            : std::string();
    if (!OpenWebPage(url)) {
        QoWriteLog(QoLogW, "authorize page not opened: server \"%s\"", app ? app->m_szServerIP : "");
        MessageBox(CCamera::GetMainWindow(), kOpenFailed, nullptr, MB_OK);
    }
}

BOOL CTreeWANDevList::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (lParam == 0) {
        const UINT id = LOWORD(wParam);
        if (id == ID_WAN_ADD_DEVICE) {
            // Sent rather than posted, so the main window has dealt with it before this returns.
            // Without a main window the command still counts as handled.
            if (HWND main = CCamera::GetMainWindow(); main && IsWindow(main))
                ::SendMessage(main, WM_WAN_ADD_DEVICE, 0, 0);
            return TRUE;
        }
        if (id == ID_WAN_AUTHORIZE) {
            OpenAuthorizePage();
            return TRUE;
        }
        // The tree's own two commands are tested first, then the device commands, and the base
        // class gets what is left.
        if (RunDevCommand(*this, kWanMenuIds, id))
            return TRUE;
    }
    return CTreeCtrlDrag::OnCommand(wParam, lParam);
}
