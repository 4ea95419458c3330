// The base of the viewer's dialogs and panels: captions and tooltips from the
// language texts by control id, Enter never closing a dialog, Esc turned into
// WM_ESCAPE_KEY (or swallowed, in the panel variant), and the table-driven layout
// of child controls.
//
// Thread: GUI thread only.
#pragma once

#include "platform/ui/qt/dialog.h"

class CZelvaroApp;

inline constexpr UINT WM_ESCAPE_KEY = 0x0601;

class CPublicDlg : public CDialog {
public:
    CPublicDlg(UINT templateId, CWnd* parent);
    ~CPublicDlg() override;

    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL OnInitDialog() override;

    // Child-window enumeration callback; context is the dialog. Always TRUE.
    static BOOL SetChildTextProc(HWND child, LPARAM dialog);
    // TTN_NEEDTEXT for any tool: FALSE for a tool without id, TRUE otherwise.
    BOOL OnToolTipNotify(UINT id, NMHDR* header, LRESULT* result);

    CZelvaroApp* m_pApp = nullptr;

protected:
    DECLARE_MESSAGE_MAP()
};

// The bars', panels' and some views' key handling: Enter and Esc both swallowed.
class CPublicPanelDlg : public CPublicDlg {
public:
    using CPublicDlg::CPublicDlg;
    BOOL PreTranslateMessage(MSG* msg) override;
};

// One row of LayoutCtrls. A null window, or one whose window has gone, is skipped.
struct LayoutRow {
    CWnd* window;
    int x;
    int y;
    int width;
    int height;
    int show;   // 1 visible, any other value hidden (with flag 2)
    int flags;  // 1 move and size, 2 set visibility
};
inline constexpr int LAYOUT_MOVE = 1;
inline constexpr int LAYOUT_SHOW = 2;

// Applies each row in order; returns 1.
int LayoutCtrls(CWnd* parent, int count, const LayoutRow* rows);
