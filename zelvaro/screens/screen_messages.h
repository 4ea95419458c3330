// Messages between the video panes, the screen grid and the main window.
#pragma once

#include "platform/ui/core/ui_types.h"
#include "zelvaro/camera/camera_messages.h"  // WM_VIDEO_DETACH, WM_VIDEO_ATTACH: the cameras send them

inline constexpr UINT WM_SCREEN_DRAG_BEGIN = 0x7400;
inline constexpr UINT WM_SCREEN_FULLSCREEN = 0x7401;
inline constexpr UINT WM_SCREEN_EXIT_FULLSCREEN = 0x7402;
inline constexpr UINT WM_SCREEN_DRAG_DROP = 0x7403;
inline constexpr UINT WM_SCREEN_FULLSCREEN_STATE = 0x7404;
inline constexpr UINT WM_ROLLPLAY_NEXT = 0x7405;
inline constexpr UINT WM_SCREEN_SELECTED = 0x7412;
inline constexpr UINT WM_CHANNEL_SELECTED = 0x7700;
inline constexpr UINT WM_PTZ_COMMAND = 0x7710;
inline constexpr UINT WM_LAYOUT_CHANGED = 0x1910;

// Commands a pane posts to the main window: wParam the camera, lParam the channel.
inline constexpr UINT WM_DEV_STOP = 0x0413;
inline constexpr UINT WM_DEV_STOP_PLAY = 0x0414;
inline constexpr UINT WM_DEV_RECORD_MAIN = 0x0415;
inline constexpr UINT WM_DEV_RECORD_SUB = 0x0416;
inline constexpr UINT WM_DEV_STOP_RECORD = 0x0417;
inline constexpr UINT WM_DEV_PARAM = 0x0420;
inline constexpr UINT WM_DEV_OPEN_WEB = 0x0421;
inline constexpr UINT WM_DEV_SDCARD = 0x0422;

inline constexpr int IDB_SCREEN_LOGO = 149;
