// Run-time creation and the few operations of the fronts that are more than a call.
#include <cstring>

#include "platform/ui/controls/button_ctrl.h"
#include "platform/ui/controls/combo_ctrl.h"
#include "platform/ui/controls/control_factory.h"
#include "platform/ui/controls/edit_ctrl.h"
#include "platform/ui/controls/ip_address_ctrl.h"
#include "platform/ui/controls/list_ctrl.h"
#include "platform/ui/controls/slider_ctrl.h"
#include "platform/ui/controls/static_ctrl.h"
#include "platform/ui/controls/tree_ctrl.h"

// The text is handed to the widget as it is made.
BOOL CButton::Create(LPCTSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return ui::CreateControl(this, CtrlKind::Button, style, rect, parent, id, text);
}

// Hands back the previous handle without deleting it, so the caller stays responsible for both
// bitmaps. The pixels are converted into a pixmap here; later drawing into the bitmap does not
// show until it is set again. A handle with no bitmap object clears the image.
HBITMAP CButton::SetBitmap(HBITMAP bitmap)
{
    HBITMAP old = m_bitmap;
    m_bitmap = bitmap;
    if (auto* c = Ctl()) {
        CBitmap* b = CBitmap::FromHandle(bitmap);
        c->SetBitmapImage(b == nullptr ? QIcon() : QIcon(QPixmap::fromImage(b->Image())));
    }
    return old;
}

// Draws nothing; an owner-drawn button overrides it and is called from OnChildNotify.
void CButton::DrawItem(LPDRAWITEMSTRUCT) {}

BOOL CButton::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // TRUE tells the caller that the message is dealt with. A WM_DRAWITEM without a record goes on
    // to CWnd, since DrawItem would have nothing to read.
    if (message == WM_DRAWITEM && lParam != 0) {
        DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
        if (result != nullptr)
            *result = TRUE;
        return TRUE;
    }
    return CWnd::OnChildNotify(message, wParam, lParam, result);
}

BOOL CStatic::Create(LPCTSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return ui::CreateControl(this, CtrlKind::Static, style, rect, parent, id, text);
}

HBITMAP CStatic::SetBitmap(HBITMAP bitmap)
{
    HBITMAP old = m_bitmap;
    m_bitmap = bitmap;
    // Unlike the button, the control gets the bitmap object itself, or null.
    if (auto* c = Ctl())
        c->SetBitmap(CBitmap::FromHandle(bitmap));
    return old;
}

BOOL CEdit::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return ui::CreateControl(this, CtrlKind::Edit, style, rect, parent, id);
}

// Starts with an empty list, as no items are passed.
BOOL CComboBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return ui::CreateControl(this, CtrlKind::ComboBox, style, rect, parent, id);
}

// The buffer must hold the text and its terminator: "abc" takes 4 bytes. No size is passed, so ask
// with a null buffer first, which returns the length and copies nothing. A negative result leaves
// the buffer as it was.
int CComboBox::GetLBText(int at, LPTSTR buffer) const
{
    std::string s;
    int n = GetLBText(at, s);
    if (n < 0 || buffer == nullptr)
        return n;
    std::memcpy(buffer, s.c_str(), s.size() + 1);
    return n;
}

BOOL CIPAddressCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return ui::CreateControl(this, CtrlKind::IpAddress, style, rect, parent, id);
}

BOOL CSliderCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return ui::CreateControl(this, CtrlKind::Slider, style, rect, parent, id);
}

BOOL CTreeCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return ui::CreateControl(this, CtrlKind::Tree, style, rect, parent, id);
}

BOOL CListCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return ui::CreateControl(this, CtrlKind::List, style, rect, parent, id);
}
