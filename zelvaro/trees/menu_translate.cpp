/*
 * Replaces the labels of a loaded menu in place with texts looked up by command id. Both entry
 * points walk the top-level positions through TranslateItem, which goes back into TranslateMenu
 * for a pop-up, so nested pop-ups are covered too. An id without a text keeps the label it was
 * loaded with.
 */
#include "zelvaro/trees/menu_translate.h"

#include <string>

#include "zelvaro/app/zelvaro_app.h"

namespace {
std::string Text(int id)
{
    CZelvaroApp* app = GetZelvaroApp();
    return app ? app->GetText(id) : std::string();
}

// Position i of menu: a pop-up is translated whole; a command takes its text.
// Returns the pop-up at i, or null.
CMenu* TranslateItem(CMenu* menu, int i)
{
    const UINT id = menu->GetMenuItemID(i);
    if (id == 0)
        return nullptr;  // a separator
    // GetMenuItemID gives -1 for a pop-up, which has no command id to look up.
    if (id == static_cast<UINT>(-1)) {
        CMenu* sub = menu->GetSubMenu(i);
        TranslateMenu(sub);
        return sub;
    }
    const std::string s = Text(static_cast<int>(id));
    if (!s.empty())
        menu->ModifyMenu(static_cast<UINT>(i), MF_BYPOSITION | MF_STRING, id, s.c_str());
    return nullptr;
}
} // namespace

int TranslateMenu(CMenu* menu)
{
    if (menu == nullptr || menu->GetSafeHmenu() == nullptr)
        return 0;
    const int n = static_cast<int>(menu->GetMenuItemCount());
    for (int i = 0; i < n; ++i)
        TranslateItem(menu, i);
    return 1;
}

int TranslateDevMenu(CWnd*, CMenu* menu)
{
    if (menu == nullptr || menu->GetSafeHmenu() == nullptr)
        return 0;
    const int n = static_cast<int>(menu->GetMenuItemCount());
    for (int i = 0; i < n; ++i) {
        CMenu* sub = TranslateItem(menu, i);
        if (sub == nullptr || (i != 1 && i != 3))
            continue;
        const std::string label = Text(i == 1 ? IDS_MENU_PLAY : IDS_MENU_RECORD);
        // MF_POPUP makes the id argument a menu handle, so the pop-up's own handle goes back in
        // with the new label.
        if (!label.empty())
            menu->ModifyMenu(static_cast<UINT>(i), MF_BYPOSITION | MF_POPUP,
                             reinterpret_cast<UINT_PTR>(sub->GetSafeHmenu()), label.c_str());
    }
    return 1;
}
