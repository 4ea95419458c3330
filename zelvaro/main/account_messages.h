// Messages of the account mode beyond those the cameras share.
#pragma once

#include "platform/ui/core/ui_types.h"

// To the device-list panel: wParam = the main window's GroupMap (under its device map's lock).
inline constexpr UINT WM_GROUP_LIST = 0x0608;
// To the device-list panel: wParam = the CDevMap, lParam = the GroupMap.
inline constexpr UINT WM_DEVLIST_MAPS = 0x1407;
// To the main window itself: show text wParam in a message box on the GUI thread
// (library threads never show or wait on one).
inline constexpr UINT WM_ACCOUNT_NOTICE = 0x7740;
