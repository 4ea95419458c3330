// The window base on Qt 6 Widgets: CWnd, with the Win32 and framework operations
// the system's windows use.
//
// How the pieces fit:
// - A window is a Qt widget of kind ui::qt::CPeer<QtClass> (peer.h) plus the CWnd
//   object in front of it. The handle (m_hWnd) is a never-reused id of the core's
//   table; messages reach the object that owns the handle now, through its message
//   map (core/message_map.h, ON_WM_* in wnd_map.h), then DefWindowProc, which hands
//   the message to the peer's DefaultProc (the toolkit's own handling) and then to
//   the generic handling here.
// - A control class derives from CWnd and is a thin front: its state lives in its
//   peer widget, because a program object may take the window over later
//   (SubclassDlgItem, DDX_Control, SubclassWindow move handle and widget to the
//   program's object; PreSubclassWindow then runs; the object the dialog template
//   made is deleted when it was SetAutoDelete). It is made with CreateFromWidget.
// - A control tells its parent with SendCommandToParent (WM_COMMAND with
//   MAKEWPARAM(id, code) and its handle) or SendNotifyToParent (WM_NOTIFY, NMHDR
//   filled with handle and id). The parent's dispatch offers both to the control's
//   own ON_CONTROL_REFLECT / ON_NOTIFY_REFLECT(_EX) entries first.
// - A dialog (dialog.h) makes its children from its template through the builder
//   that the resource code registers (CDialog::SetDialogBuilder): it describes the
//   dialog's style and client size, then creates each child in template order.
//
// Geometry: child positions are in the parent's client coordinates, top-level ones in
// screen coordinates; a top-level window's size is its client size (its window
// rectangle is its client rectangle on the screen).
//
// Thread: GUI thread only, except the handle functions of the core (IsWindow,
// PostMessage, ...).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/core/ui_core.h"
#include "platform/ui/qt/keys.h"
#include "platform/ui/qt/window_styles.h"

class QImage;
class QWidget;
class QString;
class CDC;
class CMenu;
class CScrollBar;
namespace ui::qt {
class IPeer;
}

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;

struct CREATESTRUCT {
    void* lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};
using LPCREATESTRUCT = CREATESTRUCT*;

struct MINMAXINFO {
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
};

struct WINDOWPLACEMENT {
    UINT length;
    UINT flags;
    UINT showCmd;
    POINT ptMinPosition;
    POINT ptMaxPosition;
    RECT rcNormalPosition;
};

// Tooltips.
inline constexpr UINT TTF_IDISHWND = 0x0001;
inline constexpr UINT TTF_CENTERTIP = 0x0002;
inline constexpr UINT TTF_SUBCLASS = 0x0010;
inline LPSTR const LPSTR_TEXTCALLBACK = reinterpret_cast<LPSTR>(static_cast<std::intptr_t>(-1));
struct TOOLINFO {
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;
    UINT_PTR uId;
    RECT rect;
    HINSTANCE hinst;
    LPSTR lpszText;  // LPSTR_TEXTCALLBACK: ask with TTN_NEEDTEXT; otherwise malloc'd, freed by the layer
    LPARAM lParam;
};
struct NMTTDISPINFOA {
    NMHDR hdr;
    LPSTR lpszText;
    char szText[80];
    HINSTANCE hinst;
    UINT uFlags;
    LPARAM lParam;
};
using NMTTDISPINFO = NMTTDISPINFOA;
using TOOLTIPTEXTA = NMTTDISPINFOA;
using TOOLTIPTEXT = NMTTDISPINFOA;

using WNDENUMPROC = BOOL (*)(HWND handle, LPARAM lParam);

// Owner-drawn controls (WM_DRAWITEM, WM_MEASUREITEM); hDC is the QPainter* of the paint.
inline constexpr UINT ODT_BUTTON = 4;
inline constexpr UINT ODT_STATIC = 5;
inline constexpr UINT ODA_DRAWENTIRE = 0x0001;
inline constexpr UINT ODA_SELECT = 0x0002;
inline constexpr UINT ODA_FOCUS = 0x0004;
inline constexpr UINT ODS_SELECTED = 0x0001;
inline constexpr UINT ODS_GRAYED = 0x0002;
inline constexpr UINT ODS_DISABLED = 0x0004;
inline constexpr UINT ODS_CHECKED = 0x0008;
inline constexpr UINT ODS_FOCUS = 0x0010;
struct DRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    std::uintptr_t itemData;
};
using LPDRAWITEMSTRUCT = DRAWITEMSTRUCT*;
struct MEASUREITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemWidth;
    UINT itemHeight;
    std::uintptr_t itemData;
};
using LPMEASUREITEMSTRUCT = MEASUREITEMSTRUCT*;

// CTLCOLOR kinds of OnCtlColor.
inline constexpr UINT CTLCOLOR_MSGBOX = 0;
inline constexpr UINT CTLCOLOR_EDIT = 1;
inline constexpr UINT CTLCOLOR_LISTBOX = 2;
inline constexpr UINT CTLCOLOR_BTN = 3;
inline constexpr UINT CTLCOLOR_DLG = 4;
inline constexpr UINT CTLCOLOR_SCROLLBAR = 5;
inline constexpr UINT CTLCOLOR_STATIC = 6;

struct TRACKMOUSEEVENT {
    DWORD cbSize;
    DWORD dwFlags;
    HWND hwndTrack;
    DWORD dwHoverTime;
};
inline constexpr DWORD TME_LEAVE = 0x00000002;
BOOL TrackMouseEvent(TRACKMOUSEEVENT* track);

class CWnd : public CCmdTarget {
public:
    CWnd();
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;

    // Markers for SetWindowPos's insert-after window.
    static const CWnd wndTop;
    static const CWnd wndBottom;
    static const CWnd wndTopMost;
    static const CWnd wndNoTopMost;

    // The object of a live window; null for a dead or foreign handle.
    static CWnd* FromHandle(HWND handle);
    static CWnd* FromHandlePermanent(HWND handle) { return FromHandle(handle); }
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }
    QWidget* GetWidget() const;

    // Creation. A plain window (class name as given, "AfxWnd" by default).
    virtual BOOL Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                        UINT id, void* createParams = nullptr);
    BOOL CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, int x, int y, int width,
                  int height, HWND parent, UINT id, void* createParams = nullptr);
    BOOL CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect,
                  CWnd* parent, UINT id, void* createParams = nullptr);
    // A window on a peer widget made by the caller (controls, dialogs). WS_CHILD puts
    // it into the parent; otherwise the parent is its owner. Sends WM_CREATE.
    BOOL CreateFromWidget(QWidget* peer, LPCTSTR className, DWORD style, const RECT& rect, CWnd* parent,
                          UINT id, DWORD exStyle = 0, LPCTSTR text = nullptr, void* createParams = nullptr);
    virtual BOOL DestroyWindow();
    // Called after the window ended (WM_NCDESTROY); deletes objects set to auto-delete.
    virtual void PostNcDestroy();
    void SetAutoDelete(bool autoDelete) { m_bAutoDelete = autoDelete; }

    // Taking over a window that exists (a template's control).
    BOOL SubclassWindow(HWND handle);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    virtual void PreSubclassWindow();
    HWND UnsubclassWindow();

    // Messages to this window.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    // A control's notifications to its parent.
    LRESULT SendCommandToParent(UINT code) const;
    LRESULT SendNotifyToParent(NMHDR& header) const;
    virtual BOOL PreTranslateMessage(MSG* msg);
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Family.
    CWnd* GetParent() const;
    CWnd* GetOwner() const { return GetParent(); }
    CWnd* GetTopLevelParent() const;
    CWnd* SetParent(CWnd* newParent);  // null or the desktop: a top-level window, same handle
    CWnd* GetDlgItem(int id) const;
    void GetDlgItem(int id, HWND* out) const;
    int GetDlgCtrlID() const;
    int SetDlgCtrlID(int id);
    CWnd* GetWindow(UINT relation) const;
    CWnd* GetNextWindow(UINT relation = GW_HWNDNEXT) const { return GetWindow(relation); }
    BOOL IsChild(const CWnd* other) const;
    // The children in creation order (direct children only).
    std::vector<CWnd*> GetChildren() const;
    static CWnd* GetDesktopWindow();
    static CWnd* GetActiveWindow();
    static CWnd* GetForegroundWindow() { return GetActiveWindow(); }
    CWnd* SetActiveWindow();
    BOOL SetForegroundWindow();

    // Text (UTF-8).
    void SetWindowText(LPCTSTR text);
    int GetWindowText(LPTSTR buffer, int size) const;
    void GetWindowText(std::string& text) const;
    std::string GetWindowTextString() const;
    int GetWindowTextLength() const;
    void SetDlgItemText(int id, LPCTSTR text);
    int GetDlgItemText(int id, LPTSTR buffer, int size) const;
    int GetDlgItemText(int id, std::string& text) const;
    void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE);
    UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const;

    // Styles.
    DWORD GetStyle() const;
    DWORD GetExStyle() const;
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);

    // State.
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL IsWindowVisible() const;
    // WM_SHOWWINDOW only when the window's own show state changes here.
    BOOL ShowWindow(int command);
    BOOL IsIconic() const;
    BOOL IsZoomed() const;

    // Position and size.
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
    BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
    void GetWindowRect(LPRECT rect) const;
    void GetClientRect(LPRECT rect) const;
    void ClientToScreen(LPPOINT point) const;
    void ClientToScreen(LPRECT rect) const;
    void ScreenToClient(LPPOINT point) const;
    void ScreenToClient(LPRECT rect) const;
    void MapWindowPoints(CWnd* to, LPPOINT points, UINT count) const;
    void MapWindowPoints(CWnd* to, LPRECT rect) const;
    void CenterWindow(CWnd* alternateOwner = nullptr);
    BOOL GetWindowPlacement(WINDOWPLACEMENT* placement) const;
    BOOL SetWindowPlacement(const WINDOWPLACEMENT* placement);
    // The client size of a top-level window, or the size of a child.
    void SetClientSize(int width, int height);
    CWnd* ChildWindowFromPoint(POINT point) const;
    static CWnd* WindowFromPoint(POINT screenPoint);
    void BringWindowToTop();

    // Painting.
    void Invalidate(BOOL erase = TRUE);
    void InvalidateRect(LPCRECT rect, BOOL erase = TRUE);
    void InvalidateRgn(HRGN region, BOOL erase = TRUE);
    void UpdateWindow();
    BOOL RedrawWindow(LPCRECT rect = nullptr, HRGN region = nullptr,
                      UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
    void SetRedraw(BOOL redraw = TRUE);
    // Takes the region (the window keeps a copy and the handle is freed); null removes the shape.
    int SetWindowRgn(HRGN region, BOOL redraw);

    // Focus, capture, mouse tracking.
    CWnd* SetFocus();
    static CWnd* GetFocus();
    CWnd* SetCapture();
    static CWnd* GetCapture();
    // One WM_MOUSELEAVE when the mouse leaves this window next.
    void TrackMouseLeave();

    // Icons, timers, tooltips, system menu.
    HICON SetIcon(HICON icon, BOOL big);
    HICON GetIcon(BOOL big) const;
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs, TIMERPROC proc = nullptr);
    BOOL KillTimer(UINT_PTR id);
    BOOL EnableToolTips(BOOL enable = TRUE);
    // Which tool is at the point: the child window there (TTF_IDISHWND, text by
    // TTN_NEEDTEXT) by default; -1 for none.
    virtual INT_PTR OnToolHitTest(CPoint point, TOOLINFO* info) const;
    CMenu* GetSystemMenu(BOOL revert);

    // Overridable handlers with their default handling.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam) override { return CCmdTarget::OnCommand(wParam, lParam); }
    int OnCreate(LPCREATESTRUCT cs);
    void OnDestroy();
    void OnClose();
    void OnPaint();
    BOOL OnEraseBkgnd(CDC* dc);
    void OnSize(UINT type, int cx, int cy);
    void OnMove(int x, int y);
    void OnTimer(UINT_PTR id);
    void OnShowWindow(BOOL show, UINT status);
    void OnLButtonDown(UINT flags, CPoint point);
    void OnLButtonUp(UINT flags, CPoint point);
    void OnLButtonDblClk(UINT flags, CPoint point);
    void OnRButtonDown(UINT flags, CPoint point);
    void OnRButtonUp(UINT flags, CPoint point);
    void OnRButtonDblClk(UINT flags, CPoint point);
    void OnMouseMove(UINT flags, CPoint point);
    BOOL OnMouseWheel(UINT flags, short delta, CPoint point);
    void OnMouseLeave();
    void OnKeyDown(UINT key, UINT repeat, UINT flags);
    void OnKeyUp(UINT key, UINT repeat, UINT flags);
    void OnChar(UINT ch, UINT repeat, UINT flags);
    void OnSysCommand(UINT id, LPARAM lParam);
    void OnSetFocus(CWnd* oldWnd);
    void OnKillFocus(CWnd* newWnd);
    BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message);
    void OnContextMenu(CWnd* wnd, CPoint point);
    void OnGetMinMaxInfo(MINMAXINFO* info);
    void OnHScroll(UINT code, UINT pos, CScrollBar* bar);
    void OnVScroll(UINT code, UINT pos, CScrollBar* bar);
    void OnActivate(UINT state, CWnd* other, BOOL minimized);
    void OnDrawItem(int id, LPDRAWITEMSTRUCT item);
    void OnMeasureItem(int id, LPMEASUREITEMSTRUCT item);
    HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);

protected:
    ui::qt::IPeer* Peer() const;
    void SetGeometryAndNotify(int x, int y, int width, int height);
    // Sends WM_GETMINMAXINFO and applies the minimum tracking size.
    void ApplyMinMaxInfo();
    void Detach();
    QWidget* m_pWidget = nullptr;
    bool m_bAutoDelete = false;

    friend class CDialog;
};

// The desktop as a window (SetParent to it makes a top-level window).
CWnd* GetDesktopWindow();

// Win32 functions on handles.
HWND GetParent(HWND handle);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND handle);
BOOL ShowWindow(HWND handle, int command);
BOOL EnableWindow(HWND handle, BOOL enable);
BOOL IsWindowEnabled(HWND handle);
BOOL DestroyWindow(HWND handle);
BOOL SetWindowTextA(HWND handle, LPCSTR text);
int GetWindowTextA(HWND handle, LPSTR buffer, int size);
BOOL MoveWindow(HWND handle, int x, int y, int width, int height, BOOL repaint);
BOOL GetWindowRect(HWND handle, LPRECT rect);
BOOL GetClientRect(HWND handle, LPRECT rect);
BOOL InvalidateRect(HWND handle, LPCRECT rect, BOOL erase);
BOOL UpdateWindow(HWND handle);
HWND SetFocus(HWND handle);
HWND GetFocus();
HWND SetCapture(HWND handle);
BOOL ReleaseCapture();
HWND GetCapture();
// Every descendant in creation order, depth first; stops when the callback returns FALSE.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM lParam);
// The Win32 class name ("Button", "Static", "#32770" for dialogs...).
int GetClassNameA(HWND handle, LPSTR buffer, int size);
inline int GetClassName(HWND handle, LPSTR buffer, int size) { return GetClassNameA(handle, buffer, size); }
// During a mouse message, that message's point; otherwise the pointer's.
BOOL GetCursorPos(LPPOINT point);
BOOL SetCursorPos(int x, int y);
int GetSystemMetrics(int index);
LONG GetWindowLong(HWND handle, int index);
BOOL ScreenToClient(HWND handle, LPPOINT point);
BOOL ClientToScreen(HWND handle, LPPOINT point);
BOOL SetWindowPos(HWND handle, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
// A region from a bitmap: every pixel except those of the key colour (magenta by
// default), for SetWindowRgn. The handle is the caller's until SetWindowRgn takes it.
HRGN CreateRegionFromImage(const QImage& image, COLORREF key = RGB(255, 0, 255));
void DeleteRegion(HRGN region);

// Cursors: the arrow and the other standard ones by their Win32 ids, resource ones
// through CWinApp::LoadCursor. SetCursor applies to the window under the mouse.
#define MAKEINTRESOURCE(i) (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(static_cast<WORD>(i))))
inline LPCSTR const IDC_ARROW = MAKEINTRESOURCE(32512);
inline LPCSTR const IDC_IBEAM = MAKEINTRESOURCE(32513);
inline LPCSTR const IDC_WAIT = MAKEINTRESOURCE(32514);
inline LPCSTR const IDC_CROSS = MAKEINTRESOURCE(32515);
inline LPCSTR const IDC_SIZEALL = MAKEINTRESOURCE(32646);
inline LPCSTR const IDC_SIZEWE = MAKEINTRESOURCE(32644);
inline LPCSTR const IDC_SIZENS = MAKEINTRESOURCE(32645);
inline LPCSTR const IDC_NO = MAKEINTRESOURCE(32648);
inline LPCSTR const IDC_HAND = MAKEINTRESOURCE(32649);
HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();

// Topmost and z-order markers of SetWindowPos.
inline HWND const HWND_TOP = nullptr;
inline HWND const HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline HWND const HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline HWND const HWND_NOTOPMOST = reinterpret_cast<HWND>(-2);
