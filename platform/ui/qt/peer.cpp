/*
 * Translates Qt events into window messages and sends them to the window behind each peer.
 * PeerEvent picks the translation, and Route remembers the event in m_pending while the message is
 * being handled. If DefaultProc is called for that message meanwhile, Qt's own handling runs
 * through CallBase, at most once; otherwise the event is accepted and stops there. During mouse
 * and key dispatch, InputScope publishes the event's buttons and modifiers, which GetKeyState
 * reads.
 */
#include "platform/ui/qt/peer.h"

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>
#include <cstdlib>
#include <cstring>

#include "platform/ui/qt/keys.h"
#include "platform/ui/qt/window_styles.h"
#include "platform/ui/qt/wnd.h"

namespace ui::qt {

namespace {

// Negative coordinates keep their low 16 bits, so -5 becomes 0xFFFB, and a reader must take each
// half as a signed short.
LPARAM PointParam(QPoint p) { return MAKELPARAM(static_cast<WORD>(p.x()), static_cast<WORD>(p.y())); }

WPARAM MouseKeys(Qt::MouseButtons b, Qt::KeyboardModifiers m)
{
    WPARAM k = 0;
    if (b & Qt::LeftButton)
        k |= MK_LBUTTON;
    if (b & Qt::RightButton)
        k |= MK_RBUTTON;
    if (b & Qt::MiddleButton)
        k |= MK_MBUTTON;
    if (m & Qt::ShiftModifier)
        k |= MK_SHIFT;
    if (m & Qt::ControlModifier)
        k |= MK_CONTROL;
    return k;
}

// Saves and restores the input state around one dispatch.
class InputScope {
public:
    // The old state is copied before anything is overwritten, so nested dispatches unwind in
    // order. For a key, the last mouse position stays visible.
    InputScope(bool mouse, QPoint global, Qt::KeyboardModifiers mods, Qt::MouseButtons buttons, QWidget* w)
        : m_saved(CurrentInput())
    {
        InputState& s = CurrentInput();
        s.active = true;
        s.inMouse = mouse;
        if (mouse)
            s.globalPos = global;
        s.modifiers = mods;
        s.buttons = buttons;
        s.mouseWidget = w;
    }
    ~InputScope() { CurrentInput() = m_saved; }

private:
    InputState m_saved;
};

// The sender of tooltip requests: a window nobody handles, control id 0.
HWND ToolTipHandle()
{
    static CCmdTarget target;
    static HWND handle = [] {
        HWND h = ui::RegisterWindow(&target);
        ui::SetHandleControlId(h, 0);
        return h;
    }();
    return handle;
}

void PaintVideo(QWidget* w, HWND h)
{
    QPainter p(w);
    VideoPicture pic{};
    if (AcquireVideoPicture(h, &pic)) {
        // The QImage uses the picture's memory without copying it, so the pixels must stay valid
        // until drawImage returns. The picture is stretched to the whole widget, whatever its
        // proportions.
        QImage img(pic.data, pic.width, pic.height, pic.stride, QImage::Format_RGB32);
        p.drawImage(w->rect(), img);
    }
    // Drawn after the picture so that it lies on top, or alone when there is no picture.
    std::string text = GetVideoText(h);
    if (!text.empty()) {
        p.setPen(Qt::white);
        p.drawText(w->rect(), Qt::AlignCenter | Qt::TextWordWrap, QString::fromStdString(text));
    }
}

}  // namespace

IPeer::~IPeer() = default;

InputState& CurrentInput()
{
    static InputState state;
    return state;
}

// A cross cast from the QObject side, null for plain Qt widgets and for a null pointer.
IPeer* PeerOf(QObject* object) { return dynamic_cast<IPeer*>(object); }

// Walks up the parents to the nearest peer with a handle, so a Qt child inside one of our controls
// counts as that control. The handle is tested before isWindow, so our own top-level windows are
// still found.
HWND HandleOfWidget(QObject* widget)
{
    for (QObject* o = widget; o != nullptr; o = o->parent()) {
        if (IPeer* p = PeerOf(o))
            if (p->m_hWnd != nullptr)
                return p->m_hWnd;
        // A window of the toolkit's own (a message box, a chooser) is no window of ours,
        // even when one of ours owns it.
        if (o->isWidgetType() && static_cast<QWidget*>(o)->isWindow())
            return nullptr;
    }
    return nullptr;
}

QWidget* WidgetOfHandle(HWND handle)
{
    CWnd* w = CWnd::FromHandle(handle);
    return w ? w->GetWidget() : nullptr;
}

// Tries preferTop first because Qt's list of top-level widgets has no stacking order to rely on.
// childAt gives null where no child lies, and then the top-level widget itself is the answer.
HWND WindowFromScreenPoint(QPoint global, QWidget* preferTop)
{
    auto test = [&](QWidget* top) -> HWND {
        if (top == nullptr || !top->isVisible())
            return nullptr;
        QPoint local = top->mapFromGlobal(global);
        if (!top->rect().contains(local))
            return nullptr;
        QWidget* w = top->childAt(local);
        return HandleOfWidget(w ? w : top);
    };
    if (HWND h = test(preferTop))
        return h;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != preferTop)
            if (HWND h = test(top))
                return h;
    return nullptr;
}

UINT VirtualKeyOf(int key)
{
    // Qt's codes for A to Z and 0 to 9 are the ASCII codes, which are also the virtual key codes.
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return static_cast<UINT>(key);
    // Both ranges are consecutive, so F5 is VK_F1 + 4.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return VK_F1 + static_cast<UINT>(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    // 0 means no virtual key. RouteKey can still send the typed character.
    default: return 0;
    }
}

bool IPeer::DefaultProc(UINT message, WPARAM, LPARAM, LRESULT* result)
{
    // Refuses when no event is being routed, when a handler passes on a different message, or when
    // Qt's handling has already run. *result is then left alone.
    if (m_pending.event == nullptr || m_pending.message != message || m_pending.baseDone)
        return false;
    // Set before CallBase, so a nested call for the same message cannot run Qt's handling twice.
    m_pending.baseDone = true;
    CallBase(m_pending.event);
    *result = 0;
    return true;
}

void IPeer::SetPeerText(const QString& text) { Widget()->setWindowTitle(text); }
QString IPeer::PeerText() const { return Widget()->windowTitle(); }

bool IPeer::Route(QEvent* e, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // A handler can cause another event on this peer, so the outer event is saved here and put
    // back after the send. The peer object must still exist when SendMessage returns.
    const Pending saved = m_pending;
    m_pending = Pending{e, message, false};
    LRESULT r = ::SendMessage(m_hWnd, message, wParam, lParam);
    const bool baseDone = m_pending.baseDone;
    m_pending = saved;
    if (!baseDone)
        e->accept();  // the window took it: it does not travel to the parent widget
    if (result)
        *result = r;
    return true;
}

// False means the event was not translated and *handled was not set. True means *handled holds the
// answer.
bool IPeer::PeerEvent(QEvent* e, bool* handled)
{
    if (m_hWnd == nullptr)
        return false;
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        *handled = RouteMouse(e);
        return true;
    case QEvent::Leave:
        if (!m_trackLeave)
            return false;
        // One request gives one WM_MOUSELEAVE. Clearing the flag before sending lets the handler
        // ask again.
        m_trackLeave = false;
        *handled = Route(e, WM_MOUSELEAVE, 0, 0);
        return true;
    case QEvent::Wheel: {
        auto* we = static_cast<QWheelEvent*>(e);
        InputScope scope(true, we->globalPosition().toPoint(), we->modifiers(), we->buttons(), Widget());
        // One wheel notch is 120 in Qt and in WM_MOUSEWHEEL alike, so the delta goes unscaled into
        // the high word, negative when scrolling down. The position is in screen coordinates,
        // unlike that of the other mouse messages.
        WPARAM w = MAKEWPARAM(static_cast<WORD>(MouseKeys(we->buttons(), we->modifiers())),
                              static_cast<WORD>(static_cast<short>(we->angleDelta().y())));
        *handled = Route(e, WM_MOUSEWHEEL, w, PointParam(we->globalPosition().toPoint()));
        return true;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        *handled = RouteKey(e);
        return true;
    case QEvent::Paint:
        // A paint event that arrives during RoutePaint is left to Qt, so the messages do not
        // recurse.
        if (m_inPaint)
            return false;
        *handled = RoutePaint(e);
        return true;
    case QEvent::Resize:
    case QEvent::WindowStateChange: {
        *handled = CallBase(e);
        QWidget* w = Widget();
        UINT kind = w->isMinimized() ? SIZE_MINIMIZED : w->isMaximized() ? SIZE_MAXIMIZED : SIZE_RESTORED;
        // The recorded client size is updated before WM_SIZE goes out, so handlers that ask for it
        // get the new one.
        ui::SetHandleClientSize(m_hWnd, w->width(), w->height());
        // Qt can report one change as both a resize and a state change. At 300x200, a second event
        // that leaves the window restored and the same size sends nothing more. Minimized and
        // maximized are sent each time.
        if (kind != SIZE_RESTORED || w->width() != m_sentWidth || w->height() != m_sentHeight) {
            // Stored before sending, so a resize made inside the handler is compared with the size
            // now being announced.
            m_sentWidth = w->width();
            m_sentHeight = w->height();
            ::SendMessage(m_hWnd, WM_SIZE, kind, MAKELPARAM(static_cast<WORD>(w->width()), static_cast<WORD>(w->height())));
        }
        return true;
    }
    case QEvent::Move: {
        *handled = CallBase(e);
        // geometry() leaves out the window frame, so this is the client area's corner: relative to
        // the parent for a child, to the screen for a top-level window.
        QPoint p = Widget()->geometry().topLeft();
        ::SendMessage(m_hWnd, WM_MOVE, 0, PointParam(p));
        return true;
    }
    case QEvent::FocusIn:
        *handled = CallBase(e);
        ::SendMessage(m_hWnd, WM_SETFOCUS, 0, 0);
        return true;
    case QEvent::FocusOut:
        *handled = CallBase(e);
        // Checked again because Qt's handling may have run code that ended the window.
        if (m_hWnd)
            ::SendMessage(m_hWnd, WM_KILLFOCUS, 0, 0);
        return true;
    // Ignoring the event keeps Qt from closing the widget by itself. It stays open unless the
    // handlers act.
    case QEvent::Close:
        // The window manager's close button: the window decides (WM_SYSCOMMAND, WM_CLOSE).
        e->ignore();
        ::SendMessage(m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        *handled = true;
        return true;
    case QEvent::ToolTip:
        *handled = RouteToolTip(e);
        return true;
    case QEvent::ContextMenu: {
        // WM_CONTEXTMENU carries screen coordinates, so there is no mapping to the client area.
        QPoint g = static_cast<QContextMenuEvent*>(e)->globalPos();
        *handled = Route(e, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(m_hWnd), PointParam(g));
        return true;
    }
    default:
        return false;
    }
}

bool IPeer::RouteMouse(QEvent* e)
{
    auto* me = static_cast<QMouseEvent*>(e);
    UINT message = 0;
    const Qt::MouseButton b = me->button();
    switch (e->type()) {
    case QEvent::MouseButtonPress:
        message = b == Qt::LeftButton ? WM_LBUTTONDOWN : b == Qt::RightButton ? WM_RBUTTONDOWN : b == Qt::MiddleButton ? WM_MBUTTONDOWN : 0;
        break;
    case QEvent::MouseButtonRelease:
        message = b == Qt::LeftButton ? WM_LBUTTONUP : b == Qt::RightButton ? WM_RBUTTONUP : b == Qt::MiddleButton ? WM_MBUTTONUP : 0;
        break;
    case QEvent::MouseButtonDblClick:
        message = b == Qt::LeftButton ? WM_LBUTTONDBLCLK : b == Qt::RightButton ? WM_RBUTTONDBLCLK : 0;
        break;
    default:
        message = WM_MOUSEMOVE;
        break;
    }
    // Other buttons, and a double click of the middle one, have no message here and stay with Qt.
    if (message == 0)
        return CallBase(e);
    const QPoint global = me->globalPosition().toPoint();
    // Qt's buttons() leaves out the button just released, so WM_LBUTTONUP arrives without
    // MK_LBUTTON.
    const WPARAM keys = MouseKeys(me->buttons(), me->modifiers());
    HWND target = m_hWnd;
    // Qt keeps sending moves and the release to the widget that was pressed, while the window
    // system sends them to the window under the cursor unless the mouse is captured. After a press
    // in A and a drag over B, B gets the moves. A peer whose CapturesMouse is true keeps them, as
    // does one with no window of ours under the cursor.
    if (e->type() == QEvent::MouseMove || e->type() == QEvent::MouseButtonRelease) {
        HWND capture = GetCapture();
        if (capture != nullptr && IsWindow(capture))
            target = capture;
        else if (!CapturesMouse() && (e->type() == QEvent::MouseButtonRelease || me->buttons() != Qt::NoButton))
            if (HWND under = WindowFromScreenPoint(global, Widget()->window()))
                target = under;
    }
    QWidget* targetWidget = target == m_hWnd ? Widget() : WidgetOfHandle(target);
    if (targetWidget == nullptr)
        return CallBase(e);
    InputScope scope(true, global, me->modifiers(), me->buttons(), targetWidget);
    IPeer* targetPeer = PeerOf(targetWidget);
    // Coordinates are relative to the receiving window's client widget, not to the widget Qt
    // chose. With its corner at (100, 50), a cursor at (130, 70) gives (30, 20).
    QWidget* client = targetPeer ? targetPeer->ClientWidget() : targetWidget;
    const LPARAM where = PointParam(client->mapFromGlobal(global));
    // The cursor shape is asked for before the move itself, as the window system does.
    if (message == WM_MOUSEMOVE)
        ::SendMessage(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    // Only the peer's own window goes through Route, because the event was made for this widget
    // and CallBase would run this widget's handling.
    if (target == m_hWnd)
        return Route(e, message, keys, where);
    // Not captured: the window under the cursor gets it, as with the real window system.
    ::SendMessage(target, message, keys, where);
    e->accept();
    return true;
}

bool IPeer::RouteKey(QEvent* e)
{
    auto* ke = static_cast<QKeyEvent*>(e);
    const UINT vk = VirtualKeyOf(ke->key());
    const QString text = ke->text();
    const bool alt = ke->modifiers() & Qt::AltModifier;
    // Only a press without Alt types a character. A release never does.
    const bool hasChar = e->type() == QEvent::KeyPress && !text.isEmpty() && !alt;
    if (vk == 0 && !hasChar)
        return CallBase(e);
    InputScope scope(false, {}, ke->modifiers(), QApplication::mouseButtons(), nullptr);
    // Bit 0 is a repeat count of 1, and bit 30 says the key was already down, so an auto-repeated
    // press gives 0x40000001.
    LPARAM l = 1 | (ke->isAutoRepeat() ? (1 << 30) : 0);
    // A release also sets bit 31, the sign of a key going up, which gives 0xC0000001.
    if (e->type() == QEvent::KeyRelease)
        return Route(e, alt ? WM_SYSKEYUP : WM_KEYUP, vk, l | static_cast<LPARAM>(0xC0000000u));
    if (vk != 0) {
        // A key that types leaves its toolkit handling to WM_CHAR, so that a filtered
        // character is not typed anyway.
        const Pending saved = m_pending;
        // For a typing key, baseDone starts true, so DefaultProc refuses the key-down message and
        // Qt's handling waits for WM_CHAR. Pressing A sends WM_KEYDOWN with 0x41, then WM_CHAR
        // with 'a'. A comma has no virtual key here and sends WM_CHAR alone.
        m_pending = Pending{e, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, hasChar};
        ::SendMessage(m_hWnd, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, l);
        const bool baseDone = m_pending.baseDone;
        m_pending = saved;
        if (!baseDone)
            e->accept();
        // The key-down handler may have destroyed the window, and then no character follows.
        if (!hasChar || m_hWnd == nullptr)
            return true;
    }
    // toUcs4 joins surrogate pairs, so a character outside the basic plane arrives as one code.
    // Only the first character of the text is sent.
    return Route(e, WM_CHAR, static_cast<WPARAM>(text.toUcs4().value(0)), l);
}

bool IPeer::RoutePaint(QEvent* e)
{
    m_inPaint = true;
    {
        // Qt allows one active painter per widget, so this one must end with the block before
        // WM_PAINT opens another. Handlers get its address in wParam and may use it only during
        // this message.
        QPainter erase(Widget());
        ::SendMessage(m_hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(&erase), 0);
    }
    Route(e, WM_PAINT, 0, 0);
    // Video goes over whatever WM_PAINT drew. The handle is checked again because a handler may
    // have ended the window.
    if (m_hWnd != nullptr && HasVideoContent(m_hWnd))
        PaintVideo(Widget(), m_hWnd);
    m_inPaint = false;
    return true;
}

bool IPeer::RouteToolTip(QEvent* e)
{
    auto* he = static_cast<QHelpEvent*>(e);
    // The nearest window that switched tooltips on asks itself which tool is there.
    CWnd* owner = nullptr;
    // Starts at this window and goes up through the parent handles, so a parent can answer for its
    // children.
    for (HWND h = m_hWnd; h != nullptr; h = ui::GetHandleParent(h)) {
        CWnd* w = CWnd::FromHandle(h);
        IPeer* p = w ? PeerOf(w->GetWidget()) : nullptr;
        if (p && p->m_toolTips) {
            owner = w;
            break;
        }
    }
    if (owner == nullptr)
        return CallBase(e);
    const QPoint global = he->globalPos();
    // The hit test works in the owner's coordinates, which differ from this widget's when the
    // owner is a parent.
    const QPoint local = owner->GetWidget()->mapFromGlobal(global);
    TOOLINFO ti{};
    ti.cbSize = sizeof(ti);
    INT_PTR hit = owner->OnToolHitTest(CPoint(local.x(), local.y()), &ti);
    std::string text;
    if (hit != -1) {
        // A ready text must come from malloc, as it is released with free. The callback marker is
        // no real string and must not be freed; like null, it leads to a TTN_NEEDTEXTA request to
        // the owner.
        if (ti.lpszText != nullptr && ti.lpszText != LPSTR_TEXTCALLBACK) {
            text = ti.lpszText;
            std::free(ti.lpszText);  // the hit test's text was allocated for the caller
        } else {
            NMTTDISPINFOA di{};
            di.hdr.hwndFrom = ToolTipHandle();
            di.hdr.idFrom = ti.uId;
            di.hdr.code = TTN_NEEDTEXTA;
            di.uFlags = ti.uFlags;
            ::SendMessage(owner->m_hWnd, WM_NOTIFY, ti.uId, reinterpret_cast<LPARAM>(&di));
            // A handler may fill the array to its last byte, so the end is forced. A text set
            // through lpszText takes precedence over the array.
            di.szText[sizeof(di.szText) - 1] = '\0';
            text = di.lpszText ? di.lpszText : di.szText;
        }
    }
    // No tool, or a tool without text, also takes down a tooltip still showing from before.
    if (text.empty())
        QToolTip::hideText();
    else
        QToolTip::showText(global, QString::fromUtf8(text.c_str()), Widget());
    e->accept();
    return true;
}

}  // namespace ui::qt

short GetKeyState(int vk)
{
    const ui::qt::InputState& s = ui::qt::CurrentInput();
    Qt::KeyboardModifiers m = QGuiApplication::keyboardModifiers();
    Qt::MouseButtons b = QGuiApplication::mouseButtons();
    // Inside a dispatch the answer is the state stored with the event, so a handler sees the keys
    // as they were at that moment even if they have been released since.
    if (s.active) {
        m = s.modifiers;
        b = s.buttons;
    }
    bool down = false;
    switch (vk) {
    case VK_SHIFT: down = m & Qt::ShiftModifier; break;
    case VK_CONTROL: down = m & Qt::ControlModifier; break;
    case VK_MENU: down = m & Qt::AltModifier; break;
    case VK_LBUTTON: down = b & Qt::LeftButton; break;
    case VK_RBUTTON: down = b & Qt::RightButton; break;
    default: break;
    }
    // The high bit makes the result negative, so both "< 0" and "& 0x8000" work. The low toggle
    // bit is never set, and keys outside the switch read as up.
    return down ? static_cast<short>(0x8000) : 0;
}

// Inside a dispatch this too gives the event's state, not the keyboard's present one.
short GetAsyncKeyState(int vk) { return GetKeyState(vk); }
