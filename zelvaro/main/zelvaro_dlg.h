// The main window's frame (dialog 102): title, icon, skin, the About item of the
// system menu, the minimum tracking size, and its end. The bars, the grid, the views
// and the mode start are added on it by the main window's own code.
#pragma once

#include "zelvaro/app/public_dlg.h"

inline constexpr int kMainMinTrackWidth = 800;
inline constexpr int kMainMinTrackHeight = 700;

class CZelvaroDlg : public CPublicDlg {
public:
    explicit CZelvaroDlg(CWnd* parent = nullptr);
    ~CZelvaroDlg() override;

    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL OnInitDialog() override;
    void OnCancel() override;
    void OnSysCommand(UINT id, LPARAM lParam);
    void OnGetMinMaxInfo(MINMAXINFO* info);

protected:
    HICON m_hIcon = nullptr;
    DECLARE_MESSAGE_MAP()
};
