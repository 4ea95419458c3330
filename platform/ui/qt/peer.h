// The Qt widget behind a window. Every widget that is a window of the layer is a
// CPeer<QtClass>: it turns the toolkit's input, paint, size and focus events into
// window messages sent to whichever object owns its handle now (so a program object
// that subclasses the window later receives them), and keeps the window's own state
// (handle, class name, id, styles), because the object in front of it may change.
//
// DefaultProc is the toolkit's own handling of the message being dispatched: for a
// message made from a Qt event, that event handed to the Qt base class, once. A
// control's peer overrides DefaultProc to add the control's Win32 behaviour (the
// notifications Qt does not give), calling CPeer's for the rest.
//
// Thread: GUI thread only.
#pragma once

#include <QEvent>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/ui/core/ui_core.h"

class CMenu;

namespace ui::qt {

class IPeer {
public:
    virtual ~IPeer();
    virtual QWidget* Widget() = 0;
    virtual const QWidget* Widget() const = 0;
    // The widget whose area is the window's client area (a scroll area's viewport);
    // mouse points and client coordinates are relative to it.
    virtual QWidget* ClientWidget() { return Widget(); }

    // The toolkit's handling of the message now dispatched; false: none here (the
    // window base's generic handling follows).
    virtual bool DefaultProc(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // The text WM_SETTEXT and WM_GETTEXT see; the window title by default.
    virtual void SetPeerText(const QString& text);
    virtual QString PeerText() const;
    // Buttons and sliders keep the mouse from press to release; other windows get a
    // release over them even when the press was elsewhere (Win32 without capture).
    virtual bool CapturesMouse() const { return false; }

    HWND m_hWnd = nullptr;
    std::string m_className = "AfxWnd";
    DWORD m_style = 0;
    DWORD m_exStyle = 0;
    int m_id = 0;
    std::uint64_t m_creation = 0;  // creation order among all windows
    bool m_visible = false;        // the window's own show state (WS_VISIBLE)
    bool m_trackLeave = false;     // TrackMouseEvent asked for one WM_MOUSELEAVE
    bool m_toolTips = false;       // EnableToolTips
    bool m_cursorSet = false;      // SetCursor changed this widget's cursor
    bool m_inPaint = false;
    int m_sentWidth = -1;          // the size of the last WM_SIZE
    int m_sentHeight = -1;
    std::shared_ptr<CMenu> m_systemMenu;
    HICON m_bigIcon = nullptr;
    HICON m_smallIcon = nullptr;

protected:
    // Translates an event; true when it was made a message (handled stays the result
    // for QWidget::event).
    bool PeerEvent(QEvent* e, bool* handled);
    // The Qt base class's handler of the event.
    virtual bool CallBase(QEvent* e) = 0;

private:
    struct Pending {
        QEvent* event;
        UINT message;
        bool baseDone;
    };
    bool Route(QEvent* e, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result = nullptr);
    bool RouteMouse(QEvent* e);
    bool RouteKey(QEvent* e);
    bool RoutePaint(QEvent* e);
    bool RouteToolTip(QEvent* e);
    Pending m_pending{nullptr, 0, true};
};

template <class QtBase>
class CPeer : public QtBase, public IPeer {
public:
    template <class... Args>
    explicit CPeer(Args&&... args) : QtBase(std::forward<Args>(args)...)
    {
        QtBase::setMouseTracking(true);
    }
    QWidget* Widget() override { return this; }
    const QWidget* Widget() const override { return this; }

protected:
    bool event(QEvent* e) override
    {
        bool handled = false;
        if (PeerEvent(e, &handled))
            return handled;
        return QtBase::event(e);
    }
    bool CallBase(QEvent* e) override { return QtBase::event(e); }
};

// The peer of a widget, or null.
IPeer* PeerOf(QObject* object);
// The window of a widget: its own peer's handle, else its nearest ancestor's.
HWND HandleOfWidget(QObject* widget);
// The widget of a live window.
QWidget* WidgetOfHandle(HWND handle);
// The window under a screen point (the deepest visible one), or null.
HWND WindowFromScreenPoint(QPoint global, QWidget* preferTop = nullptr);

// The input event being dispatched, for GetCursorPos and GetKeyState.
struct InputState {
    bool active = false;  // an input message is being dispatched
    bool inMouse = false;
    QPoint globalPos;
    Qt::KeyboardModifiers modifiers;
    Qt::MouseButtons buttons;
    QWidget* mouseWidget = nullptr;  // the widget of the window the mouse message went to
};
InputState& CurrentInput();

// Virtual key of a Qt key (0: none).
UINT VirtualKeyOf(int qtKey);

}  // namespace ui::qt
