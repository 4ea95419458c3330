// The window messages of the camera model: what a camera posts to its owner (and
// to the application's main window), and the account get failure of the main
// window's reply handling.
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
