// How a control's widget hands Qt input on as Win32 messages.
#pragma once

#include <QMouseEvent>

#include "platform/ui/controls/control_sink.h"
#include "platform/ui/qt/peer.h"

namespace ui {

// Routes a widget's input to the sink (or the control's default when it has none).
LRESULT RouteInput(ControlSink* sink, ControlInput* control, UINT message, WPARAM wParam, LPARAM lParam);
// The Win32 message of a Qt mouse press, double click or release, with its wParam
// key bits and lParam point; false for buttons the layer does not report.
bool MouseMessage(const QMouseEvent* e, UINT* message, WPARAM* wParam, LPARAM* lParam);
using qt::VirtualKeyOf;

}  // namespace ui
