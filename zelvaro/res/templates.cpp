#include "zelvaro/res/templates.h"

void RegisterViewerTemplates()
{
    static const bool registered = [] {
        for (const DialogTemplate* t : {&kAboutTemplate, &kZelvaroTemplate, &kDialogBpsTemplate, &kVideoScreenTemplate,
                                      &kLanDevListTemplate})
            RegisterDialogTemplate(*t);
        RegisterViewerMenus();
        return true;
    }();
    (void)registered;
}
