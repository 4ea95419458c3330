/*
 * Turns Qt mouse events into Win32 message triples and delivers input either to a sink or straight
 * to the control.
 */
#include "platform/ui/controls/widget_input.h"

namespace ui {

bool MouseMessage(const QMouseEvent* e, UINT* message, WPARAM* wParam, LPARAM* lParam)
{
    bool dbl = e->type() == QEvent::MouseButtonDblClick;
    bool up = e->type() == QEvent::MouseButtonRelease;
    switch (e->button()) {
    case Qt::LeftButton: *message = up ? WM_LBUTTONUP : dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN; break;
    case Qt::RightButton: *message = up ? WM_RBUTTONUP : dbl ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN; break;
    // Moves arrive here because Qt reports no button for them. Other buttons return false with the
    // outputs untouched.
    default:
        if (e->type() != QEvent::MouseMove)
            return false;
        *message = WM_MOUSEMOVE;
        break;
    }
    WPARAM keys = 0;
    if (e->buttons() & Qt::LeftButton)
        keys |= MK_LBUTTON;
    if (e->buttons() & Qt::RightButton)
        keys |= MK_RBUTTON;
    if (e->modifiers() & Qt::ShiftModifier)
        keys |= MK_SHIFT;
    if (e->modifiers() & Qt::ControlModifier)
        keys |= MK_CONTROL;
    *wParam = keys;
    // The WORD casts keep negative positions, as in a drag past the left edge: -5 is stored as
    // 0xFFFB and reads back as a signed short.
    QPoint p = e->position().toPoint();
    *lParam = MAKELPARAM(static_cast<WORD>(p.x()), static_cast<WORD>(p.y()));
    return true;
}

// control may be null only when there is a sink.
LRESULT RouteInput(ControlSink* sink, ControlInput* control, UINT message, WPARAM wParam, LPARAM lParam)
{
    return sink != nullptr ? sink->Input(message, wParam, lParam) : control->DefaultInput(message, wParam, lParam);
}

}  // namespace ui
