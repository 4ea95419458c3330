// Messages between the video panes, the screen grid and the main window.
#pragma once

#include "platform/ui/core/ui_types.h"
#include "zelvaro/camera/camera_messages.h"  // the viewer's shared ids: the cameras' and the main window's

inline constexpr UINT WM_SCREEN_DRAG_BEGIN = 0x7400;
inline constexpr UINT WM_SCREEN_FULLSCREEN = 0x7401;
inline constexpr UINT WM_SCREEN_EXIT_FULLSCREEN = 0x7402;
inline constexpr UINT WM_SCREEN_DRAG_DROP = 0x7403;
inline constexpr UINT WM_SCREEN_FULLSCREEN_STATE = 0x7404;
inline constexpr UINT WM_SCREEN_SELECTED = 0x7412;

// The device requests a pane posts (WM_DEV_*) are in camera_messages.h.

inline constexpr int IDB_SCREEN_LOGO = 149;
