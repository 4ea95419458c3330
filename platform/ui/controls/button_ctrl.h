// CButton: the window object in front of a button (its state lives in its widget).
#pragma once

#include "platform/ui/controls/button_control.h"
#include "platform/ui/controls/control_host.h"
#include "platform/ui/draw/gdi_objects.h"
#include "platform/ui/qt/wnd.h"

class CButton : public CWnd {
public:
    BOOL Create(LPCTSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id);
    int GetCheck() const { auto* c = Ctl(); return c ? c->GetCheck() : BST_UNCHECKED; }
    void SetCheck(int check) { if (auto* c = Ctl()) c->SetCheck(check); }
    UINT GetButtonStyle() const { auto* c = Ctl(); return c ? c->GetButtonStyle() : 0; }
    // The bitmap stays the caller's, as with the platform's.
    HBITMAP SetBitmap(HBITMAP bitmap);
    HBITMAP GetBitmap() const { return m_bitmap; }
    ui::ButtonControl* Ctl() const { return ui::ControlOf<ui::ButtonControl>(GetWidget()); }
    // An owner-drawn button's drawing, when its parent leaves WM_DRAWITEM to it.
    virtual void DrawItem(LPDRAWITEMSTRUCT item);
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    HBITMAP m_bitmap = nullptr;
};
