// The window layer on Qt in one include.
#pragma once

#include "platform/ui/core/ui_core.h"
#include "platform/ui/qt/choosers.h"
#include "platform/ui/qt/dialog.h"
#include "platform/ui/qt/keys.h"
#include "platform/ui/qt/menu.h"
#include "platform/ui/qt/peer.h"
#include "platform/ui/qt/win_app.h"
#include "platform/ui/qt/window_styles.h"
#include "platform/ui/qt/wnd.h"
#include "platform/ui/qt/wnd_map.h"
