// The language texts of menu 154's items, put in before a menu is shown: the
// device trees and the video panes call these on sub-menus 0 and 1, the trees'
// background menus on sub-menus 2 and 3.
//
// Thread: GUI thread only.
#pragma once

#include "platform/ui/qt/menu.h"

// Language texts of the PLAY and RECORD pop-ups' labels.
inline constexpr int IDS_MENU_PLAY = 32835;
inline constexpr int IDS_MENU_RECORD = 32836;

// Every command item, in pop-ups too, takes its language text when there is one.
// 1, or 0 for a null menu.
int TranslateMenu(CMenu* menu);
// As TranslateMenu, and the pop-ups at positions 1 and 3 take texts 32835 and
// 32836 as labels. owner is the window showing the menu.
int TranslateDevMenu(CWnd* owner, CMenu* menu);
