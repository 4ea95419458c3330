/*
 * Hands the viewer's dialog templates and menus to the window layer in one pass.
 */
#include "zelvaro/res/templates.h"

void RegisterViewerTemplates()
{
    // A local static's initializer runs once, even with concurrent first calls, so later calls
    // register nothing again.
    static const bool registered = [] {
        for (const DialogTemplate* t : {&kAboutTemplate, &kZelvaroTemplate, &kDialogBpsTemplate, &kVideoScreenTemplate,
                                         &kTopMenuTemplate, &kBottomMenuTemplate, &kLeftPanelTemplate, &kLoginTemplate,
                                         &kLanDevListTemplate})
            RegisterDialogTemplate(*t);
        RegisterViewerMenus();
        RegisterViewMenu();
        return true;
    }();
    (void)registered;
}
