// Dialogs 129 (top bar), 130 (left panel) and 132 (bottom bar), and menu 141.
// The bars' buttons have no captions: the skin gives each its picture, the
// language texts of their ids their tooltips. Their places come from the bars'
// layouts; the rectangles here only give a first size.
#include "platform/ui/qt/menu.h"
#include "platform/ui/res/dialog_template.h"
#include "zelvaro/res/bar_ids.h"
#include "zelvaro/res/templates.h"

namespace {

constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
// An auto radio button clears the others of its group when clicked. A group runs from one control
// with WS_GROUP to the next that has it, so only the first radio of a set adds that style.
constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;

const DlgItemTemplate kTopItems[] = {
    {CtrlKind::Button, IDC_BTN_ALARM_FILE, {7, 0, 40, 31}, kPush, ""},
    {CtrlKind::Button, IDC_BTN_RECORD_FILE, {50, 0, 40, 31}, kPush, ""},
    {CtrlKind::Button, IDC_BTN_SDCARD_FILE, {93, 0, 40, 31}, kPush, ""},
    {CtrlKind::Button, IDC_BTN_SYSTEM_CONFIG, {137, 0, 40, 31}, kPush, ""},
    {CtrlKind::Button, IDC_BTN_VIEW, {180, 0, 40, 31}, kPush, ""},
    {CtrlKind::Button, IDC_BTN_GOTO_PLATFORM, {460, 0, 75, 31}, kPush, ""},
};

// The trailing true keeps the _OFF buttons hidden at first, since each covers its partner at x
// 123, 153 or 260. The radios step by 30 from 297, so the last starts at 297 + 7 * 30 = 507 and
// ends at 537, within the bar's 540 units.
const DlgItemTemplate kBottomItems[] = {
    {CtrlKind::Button, IDC_BTN_PLAY_ALL, {3, 4, 30, 28}, kPush, ""},
    {CtrlKind::Button, IDC_BTN_STOP_ALL, {33, 4, 30, 28}, kPush, ""},
    {CtrlKind::Button, IDC_BTN_RECORD_ALL, {63, 4, 30, 28}, kPush, ""},
    {CtrlKind::Button, IDC_BTN_STOP_RECORD_ALL, {93, 4, 30, 28}, kPush, ""},
    {CtrlKind::Button, IDC_BTN_LISTEN, {123, 4, 30, 28}, kPush, ""},
    {CtrlKind::Button, IDC_BTN_LISTEN_OFF, {123, 4, 30, 28}, kPush, "", {}, 0, true},
    {CtrlKind::Button, IDC_BTN_SPEAK, {153, 4, 30, 28}, kPush, ""},
    {CtrlKind::Button, IDC_BTN_SPEAK_OFF, {153, 4, 30, 28}, kPush, "", {}, 0, true},
    {CtrlKind::Button, IDC_BTN_FULLSCREEN, {200, 4, 30, 28}, kPush, ""},
    {CtrlKind::Button, IDC_BTN_FULLSCREEN_ALL, {230, 4, 30, 28}, kPush, ""},
    {CtrlKind::Button, IDC_BTN_ROLLPLAY, {260, 4, 30, 28}, kPush, ""},
    {CtrlKind::Button, IDC_BTN_ROLLPLAY_OFF, {260, 4, 30, 28}, kPush, "", {}, 0, true},
    {CtrlKind::Button, 1020, {297, 4, 30, 28}, kRadio | WS_GROUP, ""},
    {CtrlKind::Button, 1021, {327, 4, 30, 28}, kRadio, ""},
    {CtrlKind::Button, 1022, {357, 4, 30, 28}, kRadio, ""},
    {CtrlKind::Button, 1023, {387, 4, 30, 28}, kRadio, ""},
    {CtrlKind::Button, 1024, {417, 4, 30, 28}, kRadio, ""},
    {CtrlKind::Button, 1025, {447, 4, 30, 28}, kRadio, ""},
    {CtrlKind::Button, 1026, {477, 4, 30, 28}, kRadio, ""},
    {CtrlKind::Button, 1027, {507, 4, 30, 28}, kRadio, ""},
};

// The tab headers carry their texts (the language replaces them).
const DlgItemTemplate kLeftItems[] = {
    {CtrlKind::Button, IDC_TAB_DEV_LIST, {0, 0, 133, 18}, kRadio | WS_GROUP, "Device list"},
    {CtrlKind::Button, IDC_TAB_PTZ, {0, 400, 133, 18}, kRadio, "PTZ"},
    {CtrlKind::Button, IDC_TAB_VIDEO_PARAM, {0, 418, 133, 18}, kRadio, "Video param"},
};

// MF_POPUP opens a level and MF_END closes it, so the two must balance when items are added.
const MenuTemplateItem kViewMenu[] = {
    {MF_POPUP, 0, "View"},
    {MF_STRING, ID_VIEW_LEFT_PANEL, "Left panel"},
    {MF_STRING, ID_VIEW_BOTTOM_PANEL, "Bottom panel"},
    {MF_END, 0, nullptr},
};

} // namespace

// The main template's 540 x 440 units make 810 x 715 pixels, or 1.5 by 1.625 pixels a unit. At
// that scale 31 units are about 50 pixels high, which matches kTopBarHeight.
const DialogTemplate kTopMenuTemplate = {IDD_DLG_TOP_MENU, "DLG_TOP_MENU", {0, 0, 540, 31}, WS_CHILD, "", kTopItems};
// By the same scale 37 units are about 60 pixels, matching kBottomBarHeight.
const DialogTemplate kBottomMenuTemplate = {IDD_DLG_BOTTOM_MENU, "DLG_BOTTOM_MENU", {0, 0, 540, 37}, WS_CHILD, "",
                                            kBottomItems};
// 133 units are 199.5 pixels wide, close to kLeftPanelWidth. WS_CLIPCHILDREN keeps the panel's own
// painting from drawing over its child windows.
const DialogTemplate kLeftPanelTemplate = {IDD_DLG_LEFT_PANEL, "DLG_LEFT_PANEL", {0, 0, 133, 436},
                                           WS_CHILD | WS_CLIPCHILDREN, "", kLeftItems};

// kViewMenu is local to this file, so the menu reaches the window layer only through this call.
void RegisterViewMenu()
{
    RegisterMenuTemplate(IDR_VIEW_MENU, kViewMenu);
}
