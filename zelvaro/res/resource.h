// Resource ids of the viewer's own windows.
#pragma once

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_ZELVARO_DIALOG = 102;
inline constexpr int IDP_SOCKETS_INIT_FAILED = 103;
inline constexpr int IDR_MAINFRAME = 128;
// Shared by the version labels of the about box and the login dialog.
inline constexpr int IDC_VERSION = 5010;

// The low four bits are zero because WM_SYSCOMMAND uses them internally.
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;
inline constexpr const char* kVersionText = "V3.02.C3";
