// The skinning kit: a skin file (".smf") is a Qt style sheet whose url()s are
// relative to its folder. A window is skinned by its "IDD_" name: the window takes
// the name as its object name and its controls are named "IDC_<id>", so the sheet's
// rules can address them (#IDD_LOGIN, #IDC_1001); the sheet applies to that window
// and its children only, never to windows that were not skinned.
//
// Thread: GUI thread; InitSkin needs the application's QApplication.
#pragma once

#include <string>

#include "platform/ui/core/ui_types.h"

// Non-zero when the kit can work (a QApplication exists). The three pointers are
// unused, as the calling code passes null.
BOOL InitSkin(HINSTANCE instance, void* reserved1, void* reserved2, void* reserved3);
// Reads the skin file; FALSE when it cannot be read. The load is kept even without InitSkin.
BOOL LoadSkinFile(const char* path);
// Skins one window with the loaded sheet under the given name; FALSE for a dead window
// or no sheet.
BOOL SetWindowSkin(HWND window, const char* skinName);
// Ends the kit; windows skinned before keep their look.
void ExitSkin();

// The loaded sheet after url() rewriting (tests).
std::string GetLoadedSkinSheet();
