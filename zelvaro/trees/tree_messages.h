// The device trees' node kinds and resources; their messages are the viewer's
// (camera_messages.h).
#pragma once

#include "platform/ui/core/ui_types.h"
#include "zelvaro/camera/camera_messages.h"
#include "zelvaro/screens/screen_messages.h"

// Item data of the tree nodes.
inline constexpr DWORD_PTR kNodeLanRoot = 1;  // also the root of either tree while filtered
inline constexpr DWORD_PTR kNodeDevice = 2;
inline constexpr DWORD_PTR kNodeChannel = 3;
inline constexpr DWORD_PTR kNodeWanRoot = 4;
inline constexpr DWORD_PTR kNodeGroup = 6;

inline constexpr UINT IDB_TREE_ICONS = 553;
