// A dialog template with every control kind, as a program's resource table is written.
#pragma once

#include "platform/ui/res/dialog_template.h"

// Describes one dialog purely as data: a table of items, each with its kind, id, rectangle, style
// bits and text, and a template that joins the table to the dialog's id, frame and caption. Being
// inline constexpr, it can be included by several sources and still be one definition.
inline constexpr int kEveryKindDialog = 9100;

inline constexpr const char* kKinds[] = {"SMS", "MMS", "Mail"};

// The order carries meaning: WS_GROUP on 1008, 1010 and 1012 splits the radio buttons into LAN/WAN
// and Main/Sub, and ends the second group at the check box. Moving an item across these lines
// changes which buttons exclude each other.
inline constexpr DlgItemTemplate kEveryKindItems[] = {
    {CtrlKind::Static, -1, {8, 8, 40, 8}, SS_LEFT, "Name:"},
    {CtrlKind::Edit, 1001, {52, 8, 100, 12}, WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, ""},
    {CtrlKind::ComboBox, 1002, {52, 24, 100, 60}, CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP, "", kKinds},
    {CtrlKind::IpAddress, 1003, {52, 40, 100, 12}, WS_TABSTOP, ""},
    {CtrlKind::Slider, 1004, {8, 56, 200, 16}, TBS_NOTICKS | TBS_TOOLTIPS | WS_TABSTOP, ""},
    {CtrlKind::Tree, 1005, {8, 76, 96, 80}, TVS_HASBUTTONS | TVS_LINESATROOT | TVS_SHOWSELALWAYS | WS_BORDER, ""},
    {CtrlKind::List, 1006, {108, 76, 140, 80}, LVS_REPORT | LVS_SHOWSELALWAYS | WS_BORDER, ""},
    {CtrlKind::Button, 1007, {8, 160, 100, 40}, BS_GROUPBOX, "Mode"},
    {CtrlKind::Button, 1008, {16, 172, 40, 10}, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, "LAN"},
    {CtrlKind::Button, 1009, {60, 172, 40, 10}, BS_AUTORADIOBUTTON, "WAN"},
    {CtrlKind::Button, 1010, {16, 186, 40, 10}, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, "Main"},
    {CtrlKind::Button, 1011, {60, 186, 40, 10}, BS_AUTORADIOBUTTON, "Sub"},
    {CtrlKind::Button, 1012, {116, 164, 60, 10}, BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP, "Auto play"},
    {CtrlKind::Static, 1013, {116, 178, 60, 24}, SS_GRAYRECT | SS_NOTIFY, ""},
    {CtrlKind::Static, 1014, {176, 178, 60, 24}, SS_GRAYRECT | SS_NOTIFY, ""},
    {CtrlKind::Button, IDOK, {148, 208, 50, 14}, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK"},
    {CtrlKind::Button, IDCANCEL, {200, 208, 50, 14}, BS_PUSHBUTTON | WS_TABSTOP, "Cancel"},
    {CtrlKind::Edit, 1015, {8, 208, 40, 12}, WS_BORDER, "hidden", {}, 0, true},
};

// Keep this size around the items: the lower buttons end at 208 + 14 = 222 and Cancel at 200 + 50
// = 250.
inline constexpr DialogTemplate kEveryKind{kEveryKindDialog, "IDD_EVERY_KIND", {0, 0, 256, 228},
                                           WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, "Every kind",
                                           kEveryKindItems};
