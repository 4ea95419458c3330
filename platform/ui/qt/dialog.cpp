/*
 * Runs modal and modeless dialogs on top of the window layer. CreateDialogWindow makes the widget
 * from the template's description, has the builder add the controls, sends WM_INITDIALOG and only
 * then shows the window. DoModal waits in a nested event loop until EndDialog stores a result and
 * exits it. Enter, Escape and closing are turned into WM_COMMAND messages, so the message map's
 * handlers decide what happens. m_ended records an end that may come before the loop exists.
 */
#include "platform/ui/qt/dialog.h"

#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>

#include "platform/ui/qt/peer.h"

namespace {

DialogBuilder g_builder;

constexpr DWORD kButtonTypeMask = 0x0F;
constexpr DWORD kPushButton = 0x00;
constexpr DWORD kDefPushButton = 0x01;
constexpr DWORD kEditMultiline = 0x0004;
constexpr DWORD kEditWantReturn = 0x1000;

// The dialog's own widget: its keys and close go through the window layer, never
// through QDialog's accept and reject.
class CDialogPeer : public ui::qt::CPeer<QDialog> {
public:
    using CPeer::CPeer;

protected:
    void keyPressEvent(QKeyEvent* e) override { QWidget::keyPressEvent(e); }
};

// The class name alone is not enough, since other kinds of button can share it; the low four style
// bits tell them apart.
bool IsPushButton(const CWnd* w)
{
    if (w == nullptr)
        return false;
    char name[16] = {};
    GetClassName(w->m_hWnd, name, sizeof(name));
    const DWORD type = w->GetStyle() & kButtonTypeMask;
    return std::string(name) == "Button" && (type == kPushButton || type == kDefPushButton);
}

}  // namespace

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_MESSAGE(WM_INITDIALOG, HandleInitDialog)
    ON_COMMAND(IDOK, OnOkCommand)
    ON_COMMAND(IDCANCEL, OnCancelCommand)
END_MESSAGE_MAP()

void CDialog::SetDialogBuilder(const DialogBuilder& builder) { g_builder = builder; }

CDialog::CDialog() = default;
CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

CDialog::~CDialog()
{
    if (m_loop)
        m_loop->exit();
}

BOOL CDialog::CreateDialogWindow(UINT templateId, CWnd* parent, bool modal)
{
    DialogTemplateInfo info;
    // Without a description the defaults are used, also discarding anything a failed describe call
    // wrote into info.
    if (!(g_builder.describe && g_builder.describe(templateId, &info)))
        info = DialogTemplateInfo{};
    // Reset before the window exists, because the WM_INITDIALOG handler may already call
    // EndDialog. IDCANCEL remains the result if the window goes away without EndDialog.
    m_modal = modal;
    m_ended = false;
    m_result = IDCANCEL;
    m_nIDTemplate = templateId;
    m_pParentWnd = parent;
    // Created hidden, so the user does not see the controls being built or the window being
    // centred. The template's own flag is looked at again in info.style below.
    DWORD style = info.style & ~WS_VISIBLE;
    if (modal)
        style &= ~WS_CHILD;
    CWnd* owner = parent;
    // A dialog that is not a child is owned by the top-level window, even when the caller passes a
    // nested panel.
    if (!(style & WS_CHILD) && owner)
        owner = owner->GetTopLevelParent();
    auto* peer = new CDialogPeer();
    peer->m_className = "#32770";
    RECT r{info.x, info.y, info.x + info.width, info.y + info.height};
    if (!CreateFromWidget(peer, "#32770", style, r, owner, 0, info.exStyle, info.caption.c_str())) {
        // When creation fails the peer still belongs to this function.
        delete peer;
        return FALSE;
    }
    if (modal)
        peer->setWindowModality(Qt::ApplicationModal);
    if (g_builder.createChildren)
        g_builder.createChildren(this, templateId);
    // The handler may destroy the window, so the handle is copied and checked with IsWindow
    // afterwards instead of relying on m_hWnd.
    HWND self = m_hWnd;
    if (SendMessage(WM_INITDIALOG, 0, 0) && IsWindow(self)) {
        // TRUE: the focus goes to the first control that takes it. A top-level
        // dialog without one keeps the focus itself (its keys are its own), where
        // Qt would pick the first button of some nested panel on activation.
        bool placed = false;
        // Only direct children are considered, in GetChildren order. A handler that returns FALSE
        // leaves the focus where it put it.
        for (CWnd* c : GetChildren())
            if ((c->GetStyle() & WS_TABSTOP) && c->IsWindowEnabled()) {
                c->GetWidget()->setFocus(Qt::OtherFocusReason);
                placed = true;
                break;
            }
        if (!placed && !(style & WS_CHILD) && GetWidget())
            GetWidget()->setFocus(Qt::OtherFocusReason);
    }
    if (!IsWindow(self))
        return FALSE;
    if (info.style & 0x800 /* DS_CENTER */)
        CenterWindow();
    if ((info.style & WS_VISIBLE) || modal) {
        // A dialog ended during its initialisation is never shown.
        if (!m_ended)
            ShowWindow(SW_SHOW);
    }
    return TRUE;
}

INT_PTR CDialog::DoModal()
{
    if (m_hWnd != nullptr)
        return -1;
    if (!CreateDialogWindow(m_nIDTemplate, m_pParentWnd, true))
        return -1;
    // If initialisation already ended the dialog, there was no loop for EndDialog to exit, and
    // starting one now would wait for an end that has already happened.
    if (!m_ended && m_hWnd != nullptr) {
        QEventLoop loop;
        m_loop = &loop;
        loop.exec(QEventLoop::DialogExec);
        // The loop lives on this stack frame, so the pointer is cleared before the window's
        // destruction can reach PostNcDestroy, which would use it.
        m_loop = nullptr;
    }
    const int result = m_result;
    DestroyWindow();
    return result;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) { return CreateDialogWindow(templateId, parent, false); }

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) { return OnInitDialog(); }

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

// Only marks the end and hides the window. A modal dialog is destroyed by DoModal after its loop
// returns; a modeless one is just hidden here and keeps its window.
void CDialog::EndDialog(int result)
{
    m_result = result;
    m_ended = true;
    if (m_modal) {
        if (QWidget* w = GetWidget())
            w->hide();  // hidden at once, destroyed when DoModal returns
        if (m_loop)
            m_loop->exit();
    } else {
        ShowWindow(SW_HIDE);
    }
}

void CDialog::DoDataExchange(CDataExchange*) {}

// The flag travels in the exchange object: TRUE reads the controls into members, FALSE fills the
// controls from them. The base DoDataExchange moves nothing.
BOOL CDialog::UpdateData(BOOL saveAndValidate)
{
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control)
{
    // The exchange runs on every UpdateData, so a control that already has a window is left alone.
    if (control.m_hWnd == nullptr && dx && dx->m_pDlgWnd)
        control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd);
}

// An ID set through SetDefID wins, then the first direct child styled as default button, then
// IDOK. Setting 0 brings the search back.
DWORD CDialog::GetDefID() const
{
    if (m_defId != 0)
        return m_defId;
    for (CWnd* c : GetChildren())
        if (IsPushButton(c) && (c->GetStyle() & kButtonTypeMask) == kDefPushButton)
            return static_cast<DWORD>(c->GetDlgCtrlID());
    return IDOK;
}

void CDialog::SetDefID(UINT id) { m_defId = id; }

BOOL CDialog::PreTranslateMessage(MSG* msg)
{
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_ESCAPE || msg->wParam == VK_RETURN))
        return IsDialogMessage(msg);
    return FALSE;
}

BOOL CDialog::IsDialogMessage(MSG* msg)
{
    if (m_hWnd == nullptr || (GetStyle() & WS_CHILD) || msg->message != WM_KEYDOWN)
        return FALSE;  // a child dialog is a control of its parent: the parent's keys apply
    if (msg->wParam == VK_ESCAPE) {
        CWnd* cancel = GetDlgItem(IDCANCEL);
        // Sent even when there is no cancel button; the handle is then null and OnCancelCommand is
        // still reached.
        SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel ? cancel->m_hWnd : nullptr));
        return TRUE;
    }
    if (msg->wParam != VK_RETURN)
        return FALSE;
    CWnd* focus = GetFocus();
    if (focus && IsChild(focus)) {
        char name[16] = {};
        GetClassName(focus->m_hWnd, name, sizeof(name));
        // Such an edit field needs Enter for a new line, so the key is left to it. Both styles are
        // required.
        if (std::string(name) == "Edit" && (focus->GetStyle() & kEditMultiline) && (focus->GetStyle() & kEditWantReturn))
            return FALSE;
        // A focused push button takes Enter before the default one does, but only as a direct
        // child: a button in a nested panel has an ID that belongs to that panel.
        if (IsPushButton(focus) && focus->GetParent() == this) {
            if (focus->IsWindowEnabled())
                SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(focus->GetDlgCtrlID()), BN_CLICKED),
                            reinterpret_cast<LPARAM>(focus->m_hWnd));
            return TRUE;
        }
    }
    const DWORD id = GetDefID();
    CWnd* button = GetDlgItem(static_cast<int>(id));
    // A disabled default button swallows Enter, whereas a missing one still lets the command
    // through.
    if (button && !button->IsWindowEnabled())
        return TRUE;
    SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                reinterpret_cast<LPARAM>(button ? button->m_hWnd : nullptr));
    return TRUE;
}

void CDialog::NextDlgCtrl() const
{
    if (GetWidget())
        CWnd::GetFocus() ? CWnd::GetFocus()->GetWidget()->nextInFocusChain()->setFocus(Qt::TabFocusReason) : GetWidget()->setFocus(Qt::TabFocusReason);
}

void CDialog::PrevDlgCtrl() const
{
    if (GetWidget())
        CWnd::GetFocus() ? CWnd::GetFocus()->GetWidget()->previousInFocusChain()->setFocus(Qt::BacktabFocusReason) : GetWidget()->setFocus(Qt::BacktabFocusReason);
}

void CDialog::GotoDlgCtrl(CWnd* control)
{
    if (control)
        control->SetFocus();
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Closing acts as Cancel and is not passed on to CWnd, so a handler that does not end the
    // dialog keeps it open.
    if (message == WM_CLOSE) {
        CWnd* cancel = GetDlgItem(IDCANCEL);
        SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel ? cancel->m_hWnd : nullptr));
        return 0;
    }
    return CWnd::DefWindowProc(message, wParam, lParam);
}

void CDialog::PostNcDestroy()
{
    // Destroying the window from inside the loop must also end it, or DoModal would go on waiting
    // for a dialog that is gone.
    if (m_loop)
        m_loop->exit();
    m_ended = true;
    CWnd::PostNcDestroy();
}
