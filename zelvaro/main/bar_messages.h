// Messages between the top bar, the bottom bar, the left panel and the main window.
// The bars post (or send) them to their parent; the main window answers.
#pragma once

#include "platform/ui/core/ui_types.h"

// Top bar: the views, and the panels' show state in wParam (1 shown).
inline constexpr UINT WM_SHOW_ALARM_VIEW = 0x1400;
inline constexpr UINT WM_SHOW_RECORD_VIEW = 0x1401;
inline constexpr UINT WM_SHOW_SDCARD_VIEW = 0x1402;
inline constexpr UINT WM_SHOW_CONFIG_VIEW = 0x1403;
inline constexpr UINT WM_TOGGLE_LEFT_PANEL = 0x1404;
inline constexpr UINT WM_TOGGLE_BOTTOM_PANEL = 0x1405;
// From the main window's alarm refresh to the top bar.
inline constexpr UINT WM_NEW_ALARMS = 0x0605;

// Bottom bar. Posted: play, stop, record, stop record (all panes), listen and
// speak (wParam 1 on, 0 off). Sent: full screen, roll play (wParam 1 on, 0 off;
// also from the main window to the bar when a roll play starts or ends by itself)
// and layout (wParam the screen count; the answer is the count in effect).
inline constexpr UINT WM_BOTTOM_PLAYALL = 0x1900;
inline constexpr UINT WM_BOTTOM_STOPALL = 0x1901;
inline constexpr UINT WM_BOTTOM_RECORDALL = 0x1902;
inline constexpr UINT WM_BOTTOM_STOPRECORDALL = 0x1903;
inline constexpr UINT WM_BOTTOM_LISTEN = 0x1904;
inline constexpr UINT WM_BOTTOM_SPEAK = 0x1905;
inline constexpr UINT WM_BOTTOM_FULLSCREEN = 0x1906;
inline constexpr UINT WM_BOTTOM_FULLSCREEN_ALL = 0x1907;
inline constexpr UINT WM_BOTTOM_ROLLPLAY = 0x1908;
inline constexpr UINT WM_BOTTOM_LAYOUT = 0x1909;
