// Resource ids of the top bar (129), the left panel (130), the bottom bar (132),
// the login dialog (150) and the view menu (141).
#pragma once

// Control ids below are also the keys of their captions and tooltips in the built-in string table,
// so renumbering a control means moving its string entry too.
inline constexpr int IDD_DLG_TOP_MENU = 129;
inline constexpr int IDD_DLG_LEFT_PANEL = 130;
inline constexpr int IDD_DLG_BOTTOM_MENU = 132;
inline constexpr int IDD_DLG_LOGIN = 150;
inline constexpr unsigned IDR_VIEW_MENU = 141;

// Top bar.
inline constexpr int IDC_BTN_ALARM_FILE = 1000;
inline constexpr int IDC_BTN_RECORD_FILE = 1001;
inline constexpr int IDC_BTN_SDCARD_FILE = 1002;
inline constexpr int IDC_BTN_SYSTEM_CONFIG = 1003;
inline constexpr int IDC_BTN_VIEW = 1004;
inline constexpr int IDC_BTN_GOTO_PLATFORM = 5039;
inline constexpr int IDC_BTN_NEW_ALARM = 5058;
// Menu commands and button clicks both arrive as WM_COMMAND with a 16-bit id, so these two must
// stay below 65536 and apart from the control ids, which end at 5079 here.
inline constexpr unsigned ID_VIEW_LEFT_PANEL = 32773;
inline constexpr unsigned ID_VIEW_BOTTOM_PANEL = 32774;

// Bottom bar.
inline constexpr int IDC_BTN_PLAY_ALL = 1011;
inline constexpr int IDC_BTN_STOP_ALL = 1012;
inline constexpr int IDC_BTN_RECORD_ALL = 1013;
inline constexpr int IDC_BTN_STOP_RECORD_ALL = 1014;
inline constexpr int IDC_BTN_LISTEN = 1015;
inline constexpr int IDC_BTN_SPEAK = 1016;
inline constexpr int IDC_BTN_FULLSCREEN = 1017;
inline constexpr int IDC_BTN_FULLSCREEN_ALL = 1018;
inline constexpr int IDC_BTN_ROLLPLAY = 1019;
// First and last of the eight layout radios. The ids between them, 1021 to 1026, have no names,
// and the bottom bar's template writes the run as plain numbers, so both places must change
// together.
inline constexpr int IDC_RADIO_LAYOUT_1 = 1020;
inline constexpr int IDC_RADIO_LAYOUT_36 = 1027;
// Each _OFF button lies on the same rectangle as its partner, 5077 on 1015 for instance, so one of
// a pair has to be hidden while the other is shown.
inline constexpr int IDC_BTN_LISTEN_OFF = 5077;
inline constexpr int IDC_BTN_SPEAK_OFF = 5078;
inline constexpr int IDC_BTN_ROLLPLAY_OFF = 5079;

// Left panel.
inline constexpr int IDC_TAB_DEV_LIST = 1074;
inline constexpr int IDC_TAB_PTZ = 1075;
inline constexpr int IDC_TAB_VIDEO_PARAM = 1076;

// Login dialog.
inline constexpr int IDC_BTN_MODE_LAN = 5040;
inline constexpr int IDC_BTN_MODE_ACCOUNT = 5041;
inline constexpr int IDC_STATIC_USER = 5001;
inline constexpr int IDC_STATIC_PASSWORD = 5002;
inline constexpr int IDC_COMBO_USER = 5003;
inline constexpr int IDC_EDIT_PASSWORD = 5005;
inline constexpr int IDC_STATIC_SERVER = 5006;
inline constexpr int IDC_EDIT_SERVER = 5007;
inline constexpr int IDC_BTN_SERVER_SAVE = 5008;
inline constexpr int IDC_BTN_SERVER_REFRESH = 5009;
inline constexpr int IDC_BTN_SERVER_SETTING = 5019;
inline constexpr int IDC_BTN_REGISTER = 1082;
inline constexpr int IDC_BTN_RETRIEVE = 1083;
