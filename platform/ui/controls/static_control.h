// Statics: text, bitmap and grey rectangle (the rectangle a video surface paints
// in). Only a static with SS_NOTIFY takes the mouse; the others let it through to
// the window below, as the platform's do, whenever the style is read.
#pragma once

#include <QLabel>

#include "platform/ui/controls/common_controls.h"
#include "platform/ui/controls/control_sink.h"
#include "platform/ui/draw/gdi_objects.h"
#include "platform/ui/res/styles.h"

namespace ui {

class StaticControl : public ControlInput {
public:
    QWidget* CreateWidget(DWORD style, const char* text, QWidget* parent);
    QWidget* Widget() const { return m_label; }
    void SetSink(ControlSink* sink) { m_sink = sink; }
    ControlSink* Sink() const { return m_sink; }
    // Adding or removing SS_NOTIFY after creation (ModifyStyle) changes who gets the mouse.
    void SetStaticStyle(DWORD style);
    // The window's style when it has one (ModifyStyle changes it there), else its own.
    DWORD GetStaticStyle() const;
    void SetText(const char* text);
    void SetBitmap(const CBitmap* bitmap);

    LRESULT DefaultInput(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    QLabel* m_label = nullptr;
    ControlSink* m_sink = nullptr;
    DWORD m_style = 0;
};

}  // namespace ui
