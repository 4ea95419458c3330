// Dialog 102, the main window. Its children are made in code (the bars, the
// grid and the views); the template gives the frame only.
#include "platform/ui/res/dialog_template.h"
#include "zelvaro/res/resource.h"
#include "zelvaro/res/templates.h"

// 540 x 440 units is 810 x 715 pixels, just above the minimum tracking size.
const DialogTemplate kZelvaroTemplate = {
    IDD_ZELVARO_DIALOG, "ZELVARO_DIALOG", {0, 0, 540, 440},
    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CLIPCHILDREN,
    "Lumra Player", {}};
