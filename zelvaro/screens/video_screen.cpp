/*
 * Manages a fixed pool of video panes and places a page of them in the chosen layout. The order of
 * m_pScreens is the order on screen: swapping and compacting move pointers in that array, and
 * ApplyLayout then moves the windows to match. m_nFirstScreen and m_nScreenNum pick the page,
 * which roll play advances. Panes report selection, drags and full-screen changes by message, and
 * the grid answers by calling back into them.
 */
#include "zelvaro/screens/video_screen.h"

#include <algorithm>
#include <string>

#include "platform/skin/skin.h"
#include "platform/ui/qt/win_app.h"
#include "platform/video/kavex_video.h"
#include "platform/win/message_box.h"
#include "zelvaro/app/public_dlg.h"
#include "zelvaro/app/zelvaro_app.h"

namespace {
constexpr int IDS_NO_FREE_SCREEN = 10094;
constexpr int IDS_NO_FULLSCREEN_ROLLPLAY = 10092;
constexpr int IDS_CAPTION = 114;

std::string Text(int id)
{
    CZelvaroApp* app = GetZelvaroApp();
    return app ? app->GetText(id) : std::string();
}
} // namespace

BEGIN_MESSAGE_MAP(CDlgVideoScreen, CDialog)
    ON_WM_CREATE()
    ON_WM_DESTROY()
    ON_WM_SIZE()
    ON_WM_ERASEBKGND()
    ON_MESSAGE(WM_SCREEN_DRAG_BEGIN, OnDragBegin)
    ON_MESSAGE(WM_SCREEN_FULLSCREEN, OnFullScreen)
    ON_MESSAGE(WM_SCREEN_EXIT_FULLSCREEN, OnExitFullScreen)
    ON_MESSAGE(WM_SCREEN_DRAG_DROP, OnDragDrop)
    ON_MESSAGE(WM_SCREEN_FULLSCREEN_STATE, OnFullScreenState)
    ON_MESSAGE(WM_ROLLPLAY_NEXT, OnRollPlayNext)
    ON_MESSAGE(WM_SCREEN_SELECTED, OnScreenSelected)
    ON_MESSAGE(WM_ESCAPE_KEY, OnEscapeKey)
    ON_MESSAGE(WM_CHANNEL_SELECTED, OnChannelSelected)
    ON_MESSAGE(WM_PTZ_COMMAND, OnPtzCommand)
END_MESSAGE_MAP()

CDlgVideoScreen::CDlgVideoScreen() : CDialog(IDD_DLG_VIDEO_SCREEN, nullptr)
{
    m_wpSaved.length = 44;
}

CDlgVideoScreen::~CDlgVideoScreen()
{
    if (IsWindow(m_hWnd))
        DestroyWindow();
    // When the window existed, OnDestroy has already deleted the panes and cleared the pointers,
    // so this loop finds only nulls.
    for (CWndVideoPanel*& p : m_pScreens) {
        delete p;
        p = nullptr;
    }
}

int CDlgVideoScreen::OnCreate(LPCREATESTRUCT cs)
{
    if (CDialog::OnCreate(cs) == -1)
        return -1;
    for (int i = 0; i < kScreenCount; ++i) {
        auto* pane = new CWndVideoPanel;
        // Created without WS_VISIBLE and at a token size; ApplyLayout gives each pane its place
        // and shows it.
        pane->Create("", WS_CHILD | SS_GRAYRECT, CRect(0, 0, 5, 5), this, static_cast<UINT>(kFirstScreenId + i));
        m_pScreens[i] = pane;
    }
    // Kept for the way back from full screen, when GetParent would no longer give this window.
    m_pParentWnd = GetParent();
    return 0;
}

BOOL CDlgVideoScreen::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetWindowSkin(m_hWnd, "IDD_DLG_VIDEO_SCREEN");
    return TRUE;
}

void CDlgVideoScreen::OnDestroy()
{
    // Each pane is destroyed by hand, since one in full screen is a child of the desktop and would
    // not go with the grid.
    for (CWndVideoPanel*& p : m_pScreens) {
        if (p) {
            p->DestroyWindow();
            delete p;
            p = nullptr;
        }
    }
    CDialog::OnDestroy();
}

void CDlgVideoScreen::OnSize(UINT type, int cx, int cy)
{
    CDialog::OnSize(type, cx, cy);
    ApplyLayout();
}

BOOL CDlgVideoScreen::OnEraseBkgnd(CDC*)
{
    // Reports the background as erased, so the base class does not paint it.
    return TRUE;
}

BOOL CDlgVideoScreen::PreTranslateMessage(MSG* msg)
{
    // A dialog takes Escape as cancel and Return as OK by default. Both keys stop here so that
    // neither closes the grid; Escape is turned into a request to leave full screen.
    if (msg->message == WM_KEYDOWN) {
        if (msg->wParam == VK_ESCAPE) {
            PostMessage(WM_ESCAPE_KEY, reinterpret_cast<WPARAM>(this), 0);
            return TRUE;
        }
        if (msg->wParam == VK_RETURN)
            return TRUE;
    }
    return CDialog::PreTranslateMessage(msg);
}

// Place k on the current page, wrapping to the start of the pool when the page runs past its end.
CWndVideoPanel* CDlgVideoScreen::PaneAt(int k) const
{
    return m_pScreens[(m_nFirstScreen + k) % kScreenCount];
}

int CDlgVideoScreen::CountUsedScreens() const
{
    return static_cast<int>(std::count_if(std::begin(m_pScreens), std::end(m_pScreens),
                                          [](const CWndVideoPanel* p) { return p && p->m_bUsed; }));
}

int CDlgVideoScreen::LastUsedScreen() const
{
    for (int i = kScreenCount - 1; i >= 0; --i)
        if (m_pScreens[i] && m_pScreens[i]->m_bUsed)
            return i;
    return -1;
}

// Acts on the library's drawing, not on the pane's window; a pane without a running stream is
// skipped.
void CDlgVideoScreen::SetVideoVisible(CWndVideoPanel* pane, bool show)
{
    if (pane && pane->m_bUsed && pane->m_pCamera && pane->m_nPlayId != -1)
        KavexVideo_SetVisible_Ex(pane->m_nPlayId, show ? 1 : 0, show ? 1 : 0);
}

// Brings windows and video drawing in line with the array order, the layout and the page. Call it
// after changing any of them.
void CDlgVideoScreen::ApplyLayout()
{
    if (!IsWindow(m_hWnd))
        return;
    // SetLayout stores the 4 before it calls back here, so the nested call passes this test.
    if (!IsScreenLayout(m_nScreenNum))
        SetLayout(4);
    RECT client;
    GetClientRect(&client);
    const std::vector<RECT> cells = ScreenLayoutRects(m_nScreenNum, client.right, client.bottom);
    // A pane in full screen is left where it is; leaving full screen lays out again.
    std::vector<LayoutRow> rows;
    rows.reserve(kScreenCount + cells.size());
    // Each pane outside full screen first gets a row that hides it; those on the page get a second
    // row that places and shows them, so these must come later.
    for (CWndVideoPanel* p : m_pScreens)
        if (p && !p->m_bFullScreen)
            rows.push_back(LayoutRow{p, 0, 0, 0, 0, 0, LAYOUT_SHOW});
    std::vector<bool> onPage(kScreenCount, false);
    for (size_t k = 0; k < cells.size(); ++k) {
        const int index = (m_nFirstScreen + static_cast<int>(k)) % kScreenCount;
        // Marked before the full-screen test, so a pane of this page shown in full screen keeps
        // its video running.
        onPage[index] = true;
        CWndVideoPanel* p = m_pScreens[index];
        if (!p || p->m_bFullScreen)
            continue;
        const RECT& c = cells[k];
        rows.push_back(LayoutRow{p, c.left, c.top, c.right - c.left, c.bottom - c.top, 1, LAYOUT_MOVE | LAYOUT_SHOW});
    }
    LayoutCtrls(this, static_cast<int>(rows.size()), rows.data());
    // Videos off the page stop drawing; those on it draw again, whatever page hid them.
    for (int i = 0; i < kScreenCount; ++i)
        SetVideoVisible(m_pScreens[i], onPage[i]);
    Invalidate(TRUE);
}

// Returns the layout in force, so a caller learns of a refusal by comparing it with n. A layout
// with fewer cells than used panes is refused, as it would push a running video off the grid.
int CDlgVideoScreen::SetLayout(int n)
{
    if (!IsScreenLayout(n) || n == m_nScreenNum || CountUsedScreens() > n)
        return m_nScreenNum;
    m_nScreenNum = n;
    // Used panes move to the front first; one at index 5 would otherwise fall outside a layout of
    // 4.
    CompactScreens();
    ApplyLayout();
    if (CWnd* main = AfxGetMainWnd(); main && IsWindow(main->m_hWnd))
        main->SendMessage(WM_LAYOUT_CHANGED, static_cast<WPARAM>(n), 0);
    return m_nScreenNum;
}

// Unlike SetLayout, this accepts fewer cells than used panes, because the rest come up on later
// pages. It starts again at the first page and does not notify the main window.
int CDlgVideoScreen::SetRollPlayLayout(int n)
{
    if (!IsScreenLayout(n) || n == m_nScreenNum)
        return m_nScreenNum;
    m_nScreenNum = n;
    m_nFirstScreen = 0;
    m_nRollPage = 0;
    CompactScreens();
    ApplyLayout();
    return m_nScreenNum;
}

// Used panes keep their order: those at 0, 3 and 5 move to 0, 1 and 2. Only pointers move; windows
// and their control ids stay with their panes.
void CDlgVideoScreen::CompactScreens()
{
    std::stable_partition(std::begin(m_pScreens), std::end(m_pScreens),
                          [](const CWndVideoPanel* p) { return p && p->m_bUsed; });
}

int CDlgVideoScreen::GrowLayout()
{
    for (int n : kScreenLayouts)
        if (n > m_nScreenNum)
            return SetLayout(n) == n ? 1 : 0;
    return 0;
}

void CDlgVideoScreen::ShowNoScreenBox(int textId, UINT icon)
{
    MessageBox(m_hWnd, Text(textId).c_str(), Text(IDS_CAPTION).c_str(), icon);
}

// Returns a free pane of the layout, enlarging the layout when all its cells are taken, or null
// after telling the user. With 4 panes used in layout 4 the target is 6, and compaction leaves the
// free panes right behind the used ones.
CWndVideoPanel* CDlgVideoScreen::GetAFreeScreen()
{
    const int used = CountUsedScreens();
    if (used >= m_nScreenNum) {
        // One step to the smallest layout that holds one more pane.
        int target = 0;
        for (int n : kScreenLayouts)
            if (n > used) {
                target = n;
                break;
            }
        if (target == 0 || SetLayout(target) != target) {
            ShowNoScreenBox(IDS_NO_FREE_SCREEN, MB_ICONINFORMATION);
            return nullptr;
        }
    }
    for (int i = 0; i < m_nScreenNum; ++i)
        if (m_pScreens[i] && !m_pScreens[i]->m_bUsed)
            return m_pScreens[i];
    ShowNoScreenBox(IDS_NO_FREE_SCREEN, MB_ICONINFORMATION);
    return nullptr;
}

// Searches the whole pool, on the page or off it, without changing the layout or showing a
// message.
CWndVideoPanel* CDlgVideoScreen::GetAnyFreeScreen()
{
    for (CWndVideoPanel* p : m_pScreens)
        if (p && !p->m_bUsed)
            return p;
    return nullptr;
}

// Trades two places in the pool and lays out again. Null, equal or foreign panes change nothing
// and give 0, which covers a drop without a drag.
int CDlgVideoScreen::SwapScreens(CWndVideoPanel* a, CWndVideoPanel* b)
{
    if (!a || !b || a == b)
        return 0;
    auto ia = std::find(std::begin(m_pScreens), std::end(m_pScreens), a);
    auto ib = std::find(std::begin(m_pScreens), std::end(m_pScreens), b);
    if (ia == std::end(m_pScreens) || ib == std::end(m_pScreens))
        return 0;
    std::iter_swap(ia, ib);
    ApplyLayout();
    return 1;
}

int CDlgVideoScreen::RollPlayNextPage()
{
    // Pages reach up to the last used pane, gaps included. With index 9 last and a layout of 4,
    // (10 + 3) / 4 gives 3 pages starting at 0, 4 and 8, and after the third comes the first
    // again. When all fits on one page the answer is -1.
    const int last = LastUsedScreen() + 1;
    if (last == 0 || m_nScreenNum <= 0 || last <= m_nScreenNum)
        return -1;
    for (CWndVideoPanel* p : m_pScreens)
        SetVideoVisible(p, false);
    const int pages = (last + m_nScreenNum - 1) / m_nScreenNum;
    const int page = (m_nRollPage + 1) % pages;
    m_nFirstScreen = m_nScreenNum * page;
    ApplyLayout();  // shows the new page's videos
    m_nRollPage = page;
    return 0;
}

int CDlgVideoScreen::ShowFirstPage()
{
    CompactScreens();
    m_nFirstScreen = 0;
    ApplyLayout();
    for (int k = 0; k < kScreenCount; ++k)
        SetVideoVisible(m_pScreens[k], k < m_nScreenNum);
    return 1;
}

int CDlgVideoScreen::ToggleGridFullScreen()
{
    SetFocus();
    if (!m_bFullScreen) {
        m_wpSaved.length = 44;
        // Saved before the change of parent and restored after it, since the placement is relative
        // to the parent.
        GetWindowPlacement(&m_wpSaved);
        SetParent(GetDesktopWindow());
        SetWindowPos(&wndTopMost, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), SWP_SHOWWINDOW);
        SetFocus();
        m_bFullScreen = TRUE;
    } else {
        SetParent(m_pParentWnd);
        SetWindowPlacement(&m_wpSaved);
        m_bFullScreen = FALSE;
    }
    return 1;
}

// Sends the first visible selected pane to full screen; returns 1 even when there is none.
int CDlgVideoScreen::FullScreenSelected()
{
    for (int i = 0; i < m_nScreenNum; ++i) {
        CWndVideoPanel* p = m_pScreens[i];
        if (p && IsWindow(p->m_hWnd) && p->IsWindowVisible() && p->m_bSelected) {
            p->SetFocus();
            p->SetFullScreen(TRUE);
            break;
        }
    }
    return 1;
}

bool CDlgVideoScreen::RollPlayOn() const
{
    // A missing parent, or one that does not implement the interface, counts as roll play off.
    const auto* flag = dynamic_cast<const IRollPlayFlag*>(m_pParentWnd);
    return flag && flag->IsRollPlay();
}

LRESULT CDlgVideoScreen::OnDragBegin(WPARAM w, LPARAM)
{
    m_pDragSrc = reinterpret_cast<CWndVideoPanel*>(w);
    return 0;
}

LRESULT CDlgVideoScreen::OnDragDrop(WPARAM w, LPARAM)
{
    SwapScreens(m_pDragSrc, reinterpret_cast<CWndVideoPanel*>(w));
    // Cleared so that a later release without its own press swaps nothing.
    m_pDragSrc = nullptr;
    return 0;
}

LRESULT CDlgVideoScreen::OnFullScreen(WPARAM w, LPARAM)
{
    auto* pane = reinterpret_cast<CWndVideoPanel*>(w);
    // A grid in full screen takes the double click as the way out, before any single pane is
    // considered.
    if (m_bFullScreen) {
        ToggleGridFullScreen();
        return 0;
    }
    // Roll play would keep changing the page behind a full-screen pane, so the request is refused
    // with a message.
    if (RollPlayOn()) {
        ShowNoScreenBox(IDS_NO_FULLSCREEN_ROLLPLAY, MB_ICONERROR);
        return 0;
    }
    if (pane)
        pane->SetFullScreen(pane->m_bFullScreen ? FALSE : TRUE);
    return 0;
}

LRESULT CDlgVideoScreen::OnExitFullScreen(WPARAM w, LPARAM)
{
    if (m_bFullScreen)
        ToggleGridFullScreen();
    else if (auto* pane = reinterpret_cast<CWndVideoPanel*>(w))
        pane->SetFullScreen(FALSE);
    return 0;
}

// l is 1 when a pane has entered full screen and 0 when it has left; OnEscapeKey relies on the
// pointer kept here.
LRESULT CDlgVideoScreen::OnFullScreenState(WPARAM w, LPARAM l)
{
    m_pFullScreenWnd = l ? reinterpret_cast<CWndVideoPanel*>(w) : nullptr;
    if (!l)
        ApplyLayout();  // a layout change made meanwhile reaches the returning pane
    return 0;
}

LRESULT CDlgVideoScreen::OnRollPlayNext(WPARAM, LPARAM)
{
    return RollPlayNextPage();
}

// Keeps a single pane selected across the whole pool, including panes on other pages.
LRESULT CDlgVideoScreen::OnScreenSelected(WPARAM w, LPARAM)
{
    for (CWndVideoPanel* p : m_pScreens)
        if (p && p != reinterpret_cast<CWndVideoPanel*>(w))
            p->SetSelected(FALSE);
    return 0;
}

LRESULT CDlgVideoScreen::OnEscapeKey(WPARAM, LPARAM)
{
    if (m_bFullScreen)
        ToggleGridFullScreen();
    if (m_pFullScreenWnd)
        m_pFullScreenWnd->SetFullScreen(FALSE);
    return 0;
}

LRESULT CDlgVideoScreen::OnChannelSelected(WPARAM w, LPARAM l)
{
    // A null camera is turned away, as it would match idle panes, which have none either.
    if (w == 0)
        return -1;
    for (int k = 0; k < m_nScreenNum; ++k) {
        CWndVideoPanel* p = PaneAt(k);
        if (p && reinterpret_cast<WPARAM>(p->m_pCamera) == w && p->m_nChannel == static_cast<int>(l)) {
            // SetSelected reports back through OnScreenSelected, which clears the former
            // selection.
            p->SetSelected(TRUE);
            break;
        }
    }
    return 0;
}

// Passes the command to the selected pane of the current page, whose own handler steers its
// camera; with none selected it is dropped.
LRESULT CDlgVideoScreen::OnPtzCommand(WPARAM w, LPARAM l)
{
    for (int k = 0; k < m_nScreenNum; ++k) {
        CWndVideoPanel* p = PaneAt(k);
        if (p && p->m_bSelected) {
            if (IsWindow(p->m_hWnd))
                p->PostMessage(WM_PTZ_COMMAND, w, l);
            break;
        }
    }
    return 0;
}
