// CStatic: the window object in front of a static.
#pragma once

#include "platform/ui/controls/button_ctrl.h"
#include "platform/ui/controls/static_control.h"

// Puts a CWnd in front of ui::StaticControl, which Ctl finds through the widget on each call;
// GetBitmap returns the handle kept here, without asking the label.
class CStatic : public CWnd {
public:
    BOOL Create(LPCTSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF);
    HBITMAP SetBitmap(HBITMAP bitmap);
    HBITMAP GetBitmap() const { return m_bitmap; }
    ui::StaticControl* Ctl() const { return ui::ControlOf<ui::StaticControl>(GetWidget()); }

private:
    HBITMAP m_bitmap = nullptr;
};
