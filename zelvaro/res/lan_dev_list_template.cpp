// Dialog 131, the device-list panel: show-all and search buttons round the filter
// box, and the two device trees of which one is shown.
#include "platform/ui/res/dialog_template.h"
#include "zelvaro/res/templates.h"

namespace {

constexpr DWORD kTreeStyle =
    WS_BORDER | WS_HSCROLL | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_DISABLEDRAGDROP | TVS_SHOWSELALWAYS;

const DlgItemTemplate kLanDevListItems[] = {
    {CtrlKind::Button, 1062, {0, 0, 17, 15}, WS_TABSTOP, ""},
    {CtrlKind::Button, 5038, {201, 0, 17, 15}, WS_TABSTOP, ""},
    {CtrlKind::Edit, 1010, {17, 0, 184, 15}, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, ""},
    {CtrlKind::Tree, 1008, {0, 15, 218, 282}, kTreeStyle, ""},
    {CtrlKind::Tree, 1009, {0, 15, 218, 282}, kTreeStyle, "", {}, 0, true},
};

} // namespace

const DialogTemplate kLanDevListTemplate = {131, "IDD_DLG_LAN_DEV_LIST", {0, 0, 218, 297}, WS_CHILD | WS_VISIBLE, "",
                                            kLanDevListItems};
