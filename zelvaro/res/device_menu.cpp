// Menu 154: the device menus (LAN, account) and the two tree background menus.
// The pop-up titles are never shown; the items carry the texts.
#include "platform/ui/qt/menu.h"
#include "zelvaro/res/templates.h"

namespace {

// The nesting is written flat: MF_POPUP opens a level and the next unmatched MF_END closes it, so
// PLAY holds 32803 and 32804 and the item after its MF_END is back in the device menu. The four
// outer pop-ups have id 0 and can't be told apart by id, so keep their order. LAN and account
// items with the same text have different ids, 32803 and 32820 for MAIN STREAM, so a command id
// alone tells which menu it came from.
const MenuTemplateItem kDeviceMenu[] = {
    {MF_POPUP, 0, "本地设备菜单2"},
    {MF_STRING, 32802, "STOP"},
    {MF_POPUP, 0, "PLAY"},
    {MF_STRING, 32803, "MAIN STREAM"},
    {MF_STRING, 32804, "SUB STREAM"},
    {MF_END, 0, nullptr},
    {MF_STRING, 32805, "STOP PLAY"},
    {MF_POPUP, 0, "RECORD"},
    {MF_STRING, 32806, "MAIN STREAM"},
    {MF_STRING, 32807, "SUB STREAM"},
    {MF_END, 0, nullptr},
    {MF_STRING, 32808, "STOP RECORDING"},
    {MF_STRING, 32810, "LISTEN"},
    {MF_STRING, 32812, "SPEAK"},
    {MF_STRING, 32814, "DEV PARAM"},
    {MF_STRING, 32816, "OPEN WEB"},
    {MF_STRING, 32818, "SD FILE"},
    {MF_STRING, 32841, "FLOW"},
    {MF_END, 0, nullptr},

    {MF_POPUP, 0, "外网设备菜单2"},
    {MF_STRING, 32819, "STOP"},
    {MF_POPUP, 0, "PLAY"},
    {MF_STRING, 32820, "MAIN STREAM"},
    {MF_STRING, 32821, "SUB STREAM"},
    {MF_END, 0, nullptr},
    {MF_STRING, 32822, "STOP PLAY"},
    {MF_POPUP, 0, "RECORD"},
    {MF_STRING, 32823, "MAIN STREAM"},
    {MF_STRING, 32824, "SUB STREAM"},
    {MF_END, 0, nullptr},
    {MF_STRING, 32825, "STOP RECORD"},
    {MF_STRING, 32828, "LISTEN"},
    {MF_STRING, 32830, "SPEAK"},
    {MF_STRING, 32832, "DEV PARAM"},
    {MF_STRING, 32826, "SD FILE"},
    {MF_STRING, 32844, "FLOW"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING, 32833, "ALARM BIND"},
    {MF_END, 0, nullptr},

    {MF_POPUP, 0, "本地菜单"},
    {MF_STRING, 32839, "AUTO PLAY"},
    {MF_END, 0, nullptr},

    {MF_POPUP, 0, "外网菜单"},
    {MF_STRING, 32837, "ADD DEVICE"},
    {MF_STRING, 32834, "AUTHORIZE MANAGE"},
    {MF_END, 0, nullptr},
};

} // namespace

void RegisterViewerMenus()
{
    // All four pop-ups go in under one id, so whoever loads IDR_DEVICE_MENU gets them together and
    // has to pick out the one to show.
    RegisterMenuTemplate(IDR_DEVICE_MENU, kDeviceMenu);
}
