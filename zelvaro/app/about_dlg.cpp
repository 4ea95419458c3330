/*
 * Fills the box once its controls exist: the icon in both sizes, if there is an application
 * object, then the version text.
 */
#include "zelvaro/app/about_dlg.h"

#include "platform/ui/qt/win_app.h"
#include "zelvaro/res/resource.h"

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

BOOL CAboutDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    if (CWinApp* app = AfxGetApp()) {
        HICON icon = app->LoadIcon(IDR_MAINFRAME);
        SetIcon(icon, TRUE);
        SetIcon(icon, FALSE);
    }
    SetDlgItemText(IDC_VERSION, kVersionText);
    return TRUE;
}
