// CEdit: the window object in front of an edit.
#pragma once

#include "platform/ui/controls/control_host.h"
#include "platform/ui/controls/edit_control.h"
#include "platform/ui/qt/wnd.h"

// Passes edit calls on to the ui::EditControl behind the window's widget. Ctl() looks it up again
// on each call, and while it finds none the setters do nothing.
class CEdit : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    void SetLimitText(UINT limit) { if (auto* c = Ctl()) c->SetLimitText(limit); }
    void LimitText(int limit = 0) { SetLimitText(static_cast<UINT>(limit)); }
    UINT GetLimitText() const { auto* c = Ctl(); return c ? c->GetLimitText() : 0; }
    void SetSel(int start, int end, BOOL noScroll = FALSE) { if (auto* c = Ctl()) c->SetSel(start, end, noScroll); }
    // Both ends read 0 when there is no control to ask.
    void GetSel(int& start, int& end) const
    {
        start = end = 0;
        if (auto* c = Ctl())
            c->GetSel(start, end);
    }
    // The second argument is accepted but ignored.
    void ReplaceSel(LPCTSTR text, BOOL = FALSE) { if (auto* c = Ctl()) c->ReplaceSel(text); }
    // Answers TRUE even when there is no control to change.
    BOOL SetReadOnly(BOOL readOnly = TRUE) { if (auto* c = Ctl()) c->SetReadOnly(readOnly); return TRUE; }
    void SetPasswordChar(TCHAR ch) { if (auto* c = Ctl()) c->SetPasswordChar(ch); }
    ui::EditControl* Ctl() const { return ui::ControlOf<ui::EditControl>(GetWidget()); }
};
