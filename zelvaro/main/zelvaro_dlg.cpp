#include "zelvaro/main/zelvaro_dlg.h"

#include <string>

#include "platform/skin/skin.h"
#include "platform/ui/qt/menu.h"
#include "platform/ui/qt/win_app.h"
#include "platform/ui/qt/wnd_map.h"
#include "zelvaro/app/about_dlg.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/res/resource.h"

BEGIN_MESSAGE_MAP(CZelvaroDlg, CPublicDlg)
    ON_WM_SYSCOMMAND()
    ON_WM_GETMINMAXINFO()
END_MESSAGE_MAP()

CZelvaroDlg::CZelvaroDlg(CWnd* parent) : CPublicDlg(IDD_ZELVARO_DIALOG, parent)
{
    if (CWinApp* app = AfxGetApp())
        m_hIcon = app->LoadIcon(IDR_MAINFRAME);
}

CZelvaroDlg::~CZelvaroDlg() = default;

BOOL CZelvaroDlg::OnInitDialog()
{
    CPublicDlg::OnInitDialog();

    CMenu* sys = GetSystemMenu(FALSE);
    std::string about = m_pApp ? m_pApp->GetText(IDS_ABOUTBOX) : std::string();
    if (sys && !about.empty()) {
        sys->AppendMenu(MF_SEPARATOR);
        sys->AppendMenu(MF_STRING, IDM_ABOUTBOX, about.c_str());
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    EnableToolTips(TRUE);
    SetWindowSkin(m_hWnd, "IDD_ZELVARO_DIALOG");
    SetWindowText("Lumra Player");
    return TRUE;
}

void CZelvaroDlg::OnSysCommand(UINT id, LPARAM lParam)
{
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal();
    } else {
        CPublicDlg::OnSysCommand(id, lParam);
    }
}

void CZelvaroDlg::OnGetMinMaxInfo(MINMAXINFO* info)
{
    info->ptMinTrackSize.x = kMainMinTrackWidth;
    info->ptMinTrackSize.y = kMainMinTrackHeight;
}

BOOL CZelvaroDlg::PreTranslateMessage(MSG* msg)
{
    // Enter never ends the main window; Esc goes on to the framework, which
    // turns it into OnCancel.
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN)
        return TRUE;
    return CDialog::PreTranslateMessage(msg);
}

void CZelvaroDlg::OnCancel()
{
    EndDialog(IDCANCEL);
}
