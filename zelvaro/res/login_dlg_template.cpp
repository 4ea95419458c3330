// Dialog 150, the login dialog. The login dialog places every control itself;
// the rectangles here are the same places in dialog units.
#include "platform/ui/res/dialog_template.h"
#include "platform/win/message_box.h"
#include "zelvaro/res/bar_ids.h"
#include "zelvaro/res/resource.h"
#include "zelvaro/res/templates.h"

namespace {

// Has no WS_GROUP; a button that must start a new group adds it, as IDOK does below.
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;

// WS_GROUP on the LAN radio starts a group and the one on IDOK ends it, so the two modes exclude
// each other. The server row and its two buttons sit at y 228 and 252, below the template's height
// of 223, so they are out of view until the dialog is made taller.
const DlgItemTemplate kLoginItems[] = {
    // The mode pictures come from the skin.
    {CtrlKind::Button, IDC_BTN_MODE_LAN, {67, 31, 90, 54}, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, ""},
    {CtrlKind::Button, IDC_BTN_MODE_ACCOUNT, {193, 31, 90, 54}, BS_AUTORADIOBUTTON | WS_TABSTOP, ""},
    {CtrlKind::Static, IDC_STATIC_USER, {47, 98, 60, 18}, SS_LEFT, "User"},
    {CtrlKind::ComboBox, IDC_COMBO_USER, {107, 98, 153, 12}, CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_TABSTOP, ""},
    {CtrlKind::Static, IDC_STATIC_PASSWORD, {47, 129, 60, 18}, SS_LEFT, "Password"},
    {CtrlKind::Edit, IDC_EDIT_PASSWORD, {107, 129, 153, 12}, ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP, ""},
    {CtrlKind::Button, IDOK, {267, 98, 46, 48}, kPush | WS_GROUP, "Login"},
    {CtrlKind::Button, IDC_BTN_REGISTER, {47, 171, 62, 16}, kPush, "register"},
    {CtrlKind::Button, IDC_BTN_RETRIEVE, {120, 171, 62, 16}, kPush, "retrieve"},
    {CtrlKind::Button, IDC_BTN_SERVER_SETTING, {200, 171, 62, 16}, kPush, "Server"},
    {CtrlKind::Button, IDCANCEL, {273, 171, 62, 16}, kPush, "Quit"},
    {CtrlKind::Static, IDC_VERSION, {7, 202, 67, 12}, SS_LEFT, kVersionText},
    {CtrlKind::Static, IDC_STATIC_SERVER, {47, 228, 80, 18}, SS_LEFT, "Server IP"},
    {CtrlKind::Edit, IDC_EDIT_SERVER, {127, 228, 133, 12}, ES_AUTOHSCROLL | WS_TABSTOP, ""},
    {CtrlKind::Button, IDC_BTN_SERVER_REFRESH, {147, 252, 62, 16}, kPush, "Refresh"},
    {CtrlKind::Button, IDC_BTN_SERVER_SAVE, {220, 252, 62, 16}, kPush, "Save"},
};

} // namespace

// The const gets external linkage from the extern declaration in templates.h; without that include
// it would be local to this file and RegisterViewerTemplates could not link to it.
const DialogTemplate kLoginTemplate = {IDD_DLG_LOGIN, "DLG_LOGIN", {0, 0, 350, 223},
                                       WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, "Login", kLoginItems};
