// The main window's children: the roles that hold them, their places and which
// of the grid and the content views is shown.
#include "platform/ui/qt/wnd.h"
#include "zelvaro/main/zelvaro_dlg.h"

namespace {
constexpr MainRole kViews[] = {MainRole::AlarmView, MainRole::RecordView, MainRole::SDView, MainRole::ConfigView,
                               MainRole::DevParam};
} // namespace

void CZelvaroDlg::SetRole(MainRole role, CWnd* wnd, bool owned)
{
    Role& r = m_roles[Index(role)];
    CWnd* old = r.wnd;
    const bool oldOwned = r.owned;
    r.wnd = wnd;
    r.owned = wnd && owned;
    r.handle.store(wnd ? wnd->m_hWnd : nullptr);
    if (!old || old == wnd || !oldOwned)
        return;
    // A child this window made goes when its role is emptied or refilled, and
    // with it the roles of its own children (the left panel's panels).
    // When its window is gone already, so are its children's: a role whose
    // window no longer exists is one of them (the object goes with `old`).
    const HWND gone = old->m_hWnd;
    const bool alive = gone && ::IsWindow(gone);
    for (Role& other : m_roles) {
        const HWND h = other.handle.load();
        if (h && (alive ? old->IsChild(other.wnd) : !::IsWindow(h))) {
            other.wnd = nullptr;
            other.owned = false;
            other.handle.store(nullptr);
        }
    }
    if (alive)
        old->DestroyWindow();
    delete old;
}

bool CZelvaroDlg::RoleIsWindow(MainRole role) const
{
    const HWND h = RoleHandle(role);
    return h && ::IsWindow(h);
}

BOOL CZelvaroDlg::PostToRole(MainRole role, UINT message, WPARAM w, LPARAM l) const
{
    // Any thread: the handle is an atomic, and a post to a gone window is refused.
    const HWND h = RoleHandle(role);
    return h ? ::PostMessage(h, message, w, l) : FALSE;
}

LRESULT CZelvaroDlg::SendToRole(MainRole role, UINT message, WPARAM w, LPARAM l) const
{
    return RoleIsWindow(role) ? ::SendMessage(RoleHandle(role), message, w, l) : 0;
}

void CZelvaroDlg::ShowRole(MainRole role, bool show)
{
    if (RoleIsWindow(role))
        ::ShowWindow(RoleHandle(role), show ? SW_SHOW : SW_HIDE);
}

void CZelvaroDlg::LayoutPanels()
{
    if (!::IsWindow(m_hWnd))
        return;
    CRect c;
    GetClientRect(&c);
    auto place = [&](MainRole role, int x, int y, int w, int h) {
        if (RoleIsWindow(role))
            ::MoveWindow(RoleHandle(role), x, y, w, h, TRUE);
    };
    const int bottom = m_bShowBottom ? c.bottom - kBottomBarHeight : c.bottom;
    // The bars are placed also while hidden, so showing one needs no new pass.
    place(MainRole::TopBar, c.left, c.top, c.Width(), kTopBarHeight);
    place(MainRole::BottomBar, c.left, c.bottom - kBottomBarHeight, c.Width(), kBottomBarHeight);
    place(MainRole::LeftPanel, c.left, c.top + kTopBarHeight, kLeftPanelWidth, bottom - (c.top + kTopBarHeight));
    const int left = m_bShowLeft ? c.left + kLeftPanelWidth : c.left;
    const int top = c.top + kTopBarHeight;
    place(MainRole::Grid, left, top, c.right - left, bottom - top);
    for (MainRole view : kViews)
        place(view, left, top, c.right - left, bottom - top);
    Invalidate(TRUE);
}

CWnd* CZelvaroDlg::CreateView(MainRole)
{
    // The view issues create theirs here on first use (alarm 135, record 136,
    // memory card 137, settings 138, parameters 148, each a modeless child), put it
    // in its role as owned and lay out; the alarm view is lent m_mapDev before it
    // shows. Until then a view exists only when someone filled its role.
    return nullptr;
}

LRESULT CZelvaroDlg::ShowView(MainRole role)
{
    if (!RoleIsWindow(role)) {
        if (!CreateView(role) || !RoleIsWindow(role))
            return -1;
        LayoutPanels();
    }
    for (MainRole view : kViews)
        if (view != role)
            ShowRole(view, false);
    ShowRole(MainRole::Grid, false);
    ShowRole(role, true);
    return 0;
}

LRESULT CZelvaroDlg::OnShowAlarmView(WPARAM, LPARAM) { return ShowView(MainRole::AlarmView); }
LRESULT CZelvaroDlg::OnShowRecordView(WPARAM, LPARAM) { return ShowView(MainRole::RecordView); }
LRESULT CZelvaroDlg::OnShowSDCardView(WPARAM, LPARAM) { return ShowView(MainRole::SDView); }
LRESULT CZelvaroDlg::OnShowConfigView(WPARAM, LPARAM) { return ShowView(MainRole::ConfigView); }

LRESULT CZelvaroDlg::OnViewBack(WPARAM view, LPARAM)
{
    auto* wnd = reinterpret_cast<CWnd*>(view);
    // Only a view of ours: wParam is a pointer and must name a live child.
    for (MainRole r : kViews)
        if (wnd && RoleWnd(r) == wnd && RoleIsWindow(r))
            ShowRole(r, false);
    ShowRole(MainRole::Grid, true);
    return 0;
}

LRESULT CZelvaroDlg::OnToggleLeftPanel(WPARAM show, LPARAM)
{
    m_bShowLeft = show ? TRUE : FALSE;
    ShowRole(MainRole::LeftPanel, m_bShowLeft);
    LayoutPanels();
    return 0;
}

LRESULT CZelvaroDlg::OnToggleBottomPanel(WPARAM show, LPARAM)
{
    m_bShowBottom = show ? TRUE : FALSE;
    ShowRole(MainRole::BottomBar, m_bShowBottom);
    LayoutPanels();
    return 0;
}
