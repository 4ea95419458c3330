// How a control's widget reaches its window: input first goes through the window's
// message map (a subclass's handlers run first) and comes back to the widget as the
// window's default handling; notifications go to the parent as WM_COMMAND, WM_NOTIFY
// or scroll messages. A widget without a sink handles its input itself and tells
// nobody (tests of the widget alone).
#pragma once

#include <string>

#include "platform/ui/core/messages.h"

namespace ui {

class ControlSink {
public:
    virtual ~ControlSink() = default;
    // A mouse or key message the widget received; the window's default handling calls
    // the widget's DefaultInput. Returns the message's result.
    virtual LRESULT Input(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // WM_COMMAND (code, control id) to the parent.
    virtual void Command(UINT code) = 0;
    // WM_NOTIFY to the parent; the sink fills hwndFrom and idFrom, the widget the code.
    virtual LRESULT Notify(NMHDR* header) = 0;
    // WM_HSCROLL or WM_VSCROLL (code, position) to the parent, from this control.
    virtual void Scroll(UINT message, UINT code, int pos) = 0;
};

// The control side: what the window's default handling runs, and the text that
// WM_SETTEXT and WM_GETTEXT see (false: the window's own title).
class ControlInput {
public:
    virtual ~ControlInput() = default;
    virtual LRESULT DefaultInput(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual bool SetControlText(const char*) { return false; }
    virtual bool GetControlText(std::string*) const { return false; }
};

}  // namespace ui
