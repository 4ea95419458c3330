// Messages of the account mode beyond those the cameras share.
#pragma once

#include "zelvaro/camera/camera_messages.h"

// To the main window itself: show text wParam in a message box on the GUI thread
// (library threads never show or wait on one).
inline constexpr UINT WM_ACCOUNT_NOTICE = 0x7740;
