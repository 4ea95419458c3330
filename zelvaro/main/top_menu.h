// The top bar (dialog 129): the view buttons, the View menu, the account server
// link and, in account mode, the new-alarm button made with the first new alarm.
// Its clicks become messages to its parent, the main window.
//
// Thread: GUI thread only.
#pragma once

#include "zelvaro/app/public_dlg.h"

class CBlinkButton;

class CDlgTopMenu : public CPublicPanelDlg {
public:
    explicit CDlgTopMenu(CWnd* parent = nullptr);
    ~CDlgTopMenu() override;

    BOOL OnInitDialog() override;
    void OnDestroy();
    void OnSize(UINT type, int cx, int cy);

    void OnAlarmFile();
    void OnRecordFile();
    void OnSdCardFile();
    void OnSystemConfig();
    void OnViewMenu();
    void OnViewLeftPanel();
    void OnViewBottomPanel();
    void OnGotoPlatform();
    void OnNewAlarmClicked();
    // WM_NEW_ALARMS from the main window: -1 when the button cannot be made.
    LRESULT OnNewAlarms(WPARAM wParam, LPARAM lParam);
    void LayoutTopBar();

    BOOL m_bLeftPanelOn = TRUE;
    BOOL m_bBottomPanelOn = TRUE;
    CBlinkButton* m_pBlinkBtn = nullptr;

protected:
    DECLARE_MESSAGE_MAP()

private:
    void PostToParent(UINT message, WPARAM wParam = 0);
};

// The message box of a link that could not be opened.
inline constexpr const char* kLinkFailedText = "提供的超级链接或者指定的文件无法执行";
