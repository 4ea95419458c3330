// CComboBox: the window object in front of a combo box.
#pragma once

#include <string>

#include "platform/ui/controls/combo_control.h"
#include "platform/ui/controls/control_host.h"
#include "platform/ui/qt/wnd.h"

// Forwards combo box calls to the ComboControl behind the window's widget and holds no state of
// its own. Ctl() looks the control up on each call, so the inline wrappers also work when there is
// none: they then return CB_ERR, 0 or FALSE, or do nothing.
class CComboBox : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    int AddString(LPCTSTR text) { auto* c = Ctl(); return c ? c->AddString(text) : CB_ERR; }
    int InsertString(int at, LPCTSTR text) { auto* c = Ctl(); return c ? c->InsertString(at, text) : CB_ERR; }
    // An index too large for int turns negative in the cast, so 0xFFFFFFFF arrives as -1 and is
    // refused with CB_ERR.
    int DeleteString(UINT at) { auto* c = Ctl(); return c ? c->DeleteString(static_cast<int>(at)) : CB_ERR; }
    void ResetContent() { if (auto* c = Ctl()) c->ResetContent(); }
    // Without a control this is 0, not CB_ERR, so a loop over the items simply does not run.
    int GetCount() const { auto* c = Ctl(); return c ? c->GetCount() : 0; }
    int GetCurSel() const { auto* c = Ctl(); return c ? c->GetCurSel() : CB_ERR; }
    int SetCurSel(int at) { auto* c = Ctl(); return c ? c->SetCurSel(at) : CB_ERR; }
    int GetLBText(int at, std::string& out) const { auto* c = Ctl(); return c ? c->GetLBText(at, out) : CB_ERR; }
    int GetLBText(int at, LPTSTR buffer) const;  // the caller's buffer holds GetLBTextLen + 1
    int GetLBTextLen(int at) const { auto* c = Ctl(); return c ? c->GetLBTextLen(at) : CB_ERR; }
    int FindString(int start, LPCTSTR prefix) const { auto* c = Ctl(); return c ? c->FindString(start, prefix) : CB_ERR; }
    int FindStringExact(int start, LPCTSTR text) const
    {
        auto* c = Ctl();
        return c ? c->FindStringExact(start, text) : CB_ERR;
    }
    int SelectString(int start, LPCTSTR prefix) { auto* c = Ctl(); return c ? c->SelectString(start, prefix) : CB_ERR; }
    int SetItemData(int at, DWORD_PTR data) { auto* c = Ctl(); return c ? c->SetItemData(at, data) : CB_ERR; }
    // CB_ERR is cast to the unsigned type, so compare the result with the same cast, not with a
    // test for below zero.
    DWORD_PTR GetItemData(int at) const { auto* c = Ctl(); return c ? c->GetItemData(at) : static_cast<DWORD_PTR>(CB_ERR); }
    BOOL LimitText(int limit) { auto* c = Ctl(); return c ? c->LimitText(limit) : FALSE; }
    ui::ComboControl* Ctl() const { return ui::ControlOf<ui::ComboControl>(GetWidget()); }
};
