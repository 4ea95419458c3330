// The viewer's window message ids: what a camera posts to its owner (and to the
// application's main window), the requests the trees, panes, bars and views send
// the main window, and what the main window passes on. The grid's own messages
// between its panes are in zelvaro/screens/screen_messages.h.
#pragma once

#include "platform/ui/core/ui_types.h"

inline constexpr UINT WM_DEV_STATE_CHANGED = 0x0607;
inline constexpr UINT WM_DEV_ONLINE_CHANGED = 0x1B01;
inline constexpr UINT WM_DEV_STATE2_CHANGED = 0x1B02;
inline constexpr UINT WM_DEV_CHNNAME_CHANGED = 0x1B04;
inline constexpr UINT WM_VIDEO_DETACH = 0x7406;
inline constexpr UINT WM_VIDEO_ATTACH = 0x7407;
inline constexpr UINT WM_PARAM_ETH_RESP = 0x7420;
inline constexpr UINT WM_PARAM_WIFI_RESP = 0x7421;
inline constexpr UINT WM_PARAM_PPPOE_RESP = 0x7422;
inline constexpr UINT WM_PARAM_STREAM_RESP = 0x7423;
inline constexpr UINT WM_PARAM_COLOR_RESP = 0x7424;
inline constexpr UINT WM_PARAM_OSD_RESP = 0x7425;
inline constexpr UINT WM_PARAM_AUDIO_RESP = 0x7426;
inline constexpr UINT WM_PARAM_BASEINFO_RESP = 0x7427;
inline constexpr UINT WM_PARAM_ALARM_RESP = 0x7428;
inline constexpr UINT WM_PARAM_RF_RESP = 0x7429;
inline constexpr UINT WM_PARAM_CHNSTREAM_RESP = 0x7432;
inline constexpr UINT WM_PARAM_CHNAUDIO_RESP = 0x7433;
inline constexpr UINT WM_PARAM_CHNCOLOR_RESP = 0x7434;
inline constexpr UINT WM_PARAM_SET_RESP = 0x7435;
inline constexpr UINT WM_SD_DIRLIST_RESP = 0x7436;
inline constexpr UINT WM_SD_FILELIST_RESP = 0x7437;
inline constexpr UINT WM_SD_PLAY_FAILED = 0x7503;
inline constexpr UINT WM_SD_PLAY_STARTED = 0x7504;
inline constexpr UINT WM_SD_PLAY_EVENT = 0x7505;
inline constexpr UINT WM_SD_PLAYPOS_RESP = 0x7507;
inline constexpr UINT WM_SD_PLAYSPEED_RESP = 0x7508;
inline constexpr UINT WM_SD_DOWNLOAD_STATE = 0x7509;

inline constexpr UINT WM_WAN_GETPARAM_FAILED = 0x7721;

// Device requests to the main window (wParam camera, lParam channel unless noted).
inline constexpr UINT WM_DEV_DBLCLICK = 0x0410;        // wParam tree item
inline constexpr UINT WM_DEV_PLAY_MAIN = 0x0411;
inline constexpr UINT WM_DEV_PLAY_SUB = 0x0412;
inline constexpr UINT WM_DEV_STOP = 0x0413;
inline constexpr UINT WM_DEV_STOP_PLAY = 0x0414;
inline constexpr UINT WM_DEV_RECORD_MAIN = 0x0415;
inline constexpr UINT WM_DEV_RECORD_SUB = 0x0416;
inline constexpr UINT WM_DEV_STOP_RECORD = 0x0417;
inline constexpr UINT WM_DEV_LISTEN = 0x0418;
inline constexpr UINT WM_DEV_SPEAK = 0x0419;
inline constexpr UINT WM_DEV_PARAM = 0x0420;
inline constexpr UINT WM_DEV_OPEN_WEB = 0x0421;
inline constexpr UINT WM_DEV_SDCARD = 0x0422;
inline constexpr UINT WM_DEVLIST_COUNT = 0x0423;       // to the device-list panel
inline constexpr UINT WM_DEV_ALARM_BIND = 0x0437;
inline constexpr UINT WM_QUERY_DEVS_STATE = 0x0439;
inline constexpr UINT WM_REFRESH_DEV_TREES = 0x0440;
inline constexpr UINT WM_DEVTREE_SELCHANGED = 0x0441;  // wParam tree item
inline constexpr UINT WM_NEW_ALARMS = 0x0605;
inline constexpr UINT WM_DEV_ADDED = 0x0606;           // to the device-list panel
inline constexpr UINT WM_GROUP_LIST = 0x0608;          // to the device-list panel: wParam the map
inline constexpr UINT WM_WAN_ADD_DEVICE = 0x0621;

// The top bar's view and panel commands.
inline constexpr UINT WM_SHOW_ALARM_VIEW = 0x1400;
inline constexpr UINT WM_SHOW_RECORD_VIEW = 0x1401;
inline constexpr UINT WM_SHOW_SDCARD_VIEW = 0x1402;
inline constexpr UINT WM_SHOW_CONFIG_VIEW = 0x1403;
inline constexpr UINT WM_TOGGLE_LEFT_PANEL = 0x1404;   // wParam 1 show, 0 hide
inline constexpr UINT WM_TOGGLE_BOTTOM_PANEL = 0x1405;
inline constexpr UINT WM_DEVLIST_MAPS = 0x1407;        // to the device-list panel
// The views' back buttons (wParam the view window object).
inline constexpr UINT WM_ALARM_VIEW_BACK = 0x1500;
inline constexpr UINT WM_RECORD_VIEW_BACK = 0x1550;
inline constexpr UINT WM_SDCARD_VIEW_BACK = 0x1600;
inline constexpr UINT WM_CONFIG_VIEW_BACK = 0x1650;
inline constexpr UINT WM_DEVPARAM_VIEW_BACK = 0x1700;

// The bottom bar's commands.
inline constexpr UINT WM_BOTTOM_PLAYALL = 0x1900;
inline constexpr UINT WM_BOTTOM_STOPALL = 0x1901;
inline constexpr UINT WM_BOTTOM_RECORDALL = 0x1902;
inline constexpr UINT WM_BOTTOM_STOPRECORDALL = 0x1903;
inline constexpr UINT WM_BOTTOM_LISTEN = 0x1904;
inline constexpr UINT WM_BOTTOM_SPEAK = 0x1905;
inline constexpr UINT WM_BOTTOM_FULLSCREEN = 0x1906;
inline constexpr UINT WM_BOTTOM_FULLSCREEN_ALL = 0x1907;
inline constexpr UINT WM_BOTTOM_ROLLPLAY = 0x1908;     // also to the bottom bar: the state
inline constexpr UINT WM_BOTTOM_LAYOUT = 0x1909;
inline constexpr UINT WM_LAYOUT_CHANGED = 0x1910;      // from the grid: wParam screen count

inline constexpr UINT WM_DEV_TYPE_CHANGED = 0x1B00;

inline constexpr UINT WM_ROLLPLAY_NEXT = 0x7405;
inline constexpr UINT WM_DEVTREE_RCLICK = 0x7408;
inline constexpr UINT WM_DEVPARAM_SETDEV = 0x7409;     // to the parameter window
inline constexpr UINT WM_DEVPARAM_CHANGEDEV = 0x7411;
inline constexpr UINT WM_SDFILE_SETDEV = 0x7500;       // to the memory-card view
inline constexpr UINT WM_CHANNEL_SELECTED = 0x7700;    // camera / channel
inline constexpr UINT WM_PTZ_COMMAND = 0x7710;         // action 1-4
