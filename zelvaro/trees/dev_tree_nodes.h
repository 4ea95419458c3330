// What the LAN and the account tree share: the icons and texts of device and
// channel nodes, the refresh of a camera's nodes, the name filter, the device menus
// and their command table.
//
// Thread: GUI thread only.
#pragma once

#include <string>
#include <vector>

#include "zelvaro/camera/camera_messages.h"
#include "zelvaro/trees/tree_ctrl_drag.h"

class CCamera;
class CDevMap;

inline constexpr COLORREF kOnlineColor = RGB(0, 0, 0);
inline constexpr COLORREF kOfflineColor = RGB(128, 128, 128);

// Icons of bitmap 553: 0-3 offline, 4-7 online, 8-11 online with the second state
// flag (+1 playing, +2 recording), 12 LAN and filter root, 13 account root, 14 group.
int GetDevImage(CCamera* camera);
int GetChnImage(CCamera* camera, int nChn);
inline constexpr int kImageLanRoot = 12;
inline constexpr int kImageWanRoot = 13;
inline constexpr int kImageGroup = 14;

// The display name, else the device id.
std::string DevNodeText(CCamera* camera);
// The channel's name, else "channel" and its index.
std::string ChnNodeText(CCamera* camera, int nChn);
// The language text of id (empty without an application).
std::string TreeText(int id);

// A black root node at the end of the tree with its text, icon and item data.
HTREEITEM InsertRootNode(CTreeCtrlDrag& tree, const char* text, int image, DWORD_PTR data);
// A grey device node under parent at after (item data 2, icon 0), stored in the
// camera, with the four channel nodes of a 4-channel camera.
HTREEITEM InsertDevNode(CTreeCtrlDrag& tree, CCamera* camera, HTREEITEM parent, HTREEITEM after);
// A channel node appended under parent (item data 3), stored in the channel.
HTREEITEM InsertChnNode(CTreeCtrlDrag& tree, CCamera* camera, int nChn, HTREEITEM parent);
// Text, icon and colour of the camera's nodes. -1 for a null camera, else 0.
int RefreshDevNodes(CTreeCtrlDrag& tree, CCamera* camera);
// Every camera of the map forgets its nodes (before a rebuild).
void ClearCameraItems(CDevMap* map);

// The channel a node stands for: 0 for a single-channel camera, the channel (or -1
// for the device node) of a 4-channel one.
int ChannelOfItem(CCamera* camera, HTREEITEM item);

// Unicode case folding of UTF-8 text, for the filter.
std::string FoldCase(const std::string& text);
// The device id, display name or (4-channel camera) a channel name holds the folded
// filter.
bool MatchesFilter(CCamera* camera, const std::string& foldedFilter);
// A rebuild's camera pass: each camera the filter passes (all when it is empty) gets
// its node through addNode and a state post to the main window, so the new node
// is drawn as the camera stands.
template <class AddNode>
void AddDevNodes(const std::vector<CCamera*>& cameras, const char* filter, AddNode addNode)
{
    const bool filtered = filter && *filter;
    const std::string folded = filtered ? FoldCase(filter) : std::string();
    for (CCamera* camera : cameras) {
        if (filtered && !MatchesFilter(camera, folded))
            continue;
        addNode(camera);
        PostToMainWindow(WM_DEV_STATE_CHANGED, reinterpret_cast<WPARAM>(camera), 0);
    }
}

// The ids of one device menu (sub-menu 0 of menu 154 for LAN, 1 for the account).
struct DevMenuIds {
    int subMenu;
    UINT stop, playMain, playSub, stopPlay, recMain, recSub, stopRecord;
    UINT listen, speak, param, openWeb, sdFile, flow, alarmBind;
};
extern const DevMenuIds kLanMenuIds;
extern const DevMenuIds kWanMenuIds;

// The device menu of item, cut to the state of its camera and channel, at the
// screen point; the commands go to the tree.
void ShowDevMenu(CTreeCtrlDrag& tree, const DevMenuIds& ids, HTREEITEM item, int x, int y);
// The menu commands that reach the main window; false for another id.
bool RunDevCommand(CTreeCtrlDrag& tree, const DevMenuIds& ids, UINT id);
