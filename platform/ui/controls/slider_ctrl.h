// CSliderCtrl: the window object in front of a trackbar.
#pragma once

#include "platform/ui/controls/control_host.h"
#include "platform/ui/controls/slider_control.h"
#include "platform/ui/qt/wnd.h"

// Passes trackbar calls on to the ui::SliderControl behind the window's widget and keeps no state
// of its own. Ctl looks the control up anew on each call, so no pointer to it is held here. While
// Ctl gives null, the setters do nothing and the calls that return a value give 0, which a caller
// can't tell from a real 0.
class CSliderCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    void SetRange(int min, int max, BOOL redraw = FALSE) { if (auto* c = Ctl()) c->SetRange(min, max, redraw); }
    void SetRangeMin(int min, BOOL redraw = FALSE) { if (auto* c = Ctl()) c->SetRangeMin(min, redraw); }
    void SetRangeMax(int max, BOOL redraw = FALSE) { if (auto* c = Ctl()) c->SetRangeMax(max, redraw); }
    void GetRange(int& min, int& max) const
    {
        // Zeroed first so that both outputs are defined even when there is no control to fill
        // them.
        min = max = 0;
        if (auto* c = Ctl())
            c->GetRange(min, max);
    }
    int GetRangeMin() const { auto* c = Ctl(); return c ? c->GetRangeMin() : 0; }
    int GetRangeMax() const { auto* c = Ctl(); return c ? c->GetRangeMax() : 0; }
    void SetPos(int pos) { if (auto* c = Ctl()) c->SetPos(pos); }
    int GetPos() const { auto* c = Ctl(); return c ? c->GetPos() : 0; }
    int SetPageSize(int page) { auto* c = Ctl(); return c ? c->SetPageSize(page) : 0; }
    int GetPageSize() const { auto* c = Ctl(); return c ? c->GetPageSize() : 0; }
    int SetLineSize(int line) { auto* c = Ctl(); return c ? c->SetLineSize(line) : 0; }
    int GetLineSize() const { auto* c = Ctl(); return c ? c->GetLineSize() : 0; }
    void SetTicFreq(int freq) { if (auto* c = Ctl()) c->SetTicFreq(freq); }
    ui::SliderControl* Ctl() const { return ui::ControlOf<ui::SliderControl>(GetWidget()); }
};
