// Dialog 100, the about box.
#include "platform/ui/res/dialog_template.h"
#include "platform/win/message_box.h"
#include "zelvaro/res/resource.h"
#include "zelvaro/res/templates.h"

namespace {

// The version label is created empty, so its text has to be set through IDC_VERSION once the
// dialog exists; the login dialog's label with the same id takes kVersionText straight from its
// template.
const DlgItemTemplate kAboutItems[] = {
    {CtrlKind::Static, -1, {40, 14, 119, 8}, SS_LEFT, "Zelvaro"},
    {CtrlKind::Static, IDC_VERSION, {40, 26, 119, 8}, SS_LEFT, ""},
    {CtrlKind::Button, IDOK, {113, 41, 50, 14}, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, "确定"},
};

} // namespace

const DialogTemplate kAboutTemplate = {IDD_ABOUTBOX, "ABOUTBOX", {0, 0, 170, 62},
                                       WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, "关于 Zelvaro", kAboutItems};

