// Dialog 139, the screen grid: a child dialog without controls (the panes are made in code).
#include "platform/ui/res/dialog_template.h"
#include "zelvaro/res/templates.h"

const DialogTemplate kVideoScreenTemplate = {139, "DLG_VIDEO_SCREEN", {0, 0, 316, 180}, WS_CHILD, "", {}};
