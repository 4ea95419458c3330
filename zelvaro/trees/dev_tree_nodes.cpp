/*
 * Builds, refreshes and filters the device and channel nodes of a tree, and drives the device
 * context menu. Each camera keeps the handles of its nodes, so a refresh goes from camera to node,
 * while the menu goes from a node back to its camera through the tree's device map. New nodes
 * start grey with icon 0 and take their real look from RefreshDevNodes. ClearCameraItems has to
 * run before a tree is rebuilt, as the stored handles die with the old nodes.
 */
#include "zelvaro/trees/dev_tree_nodes.h"

#include <QString>

#include "platform/ui/qt/menu.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/camera/camera.h"
#include "zelvaro/camera/mul_camera.h"
#include "zelvaro/main/dev_map.h"
#include "zelvaro/trees/menu_translate.h"
#include "zelvaro/res/templates.h"
#include "zelvaro/trees/tree_messages.h"

// The values follow the field order of DevMenuIds, so a field moved there shifts the commands
// here. A 0 marks a command this menu lacks: alarmBind for LAN, openWeb for the account.
const DevMenuIds kLanMenuIds = {0, 32802, 32803, 32804, 32805, 32806, 32807, 32808,
                                32810, 32812, 32814, 32816, 32818, 32841, 0};
const DevMenuIds kWanMenuIds = {1, 32819, 32820, 32821, 32822, 32823, 32824, 32825,
                                32828, 32830, 32832, 0, 32826, 32844, 32833};

namespace {

// Positions count from 0 and hold only once ShowDevMenu has removed flow, listen and speak.
constexpr int kMenuPlayPos = 1;
constexpr int kMenuRecordPos = 3;

// Playing adds 1 and recording adds 2, so a channel doing both gives 3.
int StateBits(CCamera* camera, int nChn)
{
    return (camera->IsPlaying(nChn) ? 1 : 0) + (camera->IsRecording(nChn) ? 2 : 0);
}

// Null for a null or single-channel camera, so callers use the result both as the test and as the
// pointer.
CMulCamera* Multi(CCamera* camera)
{
    return camera && camera->IsMulChnDev() ? dynamic_cast<CMulCamera*>(camera) : nullptr;
}

} // namespace

std::string TreeText(int id)
{
    CZelvaroApp* app = GetZelvaroApp();
    return app ? app->GetText(id) : std::string();
}

int GetDevImage(CCamera* camera)
{
    if (!camera)
        return 0;
    // The second state flag counts only while the camera is online. An online single-channel
    // camera with that flag that is only recording gets 8 + 2 = 10.
    const int base = !camera->GetOnline() ? 0 : camera->GetState2() ? 8 : 4;
    // A multi-channel device shows just 0, 4 or 8, because playing and recording belong to its
    // channel nodes.
    if (camera->IsMulChnDev())
        return base;
    return base + StateBits(camera, 0);
}

int GetChnImage(CCamera* camera, int nChn)
{
    if (!camera)
        return 0;
    // Channels ignore the second state flag, so their icons stay within 0 to 7: online, playing
    // and recording gives 4 + 3 = 7.
    return (camera->GetOnline() ? 4 : 0) + StateBits(camera, nChn);
}

std::string DevNodeText(CCamera* camera)
{
    std::string name = camera->GetLocation();
    return name.empty() ? camera->GetDevId() : name;
}

std::string ChnNodeText(CCamera* camera, int nChn)
{
    CMulCamera* multi = Multi(camera);
    std::string name = multi ? multi->GetChnName(nChn) : std::string();
    return name.empty() ? "channel" + std::to_string(nChn) : name;
}

HTREEITEM InsertChnNode(CTreeCtrlDrag& tree, CCamera* camera, int nChn, HTREEITEM parent)
{
    HTREEITEM item = tree.InsertItem(ChnNodeText(camera, nChn).c_str(), 0, 0, parent, TVI_LAST);
    if (!item)
        return nullptr;
    tree.SetItemColor(item, kOfflineColor);
    tree.SetItemData(item, kNodeChannel);
    // Only a multi-channel camera has a place for channel handles; RefreshDevNodes finds the node
    // again through this one.
    if (CMulCamera* multi = Multi(camera))
        multi->SetChnTreeItem(nChn, item);
    return item;
}

HTREEITEM InsertRootNode(CTreeCtrlDrag& tree, const char* text, int image, DWORD_PTR data)
{
    HTREEITEM root = tree.InsertItem(text, image, image, TVI_ROOT, TVI_LAST);
    tree.SetItemData(root, data);
    tree.SetItemColor(root, kOnlineColor);
    return root;
}

HTREEITEM InsertDevNode(CTreeCtrlDrag& tree, CCamera* camera, HTREEITEM parent, HTREEITEM after)
{
    HTREEITEM item = tree.InsertItem(DevNodeText(camera).c_str(), 0, 0, parent, after);
    if (!item)
        return nullptr;
    tree.SetItemColor(item, kOfflineColor);
    tree.SetItemData(item, kNodeDevice);
    // Without this handle RefreshDevNodes would take the camera as having no node and leave it
    // grey.
    camera->SetTreeItem(item);
    if (Multi(camera)) {
        for (int i = 0; i < CMulCamera::kChannels; ++i)
            InsertChnNode(tree, camera, i, item);
        // Expanding waits until the channels are in, since a node without children has nothing to
        // expand.
        tree.Expand(item, TVE_EXPAND);
    }
    return item;
}

int RefreshDevNodes(CTreeCtrlDrag& tree, CCamera* camera)
{
    if (!camera)
        return -1;
    HTREEITEM item = camera->GetTreeItem();
    // A camera without a node is normal, for instance when the filter left it out, so this is not
    // an error.
    if (!item)
        return 0;
    // One colour serves the device and its channels, as they go online and offline together.
    const COLORREF colour = camera->GetOnline() ? kOnlineColor : kOfflineColor;
    tree.SetItemText(item, DevNodeText(camera).c_str());
    const int image = GetDevImage(camera);
    tree.SetItemImage(item, image, image);
    tree.SetItemColor(item, colour);
    if (CMulCamera* multi = Multi(camera)) {
        for (int i = 0; i < CMulCamera::kChannels; ++i) {
            HTREEITEM chn = multi->GetChnTreeItem(i);
            if (!chn)
                continue;
            tree.SetItemText(chn, ChnNodeText(camera, i).c_str());
            const int chnImage = GetChnImage(camera, i);
            tree.SetItemImage(chn, chnImage, chnImage);
            tree.SetItemColor(chn, colour);
        }
    }
    return 0;
}

void ClearCameraItems(CDevMap* map)
{
    if (!map)
        return;
    // A camera that the next filter leaves out gets no new node. If it kept its old handle,
    // RefreshDevNodes would write to a deleted item.
    for (CCamera* camera : map->Snapshot()) {
        camera->SetTreeItem(nullptr);
        if (CMulCamera* multi = Multi(camera))
            for (int i = 0; i < CMulCamera::kChannels; ++i)
                multi->SetChnTreeItem(i, nullptr);
    }
}

int ChannelOfItem(CCamera* camera, HTREEITEM item)
{
    return Multi(camera) ? camera->GetChnByTreeItem(item) : 0;
}

std::string FoldCase(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toCaseFolded().toStdString();
}

bool MatchesFilter(CCamera* camera, const std::string& foldedFilter)
{
    // Only the camera's text is folded here. The caller must fold the filter first, or a capital
    // letter in it would never match.
    auto holds = [&](const std::string& s) { return FoldCase(s).find(foldedFilter) != std::string::npos; };
    if (holds(camera->GetDevId()) || holds(camera->GetLocation()))
        return true;
    if (CMulCamera* multi = Multi(camera))
        for (int i = 0; i < CMulCamera::kChannels; ++i)
            if (holds(multi->GetChnName(i)))
                return true;
    return false;
}

void ShowDevMenu(CTreeCtrlDrag& tree, const DevMenuIds& ids, HTREEITEM item, int x, int y)
{
    CMenu menu;
    if (!menu.LoadMenu(IDR_DEVICE_MENU))
        return;
    CMenu* sub = menu.GetSubMenu(ids.subMenu);
    if (!sub)
        return;
    TranslateDevMenu(&tree, sub);
    for (UINT id : {ids.flow, ids.listen, ids.speak})
        sub->DeleteMenu(id, MF_BYCOMMAND);
    CCamera* camera = tree.m_pDevMap ? tree.m_pDevMap->FindDevByTreeItem(item) : nullptr;
    if (!camera)
        return;
    // With several nodes selected the cuts by state are skipped, as the state of one node need not
    // fit the others.
    if (tree.CountSelected() <= 1) {
        const bool deviceNodeOfMulti = camera->IsMulChnDev() && camera->GetTreeItem() == item;
        if (deviceNodeOfMulti) {
            // A 4-channel device node only offers what concerns the whole device.
            sub->DeleteMenu(kMenuRecordPos, MF_BYPOSITION);
            sub->DeleteMenu(kMenuPlayPos, MF_BYPOSITION);
            for (UINT id : {ids.stopPlay, ids.stopRecord, ids.stop, ids.listen, ids.speak})
                sub->DeleteMenu(id, MF_BYCOMMAND);
        } else {
            const int chn = ChannelOfItem(camera, item);
            // A node that matches no channel of a multi-channel camera gets no menu.
            if (chn < 0)
                return;
            const bool recording = camera->IsRecording(chn) != 0;
            const bool playing = camera->IsPlaying(chn) != 0;
            // RECORD (3) goes before PLAY (1), so PLAY keeps its position.
            if (recording) {
                sub->DeleteMenu(kMenuRecordPos, MF_BYPOSITION);
                // Recording stream 1 removes playSub and leaves playMain; any other stream does
                // the reverse. The play branch below cuts the record commands by the same rule.
                sub->DeleteMenu(camera->GetRecordStream(chn) == 1 ? ids.playSub : ids.playMain, MF_BYCOMMAND);
            } else {
                sub->DeleteMenu(ids.stopRecord, MF_BYCOMMAND);
            }
            if (playing) {
                sub->DeleteMenu(kMenuPlayPos, MF_BYPOSITION);
                sub->DeleteMenu(camera->GetPlayStream(chn) == 1 ? ids.recSub : ids.recMain, MF_BYCOMMAND);
            } else {
                sub->DeleteMenu(ids.stopPlay, MF_BYCOMMAND);
                // The general stop stays while either activity runs. An idle channel loses
                // stopRecord, stopPlay and stop, and keeps its play and record entries.
                if (!recording)
                    sub->DeleteMenu(ids.stop, MF_BYCOMMAND);
            }
        }
    }
    sub->TrackPopupMenu(TPM_RIGHTBUTTON, x, y, &tree);
}

bool RunDevCommand(CTreeCtrlDrag& tree, const DevMenuIds& ids, UINT id)
{
    struct Row {
        UINT id;
        UINT message;
        bool everySelected;
    };
    const Row rows[] = {
        {ids.playMain, WM_DEV_PLAY_MAIN, true},    {ids.playSub, WM_DEV_PLAY_SUB, true},
        {ids.stop, WM_DEV_STOP, true},             {ids.stopPlay, WM_DEV_STOP_PLAY, true},
        {ids.recMain, WM_DEV_RECORD_MAIN, true},   {ids.recSub, WM_DEV_RECORD_SUB, true},
        {ids.stopRecord, WM_DEV_STOP_RECORD, true}, {ids.param, WM_DEV_PARAM, false},
        {ids.openWeb, WM_DEV_OPEN_WEB, false},     {ids.sdFile, WM_DEV_SDCARD, false},
        {ids.alarmBind, WM_DEV_ALARM_BIND, false},
    };
    for (const Row& row : rows) {
        // The test for 0 keeps a command absent from this menu from matching an id of 0.
        if (row.id == 0 || row.id != id)
            continue;
        for (HTREEITEM item = tree.GetFirstSelected(); item; item = tree.GetNextSelected(item)) {
            CCamera* camera = tree.m_pDevMap ? tree.m_pDevMap->FindDevByTreeItem(item) : nullptr;
            if (!camera)
                continue;  // roots and groups
            // The device node of a multi-channel camera yields -1 here, a channel node its index.
            const LPARAM lParam = row.everySelected ? ChannelOfItem(camera, item) : 0;
            // The message carries the bare camera pointer and is handled later, so the camera must
            // still exist by then.
            PostToMainWindow(row.message, reinterpret_cast<WPARAM>(camera), lParam);
            // Single-device commands stop at the first selected node that has a camera; roots and
            // groups before it do not count.
            if (!row.everySelected)
                break;
        }
        // The id counts as handled even if no selected node had a camera.
        return true;
    }
    return false;
}
