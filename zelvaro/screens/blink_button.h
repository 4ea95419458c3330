// The top bar's alarm button: shaped by bitmap 184 (its magenta pixels are cut
// away), blinking between bitmaps 184 and 185 every 500 ms while shown; a press
// hides it and still counts as its click.
//
// Thread: GUI thread only.
#pragma once

#include "platform/ui/controls/button_ctrl.h"
#include "platform/ui/draw/dc.h"
#include "platform/ui/qt/wnd_map.h"

inline constexpr int IDB_BLINK_LIT = 184;
inline constexpr int IDB_BLINK_DARK = 185;
inline constexpr UINT_PTR kBlinkTimer = 4;

class CBlinkButton : public CButton {
public:
    CBlinkButton();
    ~CBlinkButton() override;

    int OnCreate(LPCREATESTRUCT cs);
    void OnShowWindow(BOOL show, UINT status);
    void OnTimer(UINT_PTR id);
    void OnLButtonDown(UINT flags, CPoint point);
    BOOL OnEraseBkgnd(CDC* dc);
    // The picture is the background; there is nothing to draw over it.
    void DrawItem(LPDRAWITEMSTRUCT item) override;

    BOOL m_bBlink = FALSE;

protected:
    void PreSubclassWindow() override;
    DECLARE_MESSAGE_MAP()

private:
    void Shape(bool visible);
};
