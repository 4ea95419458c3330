/*
 * Implements windows as CWnd objects tied to a handle and to a Qt widget, whose peer stores the
 * style, id and show state. Creation binds the three and then sends WM_CREATE and WM_SIZE before
 * anything is shown; destruction runs through DestroyTree, which ends the handle. Messages go by
 * handle to the object that owns it now, and what that object leaves over reaches DefWindowProc,
 * which asks the peer first. The functions on handles at the end look up the CWnd and forward to
 * it. Handlers may destroy the window while a method is running, so many methods check the handle
 * or widget again after a send.
 */
#include "platform/ui/qt/wnd.h"

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QRegion>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/ui/qt/menu.h"
#include "platform/ui/qt/peer.h"

using ui::qt::IPeer;
using ui::qt::PeerOf;

// These four have no widget. SetWindowPos recognises them by address, so they must be passed by
// pointer and not copied.
const CWnd CWnd::wndTop;
const CWnd CWnd::wndBottom;
const CWnd CWnd::wndTopMost;
const CWnd CWnd::wndNoTopMost;

namespace {

// Raised before use, so the first window gets 1. The peer keeps the number, and child lists are
// sorted by it.
std::uint64_t g_creation = 0;
// Kept as a handle and not as an object, so it survives subclassing, and GetCapture can test
// whether the window still lives.
HWND g_capture = nullptr;

QRect QRectOf(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }
// Win32 rectangles exclude their right and bottom edges, while QRect::right() is one less than x +
// width. QRect(10, 20, 30, 40) must become {10, 20, 40, 60}, hence the sums.
RECT RectOf(const QRect& r) { return RECT{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }

// Direct child windows: the nearest peers below the widget (through plain widgets).
void CollectChildren(QObject* o, std::vector<CWnd*>& out, bool childrenOnly)
{
    for (QObject* c : o->children()) {
        IPeer* p = PeerOf(c);
        // A widget without a live handle is looked through, so windows nested inside plain layout
        // widgets still count as direct children.
        if (p == nullptr || p->m_hWnd == nullptr) {
            CollectChildren(c, out, childrenOnly);
            continue;
        }
        // Skips an owned top-level window, and with it everything below that window.
        if (childrenOnly && !(p->m_style & WS_CHILD))
            continue;
        if (CWnd* w = CWnd::FromHandle(p->m_hWnd))
            out.push_back(w);
    }
}

std::vector<CWnd*> ChildrenOf(const CWnd* wnd, bool childrenOnly)
{
    std::vector<CWnd*> out;
    if (QWidget* w = wnd->GetWidget())
        CollectChildren(w, out, childrenOnly);
    // Qt reorders its child list on raise, lower and reparenting. Sorting by creation number keeps
    // GetDlgItem and GetWindow independent of stacking.
    std::stable_sort(out.begin(), out.end(), [](CWnd* a, CWnd* b) {
        return PeerOf(a->GetWidget())->m_creation < PeerOf(b->GetWidget())->m_creation;
    });
    return out;
}

// WM_DESTROY from the top down, then the children, then WM_NCDESTROY and the handle's end.
void DestroyTree(HWND h)
{
    CWnd* wnd = CWnd::FromHandle(h);
    if (wnd == nullptr)
        return;
    wnd->SendMessage(WM_DESTROY);
    // The WM_DESTROY handler may have destroyed the window itself; the object may then be gone, so
    // only the handle is tested.
    if (!IsWindow(h))
        return;
    // False takes in owned top-level windows too, so a window's dialogs end with it.
    for (CWnd* c : ChildrenOf(wnd, false))
        DestroyTree(c->m_hWnd);
    if (g_capture == h)
        g_capture = nullptr;
    wnd->SendMessage(WM_NCDESTROY);
    // GetParent and the child search pass over peers without a handle, so from here on the widget
    // no longer counts as a window.
    if (IPeer* p = PeerOf(wnd->GetWidget()))
        p->m_hWnd = nullptr;
    ui::UnregisterWindow(h);
    // Comes last because it may delete the object.
    wnd->PostNcDestroy();
}

void CopyText(const QString& text, LPSTR buffer, int size, int* copied)
{
    *copied = 0;
    // Nothing is written in this case, not even a terminator, and the reported length is 0.
    if (buffer == nullptr || size <= 0)
        return;
    QByteArray utf8 = text.toUtf8();
    // One byte is kept for the terminator. For the bytes 6E C3 A9 and size 3, n starts at 2, finds
    // the continuation byte A9 there and steps back to 1, so no half character is copied.
    int n = std::min<int>(size - 1, static_cast<int>(utf8.size()));
    // Cut at a character boundary.
    while (n > 0 && n < utf8.size() && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(buffer, utf8.constData(), static_cast<std::size_t>(n));
    buffer[n] = '\0';
    *copied = n;
}

// Stands for the screen. It has no handle or widget, and methods that treat it specially compare
// its address.
CWnd g_desktop;

}  // namespace

CWnd::CWnd() = default;

CWnd::~CWnd()
{
    // Without this, PostNcDestroy would delete the object a second time. The derived part is
    // already gone here, so the destroy messages run CWnd's own handlers; a class that needs its
    // overrides must destroy the window earlier.
    m_bAutoDelete = false;  // being deleted already
    if (m_hWnd != nullptr)
        DestroyWindow();
}

CWnd* CWnd::FromHandle(HWND handle)
{
    if (handle == nullptr)
        return nullptr;
    // A handle may belong to a message target that is not a CWnd; the cast turns that into null.
    return dynamic_cast<CWnd*>(ui::TargetFromHandle(handle));
}

QWidget* CWnd::GetWidget() const { return m_pWidget; }
IPeer* CWnd::Peer() const { return PeerOf(m_pWidget); }

namespace {
// The widget of the window's client area.
QWidget* ClientOf(const CWnd* w)
{
    IPeer* p = PeerOf(w->GetWidget());
    // Without a peer the widget itself serves as the client area.
    return p ? p->ClientWidget() : w->GetWidget();
}
}  // namespace

BOOL CWnd::Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                  void* createParams)
{
    auto* peer = new ui::qt::CPeer<QWidget>();
    if (!CreateFromWidget(peer, className ? className : "AfxWnd", style, rect, parent, id, 0, windowName,
                          createParams)) {
        // On failure the widget still belongs to the caller of CreateFromWidget. If WM_CREATE
        // refused, a deleteLater is already queued; deleting now also removes that queued event.
        delete peer;
        return FALSE;
    }
    return TRUE;
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, UINT id, void* createParams)
{
    auto* peer = new ui::qt::CPeer<QWidget>();
    RECT r{x, y, x + width, y + height};
    // A parent handle that names no window becomes a null parent, which makes creating a WS_CHILD
    // window fail.
    if (!CreateFromWidget(peer, className ? className : "AfxWnd", style, r, FromHandle(parent), id, exStyle,
                          windowName, createParams)) {
        delete peer;
        return FALSE;
    }
    return TRUE;
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect,
                    CWnd* parent, UINT id, void* createParams)
{
    return CreateEx(exStyle, className, windowName, style, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr, id, createParams);
}

// Binds this object to an existing peer widget. The widget must be a peer, and neither it nor the
// object may have a window yet. On FALSE the caller keeps ownership of the widget; on TRUE,
// DestroyWindow disposes of it.
BOOL CWnd::CreateFromWidget(QWidget* widget, LPCTSTR className, DWORD style, const RECT& rect, CWnd* parent,
                            UINT id, DWORD exStyle, LPCTSTR text, void* createParams)
{
    IPeer* p = PeerOf(widget);
    if (p == nullptr || m_hWnd != nullptr || p->m_hWnd != nullptr)
        return FALSE;
    const bool child = style & WS_CHILD;
    // The desktop counts as no parent, which suits a top-level window but not a child.
    QWidget* parentWidget = (parent && parent != &g_desktop) ? parent->GetWidget() : nullptr;
    if (child && parentWidget == nullptr)
        return FALSE;
    if (child) {
        // Reparenting hides a widget and resets its window flags, so it is skipped when the widget
        // is already an embedded child of the right parent.
        if (widget->parentWidget() != parentWidget || widget->isWindow())
            widget->setParent(parentWidget, Qt::Widget);
    } else {
        Qt::WindowFlags f = widget->windowType() == Qt::Dialog ? Qt::Dialog : Qt::Window;
        if (exStyle & WS_EX_TOOLWINDOW)
            f = Qt::Tool;
        if (!(style & WS_CAPTION))
            f |= Qt::FramelessWindowHint;
        if (exStyle & WS_EX_TOPMOST)
            f |= Qt::WindowStaysOnTopHint;
        // A parent together with a window flag makes an owned top-level window: it stays above its
        // owner but is not laid out inside it.
        widget->setParent(parentWidget, f);
    }
    m_pWidget = widget;
    // From here messages can reach the object. If no handle is given, the widget pointer is
    // cleared again so that the object can be reused.
    m_hWnd = ui::RegisterWindow(this);
    if (m_hWnd == nullptr) {
        m_pWidget = nullptr;
        return FALSE;
    }
    p->m_hWnd = m_hWnd;
    p->m_className = className ? className : "AfxWnd";
    // WS_VISIBLE is held back until the creation messages have run, so that their handlers find a
    // hidden window.
    p->m_style = style & ~WS_VISIBLE;
    p->m_exStyle = exStyle;
    // A top-level window has no control id, so what was passed is dropped.
    p->m_id = child ? static_cast<int>(id) : 0;
    p->m_creation = ++g_creation;
    ui::SetHandleControlId(m_hWnd, p->m_id);
    ui::SetHandleParent(m_hWnd, parentWidget ? parent->m_hWnd : nullptr);
    // Closing must not delete the widget behind the object's back; DestroyWindow does that.
    widget->setAttribute(Qt::WA_DeleteOnClose, false);
    if (text != nullptr)
        p->SetPeerText(QString::fromUtf8(text));
    widget->setEnabled(!(style & WS_DISABLED));
    widget->setVisible(false);
    // An inverted rectangle gives size 0: left 10 and right 5 would otherwise be -5.
    const int width = std::max<LONG>(0, rect.right - rect.left);
    const int height = std::max<LONG>(0, rect.bottom - rect.top);
    widget->setGeometry(rect.left, rect.top, width, height);
    ui::SetHandleClientSize(m_hWnd, width, height);
    // The members run height before width and top before left, as CREATESTRUCT lays them out.
    CREATESTRUCT cs{createParams, nullptr, nullptr, parent ? parent->m_hWnd : nullptr, height, width,
                    static_cast<int>(rect.top), static_cast<int>(rect.left), static_cast<LONG>(style), text,
                    p->m_className.c_str(), exStyle};
    // Copied because the WM_CREATE handler may destroy the window and, with auto-delete, this
    // object too. The test after the send then uses just the local handle.
    HWND self = m_hWnd;
    if (SendMessage(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow();
        return FALSE;
    }
    if (!IsWindow(self))
        return FALSE;
    // Recorded before the send, so that SetGeometryAndNotify does not report the same size again.
    // The widget's real size is used, since it may differ from the one asked for.
    p->m_sentWidth = widget->width();
    p->m_sentHeight = widget->height();
    SendMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(static_cast<WORD>(widget->width()), static_cast<WORD>(widget->height())));
    if (!child)
        ApplyMinMaxInfo();
    // Showing comes last: the window has already handled WM_CREATE, its first WM_SIZE and, if
    // top-level, its minimum size.
    p->m_visible = style & WS_VISIBLE;
    p->m_style |= style & WS_VISIBLE;
    ui::SetHandleVisible(m_hWnd, p->m_visible);
    widget->setVisible(p->m_visible);
    return TRUE;
}

BOOL CWnd::DestroyWindow()
{
    if (m_hWnd == nullptr)
        return FALSE;
    // Both are copied because DestroyTree clears the members and may delete this object. Nothing
    // after that call may touch a member.
    QWidget* w = m_pWidget;
    HWND h = m_hWnd;
    DestroyTree(h);
    if (w != nullptr) {
        // Deleted later: the window may end inside one of its own event handlers.
        w->hide();
        w->deleteLater();
    }
    return TRUE;
}

void CWnd::PostNcDestroy()
{
    // Cleared before the delete, so the destructor finds no window to destroy again.
    m_hWnd = nullptr;
    m_pWidget = nullptr;
    if (m_bAutoDelete)
        delete this;
}

// Lets go of the window without destroying it or ending its handle; the caller must give the
// handle to another object.
void CWnd::Detach()
{
    m_hWnd = nullptr;
    m_pWidget = nullptr;
}

// Moves a live window from its current object to this one. Handle, widget and peer stay the same,
// so styles, id and icons survive. It fails if this object already has a window.
BOOL CWnd::SubclassWindow(HWND handle)
{
    if (m_hWnd != nullptr || !IsWindow(handle))
        return FALSE;
    CWnd* old = FromHandle(handle);
    if (old == nullptr || old == this)
        return FALSE;
    m_hWnd = handle;
    m_pWidget = old->m_pWidget;
    // The old object lets go before it may be deleted below; otherwise its destructor would
    // destroy the window just taken over.
    old->Detach();
    ui::RetargetWindow(handle, this);
    // Called once messages already arrive here, so an override can use the window at once.
    PreSubclassWindow();
    if (old->m_bAutoDelete)
        delete old;
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent)
{
    CWnd* item = parent ? parent->GetDlgItem(static_cast<int>(id)) : nullptr;
    return item ? SubclassWindow(item->m_hWnd) : FALSE;
}

void CWnd::PreSubclassWindow() {}

HWND CWnd::UnsubclassWindow()
{
    if (m_hWnd == nullptr)
        return nullptr;
    // A plain object keeps the window answering.
    CWnd* plain = new CWnd;
    plain->m_hWnd = m_hWnd;
    plain->m_pWidget = m_pWidget;
    // Nobody else holds the plain object, so it deletes itself when the window ends or is
    // subclassed again.
    plain->m_bAutoDelete = true;
    ui::RetargetWindow(m_hWnd, plain);
    HWND h = m_hWnd;
    Detach();
    return h;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const
{
    return ::SendMessage(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const
{
    return ::PostMessage(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::SendDlgItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) const
{
    CWnd* item = GetDlgItem(id);
    return item ? item->SendMessage(message, wParam, lParam) : 0;
}

// Packs the control id in the low word and the code in the high word: id 1001 with code 0x0300
// gives 0x030003E9. Without a parent nothing is sent and the result is 0.
LRESULT CWnd::SendCommandToParent(UINT code) const
{
    CWnd* parent = GetParent();
    if (parent == nullptr)
        return 0;
    return parent->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID()), static_cast<WORD>(code)),
                               reinterpret_cast<LPARAM>(m_hWnd));
}

LRESULT CWnd::SendNotifyToParent(NMHDR& header) const
{
    CWnd* parent = GetParent();
    if (parent == nullptr)
        return 0;
    // Sender and id are filled in here; the caller sets the notification code. The send is
    // synchronous, so a header on the caller's stack is enough.
    header.hwndFrom = m_hWnd;
    header.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
    return parent->SendMessage(WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

// The last stop for a message. The peer's handling wins when it reports one; otherwise the generic
// rules below apply, and unknown messages give 0.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    IPeer* p = Peer();
    LRESULT r = 0;
    if (p != nullptr && p->DefaultProc(message, wParam, lParam, &r))
        return r;
    // Set for child windows alone, so wheel, context menu and cursor messages do not climb from a
    // popup to its owner.
    CWnd* parent = (GetStyle() & WS_CHILD) ? GetParent() : nullptr;
    switch (message) {
    case WM_SETTEXT:
        if (p)
            p->SetPeerText(QString::fromUtf8(lParam ? reinterpret_cast<const char*>(lParam) : ""));
        return TRUE;
    case WM_GETTEXT: {
        int n = 0;
        if (p)
            CopyText(p->PeerText(), reinterpret_cast<LPSTR>(lParam), static_cast<int>(wParam), &n);
        return n;
    }
    case WM_GETTEXTLENGTH:
        // Counts UTF-8 bytes, not characters, matching what WM_GETTEXT copies: "é" counts as 2.
        // The terminator is not included.
        return p ? p->PeerText().toUtf8().size() : 0;
    case WM_CLOSE:
        // With auto-delete the object is gone after this call, so the case returns without
        // touching a member.
        DestroyWindow();
        return 0;
    case WM_SYSCOMMAND:
        // Win32 keeps the low four bits of the command for itself, so they are masked off: 0xF063
        // is handled as 0xF060. Move and Size fall to the default and do nothing.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE: SendMessage(WM_CLOSE); break;
        case SC_MINIMIZE: ShowWindow(SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(SW_RESTORE); break;
        default: break;
        }
        return 0;
    case WM_SETREDRAW:
        if (m_pWidget)
            m_pWidget->setUpdatesEnabled(wParam != 0);
        return 0;
    case WM_ERASEBKGND:
        // Reports the background as erased.
        return 1;
    case WM_UI_VIDEO_REPAINT:
        // A new picture or text on the window's video surface: its area is
        // painted again (the paint draws the surface over the window's own).
        if (m_pWidget)
            m_pWidget->update();
        return 0;
    case WM_SETCURSOR:
        // The parent may settle the cursor first. If none does, a cursor that SetCursor left on
        // the widget is removed, so it does not outlast the spot it was set for.
        if (parent && parent->SendMessage(WM_SETCURSOR, wParam, lParam))
            return TRUE;
        if (p && p->m_cursorSet) {
            m_pWidget->unsetCursor();
            p->m_cursorSet = false;
        }
        return FALSE;
    case WM_CONTEXTMENU:
    case WM_MOUSEWHEEL:
        // A parent that does not handle it passes it on the same way, so the message climbs as far
        // as the first window that is not a child.
        return parent ? parent->SendMessage(message, wParam, lParam) : 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSTATIC:
    case WM_DRAWITEM:
    case WM_MEASUREITEM: {
        // What the parent left unhandled goes back to the control (reflection).
        HWND from = nullptr;
        if (message == WM_DRAWITEM && lParam)
            from = reinterpret_cast<DRAWITEMSTRUCT*>(lParam)->hwndItem;
        else if (message == WM_MEASUREITEM)
            from = GetDlgItem(static_cast<int>(wParam)) ? GetDlgItem(static_cast<int>(wParam))->m_hWnd : nullptr;
        else
            from = reinterpret_cast<HWND>(lParam);
        // The sender sits in a different place by message: inside the draw structure, as an id in
        // wParam for measuring, else in lParam. A scroll message from the window's own bar has no
        // sender and ends here with 0. Comparing with this keeps a control from notifying itself.
        CWnd* ctrl = FromHandle(from);
        LRESULT res = 0;
        if (ctrl && ctrl != this && ctrl->OnChildNotify(message, wParam, lParam, &res))
            return res;
        return 0;
    }
    default:
        return 0;
    }
}

CWnd* CWnd::GetParent() const
{
    if (m_pWidget == nullptr)
        return nullptr;
    // Steps over plain widgets and peers without a handle. For an owned top-level window the
    // result is its owner.
    for (QWidget* w = m_pWidget->parentWidget(); w != nullptr; w = w->parentWidget())
        if (IPeer* p = PeerOf(w))
            if (p->m_hWnd)
                return FromHandle(p->m_hWnd);
    return nullptr;
}

CWnd* CWnd::GetTopLevelParent() const
{
    const CWnd* w = this;
    // Stops at the first window that is not a child, so a control in an owned dialog yields the
    // dialog and not its owner. A window without a parent yields itself.
    while (w && (w->GetStyle() & WS_CHILD) && w->GetParent())
        w = w->GetParent();
    return const_cast<CWnd*>(w);
}

CWnd* CWnd::SetParent(CWnd* newParent)
{
    IPeer* p = Peer();
    if (p == nullptr)
        return nullptr;
    CWnd* old = GetParent();
    QWidget* w = m_pWidget;
    // Qt hides a widget when it is reparented and may lose its place, so geometry and show state
    // are put back below. The style word stays as it was, even on the desktop.
    const QRect g = w->geometry();
    const bool toDesktop = newParent == nullptr || newParent == &g_desktop || newParent->GetWidget() == nullptr;
    if (toDesktop)
        w->setParent(nullptr, Qt::Window | Qt::FramelessWindowHint);
    else if (GetStyle() & WS_CHILD)
        w->setParent(newParent->GetWidget(), Qt::Widget);
    else
        w->setParent(newParent->GetWidget(), w->windowFlags());
    w->setGeometry(g);
    ui::SetHandleParent(m_hWnd, toDesktop ? nullptr : newParent->m_hWnd);
    if (p->m_visible)
        w->show();
    return old;
}

std::vector<CWnd*> CWnd::GetChildren() const { return ChildrenOf(this, true); }

CWnd* CWnd::GetDlgItem(int id) const
{
    // Looks at direct children alone. If several share an id, the one created first wins.
    for (CWnd* c : GetChildren())
        if (c->GetDlgCtrlID() == id)
            return c;
    return nullptr;
}

void CWnd::GetDlgItem(int id, HWND* out) const
{
    CWnd* c = GetDlgItem(id);
    *out = c ? c->m_hWnd : nullptr;
}

int CWnd::GetDlgCtrlID() const
{
    IPeer* p = Peer();
    return p ? p->m_id : 0;
}

int CWnd::SetDlgCtrlID(int id)
{
    IPeer* p = Peer();
    if (p == nullptr)
        return 0;
    int old = p->m_id;
    p->m_id = id;
    ui::SetHandleControlId(m_hWnd, id);
    return old;
}

// Siblings are ordered by creation, not by stacking. The sibling relations are for child windows:
// a window without a parent, or one that is merely owned, gets null.
CWnd* CWnd::GetWindow(UINT relation) const
{
    if (relation == GW_CHILD) {
        auto c = GetChildren();
        return c.empty() ? nullptr : c.front();
    }
    if (relation == GW_OWNER)
        return (GetStyle() & WS_CHILD) ? nullptr : GetParent();
    CWnd* parent = GetParent();
    if (parent == nullptr)
        return nullptr;
    auto siblings = parent->GetChildren();
    auto it = std::find(siblings.begin(), siblings.end(), this);
    if (it == siblings.end())
        return nullptr;
    switch (relation) {
    case GW_HWNDFIRST: return siblings.front();
    case GW_HWNDLAST: return siblings.back();
    case GW_HWNDNEXT: return (it + 1) == siblings.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV: return it == siblings.begin() ? nullptr : *(it - 1);
    default: return nullptr;
    }
}

BOOL CWnd::IsChild(const CWnd* other) const
{
    // Starts at the other window's parent, so a window is not its own child. Owner links are
    // followed as well.
    for (const CWnd* w = other ? other->GetParent() : nullptr; w != nullptr; w = w->GetParent())
        if (w == this)
            return TRUE;
    return FALSE;
}

CWnd* CWnd::GetDesktopWindow() { return &g_desktop; }
CWnd* GetDesktopWindow() { return CWnd::GetDesktopWindow(); }

CWnd* CWnd::GetActiveWindow()
{
    QWidget* w = QApplication::activeWindow();
    return w ? FromHandle(ui::qt::HandleOfWidget(w)) : nullptr;
}

CWnd* CWnd::SetActiveWindow()
{
    // Read before the change, because the caller gets the window that was active until now.
    CWnd* old = GetActiveWindow();
    if (m_pWidget) {
        m_pWidget->window()->activateWindow();
        m_pWidget->window()->raise();
    }
    return old;
}

BOOL CWnd::SetForegroundWindow()
{
    SetActiveWindow();
    return TRUE;
}

// Sent as a message so that the window's current owner can intercept it.
void CWnd::SetWindowText(LPCTSTR text) { SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")); }

int CWnd::GetWindowText(LPTSTR buffer, int size) const
{
    return static_cast<int>(SendMessage(WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

void CWnd::GetWindowText(std::string& text) const
{
    const int n = GetWindowTextLength();
    // One byte more than the length, for the terminator that WM_GETTEXT writes; the string is then
    // cut to what was really copied.
    std::string buf(static_cast<std::size_t>(n) + 1, '\0');
    const int got = GetWindowText(buf.data(), n + 1);
    buf.resize(static_cast<std::size_t>(got));
    text = buf;
}

std::string CWnd::GetWindowTextString() const
{
    std::string s;
    GetWindowText(s);
    return s;
}

int CWnd::GetWindowTextLength() const { return static_cast<int>(SendMessage(WM_GETTEXTLENGTH)); }

void CWnd::SetDlgItemText(int id, LPCTSTR text)
{
    if (CWnd* c = GetDlgItem(id))
        c->SetWindowText(text);
}

int CWnd::GetDlgItemText(int id, LPTSTR buffer, int size) const
{
    CWnd* c = GetDlgItem(id);
    if (c == nullptr) {
        // Leaves an empty string for a missing control, so a caller that ignores the result does
        // not read old contents.
        if (buffer && size > 0)
            buffer[0] = '\0';
        return 0;
    }
    return c->GetWindowText(buffer, size);
}

int CWnd::GetDlgItemText(int id, std::string& text) const
{
    CWnd* c = GetDlgItem(id);
    text.clear();
    if (c)
        c->GetWindowText(text);
    return static_cast<int>(text.size());
}

void CWnd::SetDlgItemInt(int id, UINT value, BOOL isSigned)
{
    // The same bits read differently: 0xFFFFFFFF gives "-1" when signed and "4294967295"
    // otherwise.
    std::string t = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
    SetDlgItemText(id, t.c_str());
}

// Accepts spaces, a minus sign when signed, digits and trailing spaces, and nothing else. " -12 "
// gives 0xFFFFFFF4, the bits of -12. Failure returns 0, so only translated tells it from a real
// zero.
UINT CWnd::GetDlgItemInt(int id, BOOL* translated, BOOL isSigned) const
{
    std::string t;
    GetDlgItemText(id, t);
    std::size_t i = 0;
    while (i < t.size() && t[i] == ' ')
        ++i;
    bool negative = false;
    if (isSigned && i < t.size() && t[i] == '-') {
        negative = true;
        ++i;
    }
    std::size_t start = i;
    unsigned long long v = 0;
    // Stops as soon as the value exceeds 32 bits, which keeps v far from overflowing 64 bits. The
    // range check below then refuses it.
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && v <= 0xFFFFFFFFull)
        v = v * 10 + static_cast<unsigned>(t[i++] - '0');
    while (i < t.size() && t[i] == ' ')
        ++i;
    // The whole text must be used up, so "12a" fails. Signed input may reach 0x80000000 with a
    // minus sign but 0x7FFFFFFF without: "-2147483648" passes and "2147483648" does not.
    const bool ok = i > start && i == t.size() && v <= (isSigned ? 0x80000000ull : 0xFFFFFFFFull) &&
                    (negative || !isSigned || v <= 0x7FFFFFFFull);
    if (translated)
        *translated = ok ? TRUE : FALSE;
    if (!ok)
        return 0;
    return negative ? static_cast<UINT>(-static_cast<long long>(v)) : static_cast<UINT>(v);
}

DWORD CWnd::GetStyle() const
{
    IPeer* p = Peer();
    return p ? p->m_style : 0;
}

DWORD CWnd::GetExStyle() const
{
    IPeer* p = Peer();
    return p ? p->m_exStyle : 0;
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT)
{
    IPeer* p = Peer();
    if (p == nullptr)
        return FALSE;
    DWORD old = p->m_style;
    // Removal comes first, so a bit named in both masks ends up set.
    p->m_style = (old & ~remove) | add;
    // Of the style bits, WS_DISABLED alone is carried over to the widget here; unlike
    // EnableWindow, no WM_ENABLE is sent.
    if ((old ^ p->m_style) & WS_DISABLED)
        m_pWidget->setEnabled(!(p->m_style & WS_DISABLED));
    return old != p->m_style;
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT)
{
    IPeer* p = Peer();
    if (p == nullptr)
        return FALSE;
    DWORD old = p->m_exStyle;
    p->m_exStyle = (old & ~remove) | add;
    return old != p->m_exStyle;
}

BOOL CWnd::EnableWindow(BOOL enable)
{
    IPeer* p = Peer();
    if (p == nullptr)
        return FALSE;
    // The return value is the state before the call, TRUE for disabled, not a sign of success.
    const BOOL wasDisabled = (p->m_style & WS_DISABLED) ? TRUE : FALSE;
    if (enable)
        p->m_style &= ~WS_DISABLED;
    else
        p->m_style |= WS_DISABLED;
    // Enabling a disabled window compares 1 with 0 and goes on; enabling an enabled one compares 0
    // with 0 and sends nothing. The style is already updated, so a WM_ENABLE handler reads the new
    // state.
    if (wasDisabled != !enable) {
        m_pWidget->setEnabled(enable != FALSE);
        SendMessage(WM_ENABLE, enable ? TRUE : FALSE, 0);
    }
    return wasDisabled;
}

// Looks at the window's own flag alone; a disabled parent does not change the answer.
BOOL CWnd::IsWindowEnabled() const { return (GetStyle() & WS_DISABLED) ? FALSE : (m_pWidget ? TRUE : FALSE); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }

BOOL CWnd::ShowWindow(int command)
{
    IPeer* p = Peer();
    if (p == nullptr)
        return FALSE;
    const BOOL was = p->m_visible ? TRUE : FALSE;
    const bool show = command != SW_HIDE;
    if (show != p->m_visible) {
        // Sent on a real change and before the state is updated, so the handler still sees the old
        // one.
        SendMessage(WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        // The handler may have destroyed the window, which clears the widget pointer.
        if (m_pWidget == nullptr)
            return was;
    }
    p->m_visible = show;
    if (show)
        p->m_style |= WS_VISIBLE;
    else
        p->m_style &= ~WS_VISIBLE;
    ui::SetHandleVisible(m_hWnd, show);
    QWidget* w = m_pWidget;
    // The limits are asked for anew each time a top-level window is shown, before Qt lays it out.
    if (show && !(p->m_style & WS_CHILD))
        ApplyMinMaxInfo();
    // Minimizing and maximizing apply to top-level widgets; an embedded child is just shown.
    // Commands not listed, such as SW_SHOWNA, are a plain show.
    switch (command) {
    case SW_HIDE: w->hide(); break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE: w->isWindow() ? w->showMinimized() : w->show(); break;
    case SW_SHOWMAXIMIZED: w->isWindow() ? w->showMaximized() : w->show(); break;
    case SW_RESTORE:
    case SW_SHOWNORMAL: w->isWindow() ? w->showNormal() : w->show(); break;
    default: w->show(); break;
    }
    return was;
}

BOOL CWnd::IsIconic() const { return m_pWidget && m_pWidget->isMinimized(); }
BOOL CWnd::IsZoomed() const { return m_pWidget && m_pWidget->isMaximized(); }

// The one path for moves and sizes made by the program. A visible widget reports its new size
// through Qt's resize event; for a hidden one WM_SIZE is sent from here, if the size differs from
// the last one sent.
void CWnd::SetGeometryAndNotify(int x, int y, int width, int height)
{
    IPeer* p = Peer();
    if (p == nullptr)
        return;
    width = std::max(0, width);
    height = std::max(0, height);
    m_pWidget->setGeometry(x, y, width, height);
    ui::SetHandleClientSize(m_hWnd, width, height);
    // A hidden widget gets its resize event only when shown; the window hears now.
    if (!m_pWidget->isVisible() && (width != p->m_sentWidth || height != p->m_sentHeight)) {
        // Stored before the send, so a handler that sets the same size again does not cause
        // another WM_SIZE.
        p->m_sentWidth = width;
        p->m_sentHeight = height;
        SendMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(static_cast<WORD>(width), static_cast<WORD>(height)));
    }
}

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint)
{
    SetGeometryAndNotify(x, y, width, height);
    // The pointer is tested again because the WM_SIZE handler may have destroyed the window.
    if (repaint && m_pWidget)
        m_pWidget->update();
}

void CWnd::MoveWindow(LPCRECT rect, BOOL repaint)
{
    MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}

BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    IPeer* p = Peer();
    if (p == nullptr)
        return FALSE;
    QWidget* w = m_pWidget;
    if (!(flags & SWP_NOZORDER)) {
        if (insertAfter == &wndTopMost || insertAfter == &wndNoTopMost) {
            const bool top = insertAfter == &wndTopMost;
            if (top)
                p->m_exStyle |= WS_EX_TOPMOST;
            else
                p->m_exStyle &= ~WS_EX_TOPMOST;
            // Changing a window flag hides the widget in Qt, so it is done only when the flag
            // really differs, and a visible window is shown again.
            if (w->isWindow() && w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != top) {
                const bool visible = w->isVisible();
                w->setWindowFlag(Qt::WindowStaysOnTopHint, top);
                if (visible)
                    w->show();
            }
            w->raise();
        } else if (insertAfter == &wndBottom) {
            w->lower();
        } else if (insertAfter == nullptr || insertAfter == &wndTop) {
            w->raise();
        } else if (insertAfter->GetWidget() != nullptr) {
            // Qt stacks siblings against each other, so the other window must share this one's
            // parent.
            w->stackUnder(insertAfter->GetWidget());
        }
    }
    if (!(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE)) {
        // Starts from the current geometry, so a suppressed move or size keeps its old values.
        QRect g = w->geometry();
        if (!(flags & SWP_NOMOVE))
            g.moveTo(x, y);
        if (!(flags & SWP_NOSIZE))
            g.setSize(QSize(std::max(0, cx), std::max(0, cy)));
        SetGeometryAndNotify(g.x(), g.y(), g.width(), g.height());
    }
    // Showing follows the move, so the window appears in its new place. With both flags given,
    // hiding comes last and wins.
    if (flags & SWP_SHOWWINDOW)
        ShowWindow(SW_SHOWNA);
    if (flags & SWP_HIDEWINDOW)
        ShowWindow(SW_HIDE);
    return TRUE;
}

void CWnd::GetWindowRect(LPRECT rect) const
{
    if (m_pWidget == nullptr) {
        // The desktop reports the primary screen. An object without a window gets an empty
        // rectangle, so the output is set either way.
        if (this == &g_desktop && QGuiApplication::primaryScreen())
            *rect = RectOf(QGuiApplication::primaryScreen()->geometry());
        else
            *rect = RECT{};
        return;
    }
    QPoint tl = m_pWidget->mapToGlobal(QPoint(0, 0));
    *rect = RectOf(QRect(tl, m_pWidget->size()));
}

void CWnd::GetClientRect(LPRECT rect) const
{
    if (m_pWidget == nullptr) {
        GetWindowRect(rect);
        // Width and height are taken before the origin is cleared: {100, 50, 900, 650} becomes {0,
        // 0, 800, 600}.
        rect->right -= rect->left;
        rect->bottom -= rect->top;
        rect->left = rect->top = 0;
        return;
    }
    QWidget* client = ClientOf(this);
    *rect = RECT{0, 0, client->width(), client->height()};
}

void CWnd::ClientToScreen(LPPOINT point) const
{
    // Without a widget the point stays unchanged, which is right for the desktop, whose client
    // coordinates are the screen's.
    if (m_pWidget == nullptr)
        return;
    QPoint g = ClientOf(this)->mapToGlobal(QPoint(point->x, point->y));
    point->x = g.x();
    point->y = g.y();
}

void CWnd::ClientToScreen(LPRECT rect) const
{
    // Maps both corners as points, so the exclusive right and bottom edges shift along and the
    // size is kept.
    POINT a{rect->left, rect->top}, b{rect->right, rect->bottom};
    ClientToScreen(&a);
    ClientToScreen(&b);
    *rect = RECT{a.x, a.y, b.x, b.y};
}

void CWnd::ScreenToClient(LPPOINT point) const
{
    if (m_pWidget == nullptr)
        return;
    QPoint l = ClientOf(this)->mapFromGlobal(QPoint(point->x, point->y));
    point->x = l.x();
    point->y = l.y();
}

void CWnd::ScreenToClient(LPRECT rect) const
{
    POINT a{rect->left, rect->top}, b{rect->right, rect->bottom};
    ScreenToClient(&a);
    ScreenToClient(&b);
    *rect = RECT{a.x, a.y, b.x, b.y};
}

void CWnd::MapWindowPoints(CWnd* to, LPPOINT points, UINT count) const
{
    for (UINT i = 0; i < count; ++i) {
        ClientToScreen(&points[i]);
        // A null target leaves the points in screen coordinates.
        if (to)
            to->ScreenToClient(&points[i]);
    }
}

// A RECT is four LONGs in the order left, top, right, bottom, so it can be read as two POINTs.
void CWnd::MapWindowPoints(CWnd* to, LPRECT rect) const { MapWindowPoints(to, reinterpret_cast<LPPOINT>(rect), 2); }

void CWnd::CenterWindow(CWnd* alternateOwner)
{
    if (m_pWidget == nullptr)
        return;
    RECT area{};
    CWnd* owner = alternateOwner ? alternateOwner : GetParent();
    const bool child = GetStyle() & WS_CHILD;
    // A child is positioned in its parent's coordinates, so the client area is used. A top-level
    // window is centred on a visible owner in screen coordinates, or else on the screen.
    if (child && owner)
        owner->GetClientRect(&area);
    else if (owner && owner->GetWidget() && owner->GetWidget()->isVisible())
        owner->GetWindowRect(&area);
    else
        g_desktop.GetWindowRect(&area);
    const int w = m_pWidget->width(), h = m_pWidget->height();
    // Half the free space goes on each side: a width of 200 in an area from 0 to 800 gives x =
    // 300.
    const int x = area.left + (area.right - area.left - w) / 2;
    const int y = area.top + (area.bottom - area.top - h) / 2;
    SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

BOOL CWnd::GetWindowPlacement(WINDOWPLACEMENT* placement) const
{
    if (m_pWidget == nullptr || placement == nullptr)
        return FALSE;
    *placement = WINDOWPLACEMENT{};
    placement->length = sizeof(WINDOWPLACEMENT);
    placement->showCmd = IsIconic() ? SW_SHOWMINIMIZED : IsZoomed() ? SW_SHOWMAXIMIZED : Peer()->m_visible ? SW_SHOWNORMAL : SW_HIDE;
    // For a minimized or maximized window this is the place it returns to. Qt has no valid one for
    // some windows, and the current geometry is used then.
    QRect g = m_pWidget->isWindow() ? m_pWidget->normalGeometry() : m_pWidget->geometry();
    if (!g.isValid())
        g = m_pWidget->geometry();
    placement->rcNormalPosition = RectOf(g);
    return TRUE;
}

BOOL CWnd::SetWindowPlacement(const WINDOWPLACEMENT* placement)
{
    if (m_pWidget == nullptr || placement == nullptr)
        return FALSE;
    const RECT& r = placement->rcNormalPosition;
    // The normal place is set before the show command, so a window shown maximized has a place to
    // go back to.
    SetGeometryAndNotify(r.left, r.top, r.right - r.left, r.bottom - r.top);
    ShowWindow(static_cast<int>(placement->showCmd));
    return TRUE;
}

void CWnd::SetClientSize(int width, int height)
{
    if (m_pWidget)
        SetGeometryAndNotify(m_pWidget->x(), m_pWidget->y(), width, height);
}

CWnd* CWnd::ChildWindowFromPoint(POINT point) const
{
    if (m_pWidget == nullptr || !m_pWidget->rect().contains(point.x, point.y))
        return nullptr;
    auto children = GetChildren();
    // The newest child is tried first, and hidden children count as well. A point inside the
    // window but on no child gives the window itself.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if ((*it)->GetWidget()->geometry().contains(point.x, point.y))
            return *it;
    return const_cast<CWnd*>(this);
}

CWnd* CWnd::WindowFromPoint(POINT screenPoint)
{
    return FromHandle(ui::qt::WindowFromScreenPoint(QPoint(screenPoint.x, screenPoint.y)));
}

void CWnd::BringWindowToTop()
{
    if (m_pWidget)
        m_pWidget->raise();
}

// Schedules a paint for later; Qt merges several requests into one. The erase argument is ignored.
void CWnd::Invalidate(BOOL) { if (m_pWidget) m_pWidget->update(); }

void CWnd::InvalidateRect(LPCRECT rect, BOOL)
{
    if (m_pWidget == nullptr)
        return;
    if (rect)
        m_pWidget->update(QRectOf(*rect));
    else
        m_pWidget->update();
}

void CWnd::InvalidateRgn(HRGN region, BOOL)
{
    if (m_pWidget == nullptr)
        return;
    if (region)
        m_pWidget->update(*reinterpret_cast<QRegion*>(region));
    else
        m_pWidget->update();
}

void CWnd::UpdateWindow()
{
    if (m_pWidget && m_pWidget->isVisible())
        m_pWidget->repaint();
}

BOOL CWnd::RedrawWindow(LPCRECT rect, HRGN region, UINT flags)
{
    if (m_pWidget == nullptr)
        return FALSE;
    if (flags & RDW_INVALIDATE) {
        // A region takes precedence over the rectangle; with neither given the whole window is
        // invalidated.
        if (region)
            InvalidateRgn(region);
        else
            InvalidateRect(rect);
    }
    if (flags & (RDW_UPDATENOW | RDW_ERASENOW))
        UpdateWindow();
    return TRUE;
}

void CWnd::SetRedraw(BOOL redraw) { SendMessage(WM_SETREDRAW, redraw ? TRUE : FALSE, 0); }

// Takes over the region in every case, also without a window, so the caller must not use or delete
// it afterwards. A null region removes the shape.
int CWnd::SetWindowRgn(HRGN region, BOOL redraw)
{
    if (m_pWidget == nullptr) {
        DeleteRegion(region);
        return 0;
    }
    if (region) {
        m_pWidget->setMask(*reinterpret_cast<QRegion*>(region));
        DeleteRegion(region);
    } else {
        m_pWidget->clearMask();
    }
    if (redraw)
        m_pWidget->update();
    return 1;
}

CWnd* CWnd::SetFocus()
{
    CWnd* old = GetFocus();
    if (m_pWidget) {
        // Qt delivers keyboard focus within the active window, so the top-level window is
        // activated first.
        if (!m_pWidget->window()->isActiveWindow())
            m_pWidget->window()->activateWindow();
        m_pWidget->setFocus(Qt::OtherFocusReason);
    }
    return old;
}

CWnd* CWnd::GetFocus()
{
    QWidget* w = QApplication::focusWidget();
    // Focus may sit on a plain widget inside a window; the nearest window around it is reported.
    return w ? FromHandle(ui::qt::HandleOfWidget(w)) : nullptr;
}

CWnd* CWnd::SetCapture()
{
    CWnd* old = GetCapture();
    g_capture = m_hWnd;
    return old;
}

CWnd* CWnd::GetCapture() { return FromHandle(::GetCapture()); }

void CWnd::TrackMouseLeave()
{
    if (IPeer* p = Peer())
        p->m_trackLeave = true;
}

HICON CWnd::SetIcon(HICON icon, BOOL big)
{
    IPeer* p = Peer();
    if (p == nullptr)
        return nullptr;
    HICON& slot = big ? p->m_bigIcon : p->m_smallIcon;
    HICON old = slot;
    slot = icon;
    // The handle is read as a pointer to a QIcon, as LoadIcon returns it, and must outlive the
    // window since it is stored uncopied. A small icon is shown while there is no big one. Null
    // clears the slot but leaves the shown icon.
    if (icon && (big || p->m_bigIcon == nullptr))
        m_pWidget->setWindowIcon(*reinterpret_cast<QIcon*>(icon));
    return old;
}

HICON CWnd::GetIcon(BOOL big) const
{
    IPeer* p = Peer();
    return p ? (big ? p->m_bigIcon : p->m_smallIcon) : nullptr;
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs, TIMERPROC proc) { return ::SetTimer(m_hWnd, id, elapseMs, proc); }
BOOL CWnd::KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }

BOOL CWnd::EnableToolTips(BOOL enable)
{
    IPeer* p = Peer();
    if (p == nullptr)
        return FALSE;
    BOOL old = p->m_toolTips ? TRUE : FALSE;
    p->m_toolTips = enable != FALSE;
    return old;
}

INT_PTR CWnd::OnToolHitTest(CPoint point, TOOLINFO* info) const
{
    auto children = GetChildren();
    // The newest visible child under the point is taken. The child's handle becomes the tool's id,
    // and the text is asked for later through the callback value. The result is the control id, or
    // -1 for no hit.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        CWnd* c = *it;
        if (!c->GetWidget()->isVisible() || !c->GetWidget()->geometry().contains(point.x, point.y))
            continue;
        info->hwnd = m_hWnd;
        info->uId = reinterpret_cast<UINT_PTR>(c->m_hWnd);
        info->uFlags |= TTF_IDISHWND;
        info->lpszText = LPSTR_TEXTCALLBACK;
        return c->GetDlgCtrlID();
    }
    return -1;
}

CMenu* CWnd::GetSystemMenu(BOOL revert)
{
    IPeer* p = Peer();
    if (p == nullptr)
        return nullptr;
    // Built on first use and kept by the peer, so changes made to it survive subclassing. Revert
    // replaces it with a fresh menu and returns null, so pointers from earlier calls become stale.
    if (revert || !p->m_systemMenu) {
        auto menu = std::make_shared<CMenu>();
        menu->CreatePopupMenu();
        menu->AppendMenu(MF_STRING, SC_RESTORE, "Restore");
        menu->AppendMenu(MF_STRING, SC_MOVE, "Move");
        menu->AppendMenu(MF_STRING, SC_SIZE, "Size");
        menu->AppendMenu(MF_STRING, SC_MINIMIZE, "Minimize");
        menu->AppendMenu(MF_STRING, SC_MAXIMIZE, "Maximize");
        menu->AppendMenu(MF_SEPARATOR);
        menu->AppendMenu(MF_STRING, SC_CLOSE, "Close");
        p->m_systemMenu = menu;
        if (revert)
            return nullptr;
    }
    return p->m_systemMenu.get();
}

// The base handlers hand the current message to Default(). They ignore their parameters, so an
// override that passes changed values to the base does not alter what the default handling sees.
int CWnd::OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnMove(int, int) { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnRButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
BOOL CWnd::OnMouseWheel(UINT, short, CPoint) { return static_cast<BOOL>(Default()); }
void CWnd::OnMouseLeave() { Default(); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyUp(UINT, UINT, UINT) { Default(); }
void CWnd::OnChar(UINT, UINT, UINT) { Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
void CWnd::OnSetFocus(CWnd*) { Default(); }
void CWnd::OnKillFocus(CWnd*) { Default(); }
BOOL CWnd::OnSetCursor(CWnd*, UINT, UINT) { return static_cast<BOOL>(Default()); }
void CWnd::OnContextMenu(CWnd*, CPoint) { Default(); }
void CWnd::OnGetMinMaxInfo(MINMAXINFO*) { Default(); }
void CWnd::OnHScroll(UINT, UINT, CScrollBar*) { Default(); }
void CWnd::OnVScroll(UINT, UINT, CScrollBar*) { Default(); }
void CWnd::OnActivate(UINT, CWnd*, BOOL) { Default(); }
void CWnd::OnDrawItem(int, LPDRAWITEMSTRUCT) { Default(); }
void CWnd::OnMeasureItem(int, LPMEASUREITEMSTRUCT) { Default(); }
HBRUSH CWnd::OnCtlColor(CDC*, CWnd*, UINT) { return reinterpret_cast<HBRUSH>(Default()); }

// Asks the window for its size limits with WM_GETMINMAXINFO. The maximum fields are offered as the
// screen size, but only the minimum comes back into effect: {300, 0} sets a minimum width of 300
// and no minimum height.
void CWnd::ApplyMinMaxInfo()
{
    if (m_pWidget == nullptr)
        return;
    MINMAXINFO info{};
    RECT screen{};
    g_desktop.GetWindowRect(&screen);
    info.ptMaxSize = POINT{screen.right - screen.left, screen.bottom - screen.top};
    info.ptMaxTrackSize = info.ptMaxSize;
    SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    // The handler may have ended the window, hence the renewed test. With both values zero or
    // less, an existing minimum stays.
    if (m_pWidget && (info.ptMinTrackSize.x > 0 || info.ptMinTrackSize.y > 0))
        m_pWidget->setMinimumSize(std::max<LONG>(0, info.ptMinTrackSize.x), std::max<LONG>(0, info.ptMinTrackSize.y));
}

// Functions on handles.

namespace {
// Runs the operation on the window of a live handle; FALSE for any other handle.
template <class Operation>
BOOL WithWindow(HWND handle, Operation op)
{
    CWnd* w = CWnd::FromHandle(handle);
    if (w == nullptr)
        return FALSE;
    op(*w);
    return TRUE;
}
}  // namespace

HWND GetParent(HWND handle)
{
    // A handle that is null or no longer live gives null here, and the functions below follow the
    // same pattern with 0 or FALSE.
    CWnd* w = CWnd::FromHandle(handle);
    CWnd* p = w ? w->GetParent() : nullptr;
    return p ? p->m_hWnd : nullptr;
}

HWND GetDlgItem(HWND dialog, int id)
{
    CWnd* w = CWnd::FromHandle(dialog);
    CWnd* c = w ? w->GetDlgItem(id) : nullptr;
    return c ? c->m_hWnd : nullptr;
}

int GetDlgCtrlID(HWND handle)
{
    CWnd* w = CWnd::FromHandle(handle);
    return w ? w->GetDlgCtrlID() : 0;
}

BOOL ShowWindow(HWND handle, int command)
{
    CWnd* w = CWnd::FromHandle(handle);
    return w ? w->ShowWindow(command) : FALSE;
}

BOOL EnableWindow(HWND handle, BOOL enable)
{
    CWnd* w = CWnd::FromHandle(handle);
    return w ? w->EnableWindow(enable) : FALSE;
}

BOOL IsWindowEnabled(HWND handle)
{
    CWnd* w = CWnd::FromHandle(handle);
    return w ? w->IsWindowEnabled() : FALSE;
}

BOOL DestroyWindow(HWND handle)
{
    CWnd* w = CWnd::FromHandle(handle);
    return w ? w->DestroyWindow() : FALSE;
}

BOOL SetWindowTextA(HWND handle, LPCSTR text)
{
    if (!IsWindow(handle))
        return FALSE;
    SendMessage(handle, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""));
    return TRUE;
}

int GetWindowTextA(HWND handle, LPSTR buffer, int size)
{
    return static_cast<int>(SendMessage(handle, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

BOOL MoveWindow(HWND handle, int x, int y, int width, int height, BOOL repaint)
{
    return WithWindow(handle, [&](CWnd& w) { w.MoveWindow(x, y, width, height, repaint); });
}

BOOL GetWindowRect(HWND handle, LPRECT rect)
{
    return WithWindow(handle, [&](CWnd& w) { w.GetWindowRect(rect); });
}

BOOL GetClientRect(HWND handle, LPRECT rect)
{
    return WithWindow(handle, [&](CWnd& w) { w.GetClientRect(rect); });
}

BOOL InvalidateRect(HWND handle, LPCRECT rect, BOOL erase)
{
    return WithWindow(handle, [&](CWnd& w) { w.InvalidateRect(rect, erase); });
}

BOOL UpdateWindow(HWND handle)
{
    return WithWindow(handle, [&](CWnd& w) { w.UpdateWindow(); });
}

HWND SetFocus(HWND handle)
{
    CWnd* w = CWnd::FromHandle(handle);
    CWnd* old = w ? w->SetFocus() : nullptr;
    return old ? old->m_hWnd : nullptr;
}

HWND GetFocus()
{
    CWnd* w = CWnd::GetFocus();
    return w ? w->m_hWnd : nullptr;
}

HWND SetCapture(HWND handle)
{
    HWND old = GetCapture();
    // A handle that is not a live window ends the capture instead of setting it.
    g_capture = IsWindow(handle) ? handle : nullptr;
    return old;
}

BOOL ReleaseCapture()
{
    g_capture = nullptr;
    return TRUE;
}

// Validated on each read, so a stale handle is never reported.
HWND GetCapture() { return IsWindow(g_capture) ? g_capture : nullptr; }

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track)
{
    CWnd* w = track ? CWnd::FromHandle(track->hwndTrack) : nullptr;
    if (w == nullptr)
        return FALSE;
    if (track->dwFlags & TME_LEAVE)
        w->TrackMouseLeave();
    return TRUE;
}

namespace {
// Walks depth first, with a window reported before its own children. A FALSE from the callback
// ends the whole walk, not just the current level.
BOOL EnumInto(CWnd* parent, WNDENUMPROC callback, LPARAM lParam)
{
    for (CWnd* c : parent->GetChildren()) {
        // Saved because the callback may destroy the window; its children are visited only if the
        // handle still resolves.
        HWND h = c->m_hWnd;
        if (!callback(h, lParam))
            return FALSE;
        if (CWnd* again = CWnd::FromHandle(h))
            if (!EnumInto(again, callback, lParam))
                return FALSE;
    }
    return TRUE;
}
}  // namespace

BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM lParam)
{
    CWnd* w = CWnd::FromHandle(parent);
    if (w == nullptr || callback == nullptr)
        return FALSE;
    // The result is dropped: the call gives TRUE even when the callback stopped the walk early.
    EnumInto(w, callback, lParam);
    return TRUE;
}

int GetClassNameA(HWND handle, LPSTR buffer, int size)
{
    CWnd* w = CWnd::FromHandle(handle);
    IPeer* p = w ? PeerOf(w->GetWidget()) : nullptr;
    if (p == nullptr || buffer == nullptr || size <= 0)
        return 0;
    // One byte is kept for the terminator: "AfxWnd" with size 4 gives "Afx" and returns 3.
    int n = std::min<int>(size - 1, static_cast<int>(p->m_className.size()));
    std::memcpy(buffer, p->m_className.data(), static_cast<std::size_t>(n));
    buffer[n] = '\0';
    return n;
}

BOOL GetCursorPos(LPPOINT point)
{
    if (point == nullptr)
        return FALSE;
    const ui::qt::InputState& s = ui::qt::CurrentInput();
    // While a mouse message is handled, the event's own position is given. The real pointer may
    // have moved on since, and handlers would otherwise see a point that does not fit the message.
    QPoint p = (s.active && s.inMouse) ? s.globalPos : QCursor::pos();
    point->x = p.x();
    point->y = p.y();
    return TRUE;
}

BOOL SetCursorPos(int x, int y)
{
    QCursor::setPos(x, y);
    return TRUE;
}

int GetSystemMetrics(int index)
{
    QScreen* s = QGuiApplication::primaryScreen();
    if (s == nullptr)
        return 0;
    switch (index) {
    case SM_CXSCREEN: return s->geometry().width();
    case SM_CYSCREEN: return s->geometry().height();
    default: return 0;
    }
}

LONG GetWindowLong(HWND handle, int index)
{
    CWnd* w = CWnd::FromHandle(handle);
    if (w == nullptr)
        return 0;
    switch (index) {
    // The bits are kept but the type is signed, so a WS_POPUP window gives a negative number.
    case GWL_STYLE: return static_cast<LONG>(w->GetStyle());
    case GWL_EXSTYLE: return static_cast<LONG>(w->GetExStyle());
    case GWL_ID: return w->GetDlgCtrlID();
    default: return 0;
    }
}

BOOL ScreenToClient(HWND handle, LPPOINT point)
{
    return WithWindow(handle, [&](CWnd& w) { w.ScreenToClient(point); });
}

BOOL ClientToScreen(HWND handle, LPPOINT point)
{
    return WithWindow(handle, [&](CWnd& w) { w.ClientToScreen(point); });
}

BOOL SetWindowPos(HWND handle, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    CWnd* w = CWnd::FromHandle(handle);
    if (w == nullptr)
        return FALSE;
    // The special values are compared first because they are not handles of real windows. A handle
    // that resolves to nothing becomes null, which the method treats as the top.
    const CWnd* after = insertAfter == HWND_TOPMOST     ? &CWnd::wndTopMost
                        : insertAfter == HWND_NOTOPMOST ? &CWnd::wndNoTopMost
                        : insertAfter == HWND_BOTTOM    ? &CWnd::wndBottom
                        : insertAfter == HWND_TOP       ? &CWnd::wndTop
                                                        : CWnd::FromHandle(insertAfter);
    return w->SetWindowPos(after, x, y, cx, cy, flags);
}

// Makes a window shape from a picture by leaving out the key colour. The caller owns the result
// until it goes to SetWindowRgn or DeleteRegion. A null image gives null; an image wholly in the
// key colour gives an empty region.
HRGN CreateRegionFromImage(const QImage& image, COLORREF key)
{
    if (image.isNull())
        return nullptr;
    const QRgb colour = qRgb(GetRValue(key), GetGValue(key), GetBValue(key));
    // In this format each pixel is one QRgb, so a scan line can be read as an array. The top byte
    // is masked off in the comparisons, since it carries no colour.
    QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    // Row by row, the runs of pixels that are not the key colour.
    auto* region = new QRegion;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        int x = 0;
        while (x < rgb.width()) {
            // Skips key pixels, then measures the run after them. With K for a key pixel and P for
            // another, the row K K P P K gives start 2 and x 4, so QRect(2, y, 2, 1) is added. A
            // row ending in key pixels adds nothing more.
            while (x < rgb.width() && (row[x] & 0xFFFFFF) == (colour & 0xFFFFFF))
                ++x;
            const int start = x;
            while (x < rgb.width() && (row[x] & 0xFFFFFF) != (colour & 0xFFFFFF))
                ++x;
            if (x > start)
                *region += QRect(start, y, x - start, 1);
        }
    }
    return reinterpret_cast<HRGN>(region);
}

void DeleteRegion(HRGN region) { delete reinterpret_cast<QRegion*>(region); }

HCURSOR LoadCursor(HINSTANCE, LPCSTR name)
{
    // Created on the first call, which must come after the QApplication exists. The handles are
    // the addresses of these statics, so they stay valid and must not be deleted.
    static QCursor arrow(Qt::ArrowCursor), ibeam(Qt::IBeamCursor), wait(Qt::WaitCursor), cross(Qt::CrossCursor),
        sizeAll(Qt::SizeAllCursor), sizeWE(Qt::SizeHorCursor), sizeNS(Qt::SizeVerCursor), no(Qt::ForbiddenCursor),
        hand(Qt::PointingHandCursor);
    // The id travels as the pointer's value; the name is not read as a string.
    switch (static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name))) {
    case 32512: return reinterpret_cast<HCURSOR>(&arrow);
    case 32513: return reinterpret_cast<HCURSOR>(&ibeam);
    case 32514: return reinterpret_cast<HCURSOR>(&wait);
    case 32515: return reinterpret_cast<HCURSOR>(&cross);
    case 32646: return reinterpret_cast<HCURSOR>(&sizeAll);
    case 32644: return reinterpret_cast<HCURSOR>(&sizeWE);
    case 32645: return reinterpret_cast<HCURSOR>(&sizeNS);
    case 32648: return reinterpret_cast<HCURSOR>(&no);
    case 32649: return reinterpret_cast<HCURSOR>(&hand);
    default: return nullptr;
    }
}

namespace {
HCURSOR g_cursor = nullptr;
}

HCURSOR SetCursor(HCURSOR cursor)
{
    HCURSOR old = g_cursor;
    g_cursor = cursor;
    // During a mouse message the cursor goes to the widget that got the message, else to whatever
    // lies under the pointer. A null cursor is remembered but changes no widget.
    QWidget* w = ui::qt::CurrentInput().mouseWidget;
    if (w == nullptr)
        w = QApplication::widgetAt(QCursor::pos());
    if (w != nullptr && cursor != nullptr) {
        w->setCursor(*reinterpret_cast<QCursor*>(cursor));
        // Marks the peer, so that the default WM_SETCURSOR handling knows there is a cursor to
        // take back.
        if (IPeer* p = PeerOf(w))
            p->m_cursorSet = true;
    }
    return old;
}

HCURSOR GetCursor() { return g_cursor; }
