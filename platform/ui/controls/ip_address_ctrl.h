// CIPAddressCtrl: the window object in front of an IP address control.
#pragma once

#include "platform/ui/controls/control_host.h"
#include "platform/ui/controls/ip_address_control.h"
#include "platform/ui/qt/wnd.h"

// Passes address calls on to the ui::IpAddressControl behind the window's widget, found through
// Ctl() on each call. Without a control, setters do nothing and the window acts as a blank
// address.
class CIPAddressCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    void SetAddress(BYTE f0, BYTE f1, BYTE f2, BYTE f3) { if (auto* c = Ctl()) c->SetAddress(f0, f1, f2, f3); }
    void SetAddress(DWORD address) { if (auto* c = Ctl()) c->SetAddress(address); }
    int GetAddress(BYTE& f0, BYTE& f1, BYTE& f2, BYTE& f3) const
    {
        // The outputs are set first so that they are defined even when there is no control and 0
        // is returned.
        f0 = f1 = f2 = f3 = 0;
        auto* c = Ctl();
        return c ? c->GetAddress(f0, f1, f2, f3) : 0;
    }
    int GetAddress(DWORD& address) const
    {
        address = 0;
        auto* c = Ctl();
        return c ? c->GetAddress(address) : 0;
    }
    void ClearAddress() { if (auto* c = Ctl()) c->ClearAddress(); }
    BOOL IsBlank() const { auto* c = Ctl(); return c ? c->IsBlank() : TRUE; }
    ui::IpAddressControl* Ctl() const { return ui::ControlOf<ui::IpAddressControl>(GetWidget()); }
};
