/*
 * Paints one video pane and turns its input into messages for the grid, the main window and the
 * camera. OnVideoAttach and OnVideoDetach set and clear the camera, channel and play id together,
 * and painting, menus and PTZ steering all go by that state. Selection, dragging and full screen
 * are reported to the grid, which keeps the panes consistent with each other. The grid is
 * remembered at creation, because the window's parent changes while the pane is in full screen.
 */
#include "zelvaro/screens/video_panel.h"

#include <QImage>

#include "platform/ui/draw/paint_dc.h"
#include "platform/ui/qt/win_app.h"
#include "platform/ui/res/resources.h"
#include "platform/video/kavex_video.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/camera/camera.h"
#include "zelvaro/res/templates.h"
#include "zelvaro/trees/menu_translate.h"

namespace {
HCURSOR CursorOf(int id)
{
    return LoadCursor(nullptr, MAKEINTRESOURCE(id));
}

// Black and the logo, centred, over r of dc.
void PaintLogo(CDC& dc, const RECT& r)
{
    // The black goes down first, so a missing logo still leaves a painted pane.
    dc.FillSolidRect(r, RGB(0, 0, 0));
    const QImage logo = LoadBitmapResource(IDB_SCREEN_LOGO);
    if (logo.isNull())
        return;
    const POINT at = LogoOrigin(r, logo.width(), logo.height());
    dc.DrawImage(at.x, at.y, logo);
}
} // namespace

// In a width of 100 a logo of 31 starts at 69 / 2 = 34. A logo larger than r gets an origin
// outside it, so its middle is what shows.
POINT LogoOrigin(const RECT& r, int width, int height)
{
    return POINT{r.left + (r.right - r.left - width) / 2, r.top + (r.bottom - r.top - height) / 2};
}

BEGIN_MESSAGE_MAP(CWndVideoPanel, CStatic)
    ON_WM_CREATE()
    ON_WM_SIZE()
    ON_WM_PAINT()
    ON_WM_MOUSEMOVE()
    ON_WM_LBUTTONDOWN()
    ON_WM_LBUTTONUP()
    ON_WM_LBUTTONDBLCLK()
    ON_WM_KEYDOWN()
    ON_WM_RBUTTONDOWN()
    ON_MESSAGE(WM_VIDEO_DETACH, OnVideoDetach)
    ON_MESSAGE(WM_VIDEO_ATTACH, OnVideoAttach)
    ON_MESSAGE(WM_PTZ_COMMAND, OnPtzCommand)
END_MESSAGE_MAP()

CWndVideoPanel::CWndVideoPanel()
{
    // The index is the zone number from UpdatePtzZone, so the order here must follow left, right,
    // top, bottom.
    m_hCursors[0] = LoadCursor(nullptr, IDC_ARROW);
    m_hCursors[1] = CursorOf(173);
    m_hCursors[2] = CursorOf(172);
    m_hCursors[3] = CursorOf(174);
    m_hCursors[4] = CursorOf(175);
    m_wpSaved.length = 44;
}

CWndVideoPanel::~CWndVideoPanel()
{
    // The statistics window was created with this pane as its parent, so it goes first; its
    // destructor also takes the library callback back.
    m_pDlgBps.reset();
    if (IsWindow(m_hWnd))
        DestroyWindow();
}

void CWndVideoPanel::PreSubclassWindow()
{
    CStatic::PreSubclassWindow();
    // Without SS_NOTIFY a static control lets mouse messages pass to the window below, and none of
    // the mouse handlers would run.
    ModifyStyle(0, SS_NOTIFY);
}

int CWndVideoPanel::OnCreate(LPCREATESTRUCT cs)
{
    if (CStatic::OnCreate(cs) == -1)
        return -1;
    // The pane takes the mouse as a subclassed one does.
    ModifyStyle(0, SS_NOTIFY);
    m_pScreenDlg = GetParent();
    return 0;
}

// Null when the grid is not set or its window is gone, so callers test it before sending.
CWnd* CWndVideoPanel::Grid() const
{
    return m_pScreenDlg && IsWindow(m_pScreenDlg->m_hWnd) ? m_pScreenDlg : nullptr;
}

void CWndVideoPanel::OnSize(UINT type, int cx, int cy)
{
    CStatic::OnSize(type, cx, cy);
    if (m_bUsed && m_pCamera)
        KavexVideo_ReSize(m_nPlayId);
}

// The zones are strips a quarter deep along the middle half of each edge. In a pane of 400 x 300,
// left is x 0 to 99 with y 75 to 224; the corners and the centre give 0. A pane without a camera
// or not selected has no zones, so its cursor stays the arrow.
int CWndVideoPanel::UpdatePtzZone(CPoint p)
{
    int zone = 0;
    if (m_pCamera && m_bSelected) {
        RECT r;
        GetClientRect(&r);
        const int R = r.right, B = r.bottom, qw = R / 4, qh = B / 4;
        auto in = [&](int x0, int x1, int y0, int y1) { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; };
        if (in(0, qw, qh, 3 * qh))
            zone = 1;
        else if (in(R - qw, R, qh, 3 * qh))
            zone = 2;
        else if (in(qw, 3 * qw, 0, qh))
            zone = 3;
        else if (in(qw, 3 * qw, B - qh, B))
            zone = 4;
    }
    m_nPtzZone = zone;
    SetCursor(m_hCursors[zone]);
    return zone;
}

// Comparing truth values makes a repeated call do nothing. Only selecting tells the grid, which
// then deselects the other panes; as deselecting sends nothing, the calls cannot go round in a
// circle.
int CWndVideoPanel::SetSelected(BOOL b)
{
    if ((b != FALSE) == (m_bSelected != FALSE))
        return 1;
    m_bSelected = b;
    if (b && Grid())
        Grid()->SendMessage(WM_SCREEN_SELECTED, reinterpret_cast<WPARAM>(this), 0);
    InvalidateFrame();
    return 1;
}

// The frame lies outside the pane, on the parent's surface, so the parent must repaint it too;
// invalidating the pane alone would leave the old colour standing.
void CWndVideoPanel::InvalidateFrame()
{
    CWnd* parent = GetParent();
    if (!parent) {
        Invalidate(TRUE);
        return;
    }
    CRect r;
    GetWindowRect(&r);
    parent->ScreenToClient(&r);
    // The ring a pixel either side of the pane's edge, as four strips.
    const RECT strips[] = {{r.left - 1, r.top - 1, r.right + 1, r.top + 1},
                           {r.left - 1, r.bottom - 1, r.right + 1, r.bottom + 1},
                           {r.left - 1, r.top - 1, r.left + 1, r.bottom + 1},
                           {r.right - 1, r.top - 1, r.right + 1, r.bottom + 1}};
    for (const RECT& s : strips)
        parent->InvalidateRect(&s, TRUE);
    Invalidate(TRUE);
}

void CWndVideoPanel::OnPaint()
{
    CPaintDC own(this);
    CWnd* parent = GetParent();
    // During full screen the pane hangs under the desktop, where a frame has no place.
    const bool inGrid = parent && parent == m_pScreenDlg && !m_bFullScreen;
    CRect r;
    GetWindowRect(&r);
    // The logo goes on the pane itself (the same pixels as in the grid's
    // coordinates), so the video layer's status text is drawn over it; the
    // parent's drawing lies above its children and would hide that text.
    if (!m_bUsed || KavexVideo_ShowIsRegular(m_nPlayId) != 0) {
        CRect c;
        GetClientRect(&c);
        PaintLogo(own, c);
    }
    if (!inGrid)
        return;  // full screen: no parent to frame in
    parent->ScreenToClient(&r);
    CClientDC dc(parent);
    dc.SaveDC();
    CRect frame = r;
    // One pixel out is this pane's half of the two-pixel gap: a pane covering x 1 to 331 frames at
    // 332, and its neighbour starting at 334 frames at 333.
    frame.InflateRect(1, 1);
    CBrush brush(m_bSelected ? m_crFrameSel : m_crFrame);
    dc.FrameRect(frame, &brush);
    dc.RestoreDC(-1);
}

void CWndVideoPanel::OnMouseMove(UINT flags, CPoint point)
{
    UpdatePtzZone(point);
    CStatic::OnMouseMove(flags, point);
}

void CWndVideoPanel::OnLButtonDown(UINT flags, CPoint point)
{
    // The zone is taken before the pane is selected, so the first click on an unselected pane only
    // selects it and does not move the camera.
    const int zone = UpdatePtzZone(point);
    // Every press may start a drag; the grid just remembers the pane until the button is released.
    if (Grid())
        Grid()->PostMessage(WM_SCREEN_DRAG_BEGIN, reinterpret_cast<WPARAM>(this), 0);
    SetSelected(TRUE);
    CWnd* main = AfxGetMainWnd();
    if (m_bSelected && m_bUsed && m_pCamera && main && IsWindow(main->m_hWnd))
        main->SendMessage(WM_CHANNEL_SELECTED, reinterpret_cast<WPARAM>(m_pCamera), static_cast<LPARAM>(m_nChannel));
    SetFocus();
    // Zone 1..4 (left, right, top, bottom) steers left, right, up, down.
    static const int kAction[5] = {0, 3, 4, 1, 2};
    // Zone 3, the top, gives kAction[3] = 1, which is up; zone 0 steers nothing.
    if (zone >= 1 && zone <= 4 && m_pCamera)
        m_pCamera->PtzControl(kAction[zone]);
    CStatic::OnLButtonDown(flags, point);
}

void CWndVideoPanel::OnLButtonUp(UINT flags, CPoint point)
{
    UpdatePtzZone(point);
    // A plain click posts the same pane as source and target, which SwapScreens ignores.
    if (Grid())
        Grid()->PostMessage(WM_SCREEN_DRAG_DROP, reinterpret_cast<WPARAM>(this), 0);
    CStatic::OnLButtonUp(flags, point);
}

void CWndVideoPanel::OnLButtonDblClk(UINT flags, CPoint point)
{
    // A double click in a steering zone belongs to PTZ and does not toggle full screen.
    if (UpdatePtzZone(point) == 0 && Grid())
        Grid()->SendMessage(WM_SCREEN_FULLSCREEN, reinterpret_cast<WPARAM>(this), 0);
    CStatic::OnLButtonDblClk(flags, point);
}

void CWndVideoPanel::OnKeyDown(UINT key, UINT repeat, UINT flags)
{
    if (key == VK_ESCAPE && Grid())
        Grid()->PostMessage(WM_SCREEN_EXIT_FULLSCREEN, reinterpret_cast<WPARAM>(this), 0);
    CStatic::OnKeyDown(key, repeat, flags);
}

// Returns the pane to idle. Hiding the statistics window makes it drop its callback by the id it
// registered, so clearing m_nPlayId first does no harm.
LRESULT CWndVideoPanel::OnVideoDetach(WPARAM, LPARAM)
{
    m_nPlayId = -1;
    m_nChannel = -1;
    m_bUsed = FALSE;
    m_pCamera = nullptr;
    Invalidate(FALSE);
    if (m_pDlgBps && IsWindow(m_pDlgBps->m_hWnd))
        m_pDlgBps->ShowWindow(SW_HIDE);
    return 0;
}

// Returns 0 when the pane is already in the wanted state, so callers may ask for a leave without
// checking.
int CWndVideoPanel::SetFullScreen(BOOL enter)
{
    if ((enter != FALSE) == (m_bFullScreen != FALSE))
        return 0;
    if (enter) {
        m_wpSaved.length = 44;
        // The placement is read while the grid is still the parent, as its coordinates are
        // relative to it.
        GetWindowPlacement(&m_wpSaved);
        SetParent(GetDesktopWindow());
        SetWindowPos(&wndTopMost, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), SWP_SHOWWINDOW);
        SetFocus();
        m_bFullScreen = TRUE;
        if (Grid())
            Grid()->PostMessage(WM_SCREEN_FULLSCREEN_STATE, reinterpret_cast<WPARAM>(this), 1);
    } else {
        // The parent comes back before the placement, or the saved grid coordinates would be
        // applied to the desktop.
        SetParent(m_pScreenDlg);
        SetWindowPlacement(&m_wpSaved);
        m_bFullScreen = FALSE;
        // Posted, so the grid lays out after m_bFullScreen is cleared; ApplyLayout skips a pane
        // that still has it set.
        if (Grid())
            Grid()->PostMessage(WM_SCREEN_FULLSCREEN_STATE, reinterpret_cast<WPARAM>(this), 0);
    }
    return 1;
}

void CWndVideoPanel::OnRButtonDown(UINT flags, CPoint point)
{
    UpdatePtzZone(point);
    // The menu needs screen coordinates, while point is relative to the pane.
    POINT at;
    if (!GetCursorPos(&at))
        return;
    SetSelected(TRUE);
    CWnd* main = AfxGetMainWnd();
    if (m_bSelected && m_bUsed && m_pCamera && main && IsWindow(main->m_hWnd))
        main->SendMessage(WM_CHANNEL_SELECTED, reinterpret_cast<WPARAM>(m_pCamera), static_cast<LPARAM>(m_nChannel));
    SetFocus();
    CZelvaroApp* app = GetZelvaroApp();
    // Login mode 0, or no application object, gets the LAN menu.
    if (!app || app->m_nLoginMode == 0)
        ShowLanMenu(at.x, at.y);
    else
        ShowWanMenu(at.x, at.y);
    CStatic::OnRButtonDown(flags, point);
}

LRESULT CWndVideoPanel::OnVideoAttach(WPARAM channel, LPARAM camera)
{
    m_nChannel = static_cast<int>(channel);
    m_bUsed = TRUE;
    m_pCamera = reinterpret_cast<CCamera*>(camera);
    // The play id is looked up by channel, so the camera must already have one for it when this
    // message arrives.
    m_nPlayId = m_pCamera ? m_pCamera->GetPlayId(m_nChannel) : -1;
    if (m_pDlgBps)
        m_pDlgBps->ResetStatistics();
    return 0;
}

LRESULT CWndVideoPanel::OnPtzCommand(WPARAM action, LPARAM)
{
    if (!m_pCamera)
        return -1;
    m_pCamera->PtzControl(static_cast<int>(action));
    return 0;
}

namespace {
// One menu command under its ids in the two menus, and the message it becomes for the main window.
struct PaneCommand {
    UINT lan;
    UINT wan;  // 0: none
    UINT message;  // 0: the flow window
};
const PaneCommand kPaneCommands[] = {
    {32802, 32819, WM_DEV_STOP},        {32805, 32822, WM_DEV_STOP_PLAY}, {32806, 32823, WM_DEV_RECORD_MAIN},
    {32807, 32824, WM_DEV_RECORD_SUB},  {32808, 32825, WM_DEV_STOP_RECORD}, {32814, 32832, WM_DEV_PARAM},
    {32816, 0, WM_DEV_OPEN_WEB},        {32818, 32826, WM_DEV_SDCARD},    {32841, 32844, 0},
};
} // namespace

BOOL CWndVideoPanel::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const UINT id = LOWORD(wParam);
    for (const PaneCommand& c : kPaneCommands) {
        // The test for wan == 0 keeps a command id of 0 from matching the row that has no entry in
        // the second menu.
        if (id != c.lan && (c.wan == 0 || id != c.wan))
            continue;
        if (c.message == 0) {
            ShowFlowWindow();
            return TRUE;
        }
        CWnd* main = AfxGetMainWnd();
        // Without a camera or channel nothing is posted, but the command still counts as handled.
        if (m_pCamera && m_nChannel != -1 && main && IsWindow(main->m_hWnd))
            main->PostMessage(c.message, reinterpret_cast<WPARAM>(m_pCamera), static_cast<LPARAM>(m_nChannel));
        return TRUE;
    }
    return CStatic::OnCommand(wParam, lParam);
}

// Loads the full menu and cuts it down to what fits the pane. Deletions by position depend on the
// deletions before them, so their order must stay as it is.
bool CWndVideoPanel::ShowDevMenu(int sub, int x, int y)
{
    const bool wan = sub == 1;
    CMenu menu;
    RegisterViewerTemplates();
    if (!menu.LoadMenu(IDR_DEVICE_MENU))
        return false;
    CMenu* m = menu.GetSubMenu(sub);
    if (!m)
        return false;
    TranslateDevMenu(this, m);
    if (wan) {
        m->DeleteMenu(32833, MF_BYCOMMAND);  // ALARM BIND
        m->DeleteMenu(10, MF_BYPOSITION);    // its separator
        m->DeleteMenu(32828, MF_BYCOMMAND);
        m->DeleteMenu(32830, MF_BYCOMMAND);
    }
    // A device with several channels needs one chosen before the menu can act on it.
    if (m_nChannel == -1 && m_pCamera->IsMulChnDev())
        return false;
    // While recording, the entry at position 3 goes. Otherwise the stop entry goes, along with the
    // record entry for the stream not being played: with stream 1 in the LAN menu, 32807 is
    // deleted and 32806 stays.
    if (m_pCamera->IsRecording(m_nChannel)) {
        m->DeleteMenu(3, MF_BYPOSITION);
    } else {
        const bool main = m_pCamera->GetPlayStream(m_nChannel) == 1;
        m->DeleteMenu(main ? (wan ? 32824 : 32807) : (wan ? 32823 : 32806), MF_BYCOMMAND);
        m->DeleteMenu(wan ? 32825 : 32808, MF_BYCOMMAND);
    }
    // Comes after the deletion at position 3, which counts with this entry still in place.
    m->DeleteMenu(1, MF_BYPOSITION);
    if (!wan) {
        m->DeleteMenu(32810, MF_BYCOMMAND);
        m->DeleteMenu(32812, MF_BYCOMMAND);
    }
    // The pane is the menu's owner, so the choice arrives in its OnCommand.
    m->TrackPopupMenu(TPM_RIGHTBUTTON, x, y, this);
    return true;
}

int CWndVideoPanel::ShowLanMenu(int x, int y)
{
    if (!m_bUsed || !m_pCamera || m_bFullScreen)
        return 1;
    return ShowDevMenu(0, x, y) ? 1 : 0;
}

int CWndVideoPanel::ShowWanMenu(int x, int y)
{
    if (!m_bUsed || !m_pCamera || m_bFullScreen)
        return 1;
    return ShowDevMenu(1, x, y) ? 1 : 0;
}

// The window is made on first use and then kept, so later calls reuse it. Returns 0 when it has no
// window or the pane has no camera.
int CWndVideoPanel::ShowFlowWindow()
{
    if (!m_pDlgBps)
        m_pDlgBps = std::make_unique<CDialogBps>(this);
    if (!IsWindow(m_pDlgBps->m_hWnd) || !m_pCamera)
        return 0;
    m_pDlgBps->SetWindowText(m_pCamera->GetDevId().c_str());
    // Set before the show, because OnShowWindow registers the callback for this id.
    m_pDlgBps->m_nPlayId = m_nPlayId;
    m_pDlgBps->ShowWindow(SW_SHOW);
    CRect pane, own;
    GetWindowRect(&pane);
    m_pDlgBps->GetWindowRect(&own);
    m_pDlgBps->MoveWindow(pane.left, pane.top, own.Width(), own.Height());
    return 1;
}

BEGIN_MESSAGE_MAP(CVideoWnd, CStatic)
    ON_WM_PAINT()
END_MESSAGE_MAP()

void CVideoWnd::OnPaint()
{
    CPaintDC dc(this);
    CRect r;
    GetClientRect(&r);
    PaintLogo(dc, r);
}
