// The folder chooser and the file chooser, shown with Qt; a test hook answers and
// records instead.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/core/ui_types.h"

namespace ui {

struct ChooserCall {
    enum class Kind { Folder, OpenFile, SaveFile };
    Kind kind;
    HWND owner;
    std::string title;
    std::string filter;   // Qt form ("Videos (*.avi);;All (*)")
    std::string initial;  // folder or file name to start from
};
// Returns whether something was chosen and puts it into *answer. Empty removes it.
using ChooserHook = std::function<bool(const ChooserCall& call, std::string* answer)>;
void SetChooserHook(ChooserHook hook);

// True with the chosen folder (UTF-8, no trailing '/' except for the root).
bool ChooseFolder(HWND owner, const char* title, std::string* folder);
// filter in the framework's form: "Videos (*.avi;*.3gp)|*.avi;*.3gp|All files (*.*)|*.*||".
bool ChooseFile(HWND owner, bool open, const char* title, const char* filter, const char* initial, std::string* path);

// The framework's filter as Qt's ("*.*" is every file).
std::string ToQtFilter(const char* filter);

}  // namespace ui
