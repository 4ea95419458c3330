// The about box (dialog 100): the program's icon and its version text.
#pragma once

#include "platform/ui/qt/dialog.h"

class CAboutDlg : public CDialog {
public:
    CAboutDlg();
    BOOL OnInitDialog() override;
};
