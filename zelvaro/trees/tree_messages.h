// Messages of the device trees and the device-list panel: what the trees post to the
// main window, and what the main window sends the panel.
#pragma once

#include "platform/ui/core/ui_types.h"
#include "zelvaro/screens/screen_messages.h"  // WM_DEV_STOP ... WM_DEV_SDCARD, WM_CHANNEL_SELECTED

inline constexpr UINT WM_DEV_DBLCLICK = 0x0410;
inline constexpr UINT WM_DEV_PLAY_MAIN = 0x0411;
inline constexpr UINT WM_DEV_PLAY_SUB = 0x0412;
inline constexpr UINT WM_DEVLIST_COUNT = 0x0423;
inline constexpr UINT WM_DEV_ALARM_BIND = 0x0437;
inline constexpr UINT WM_DEVTREE_SELCHANGED = 0x0441;
inline constexpr UINT WM_DEV_ADDED = 0x0606;
inline constexpr UINT WM_GROUP_LIST = 0x0608;
inline constexpr UINT WM_WAN_ADD_DEVICE = 0x0621;
inline constexpr UINT WM_DEVLIST_MAPS = 0x1407;
inline constexpr UINT WM_DEVTREE_RCLICK = 0x7408;

// Item data of the tree nodes.
inline constexpr DWORD_PTR kNodeLanRoot = 1;  // also the root of either tree while filtered
inline constexpr DWORD_PTR kNodeDevice = 2;
inline constexpr DWORD_PTR kNodeChannel = 3;
inline constexpr DWORD_PTR kNodeWanRoot = 4;
inline constexpr DWORD_PTR kNodeGroup = 6;

inline constexpr UINT IDB_TREE_ICONS = 553;
inline constexpr UINT IDR_DEV_MENU = 154;
