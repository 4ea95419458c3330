// The viewer's dialog templates and menus, registered with the window layer by
// RegisterViewerTemplates (idempotent) before the first dialog is made.
#pragma once

#include "platform/ui/res/dialog_template.h"

extern const DialogTemplate kAboutTemplate;
extern const DialogTemplate kZelvaroTemplate;
extern const DialogTemplate kDialogBpsTemplate;
extern const DialogTemplate kVideoScreenTemplate;
extern const DialogTemplate kTopMenuTemplate;
extern const DialogTemplate kBottomMenuTemplate;
extern const DialogTemplate kLeftPanelTemplate;
extern const DialogTemplate kLoginTemplate;
extern const DialogTemplate kLanDevListTemplate;

// Menu 154, the device and tree background menus.
inline constexpr unsigned IDR_DEVICE_MENU = 154;
void RegisterViewerMenus();
// Menu 141, the top bar's view menu.
void RegisterViewMenu();

void RegisterViewerTemplates();
