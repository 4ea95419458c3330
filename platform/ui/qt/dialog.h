// Dialogs: CDialog on a QDialog peer. DoModal runs a nested event loop (re-entrant:
// a handler may run another modal dialog) until EndDialog; Create makes a modeless
// dialog. Children come from the dialog's template through the registered builder;
// then WM_INITDIALOG calls OnInitDialog.
//
// Keys: the message loop first walks PreTranslateMessage from the key's window up to
// its top-level window; CDialog::PreTranslateMessage gives a top-level dialog its
// dialog keys: Esc is IDCANCEL, Enter the focused push button or else the default
// button (a BS_DEFPUSHBUTTON child, else IDOK); an edit that accepts Enter keeps it.
// WM_CLOSE (the title bar's close) is IDCANCEL too, so OnCancel decides.
#pragma once

#include <string>

#include "platform/ui/qt/wnd.h"

class QEventLoop;
class CDialog;

// What the template says about the dialog itself; sizes in pixels, client size.
struct DialogTemplateInfo {
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    DWORD exStyle = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::string caption;
};

// Registered by the resource code: describe answers false for an unknown template
// id (the dialog is then an empty popup); createChildren makes the controls in
// template order.
struct DialogBuilder {
    bool (*describe)(UINT templateId, DialogTemplateInfo* out) = nullptr;
    bool (*createChildren)(CDialog* dialog, UINT templateId) = nullptr;
};

class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    CWnd* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
};
// Binds a control object to the template's control of that id (once).
void DDX_Control(CDataExchange* dx, int id, CWnd& control);

class CDialog : public CWnd {
public:
    CDialog();
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    static void SetDialogBuilder(const DialogBuilder& builder);

    virtual INT_PTR DoModal();
    BOOL Create(UINT templateId, CWnd* parent = nullptr);
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    void EndDialog(int result);
    virtual void DoDataExchange(CDataExchange* dx);
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL IsDialogMessage(MSG* msg);
    DWORD GetDefID() const;
    void SetDefID(UINT id);
    void NextDlgCtrl() const;
    void PrevDlgCtrl() const;
    void GotoDlgCtrl(CWnd* control);

    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void PostNcDestroy() override;

    UINT m_nIDTemplate = 0;
    CWnd* m_pParentWnd = nullptr;

protected:
    LRESULT HandleInitDialog(WPARAM, LPARAM);
    void OnOkCommand() { OnOK(); }
    void OnCancelCommand() { OnCancel(); }
    DECLARE_MESSAGE_MAP()

private:
    BOOL CreateDialogWindow(UINT templateId, CWnd* parent, bool modal);
    QEventLoop* m_loop = nullptr;
    bool m_modal = false;
    bool m_ended = false;
    int m_result = IDCANCEL;
    UINT m_defId = 0;
};
