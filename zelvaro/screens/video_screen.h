// The screen grid: 72 video panes, one page of them shown in a layout of 1, 4, 6,
// 8, 9, 16, 28 or 36 screens; free panes for new streams (growing the layout),
// swaps by drag and drop, full screen of a pane or of the grid, roll-play pages,
// selection by channel and the PTZ relay.
//
// Thread: GUI thread only.
#pragma once

#include <vector>

#include "platform/ui/qt/dialog.h"
#include "zelvaro/screens/screen_messages.h"
#include "zelvaro/screens/video_panel.h"

inline constexpr UINT IDD_DLG_VIDEO_SCREEN = 139;
inline constexpr int kScreenCount = 72;
inline constexpr int kFirstScreenId = 60000;

// The grid's parent tells whether roll play runs (the main window).
class IRollPlayFlag {
public:
    virtual ~IRollPlayFlag() = default;
    virtual BOOL IsRollPlay() const = 0;
};

// The eight layouts, smallest first (the bottom bar has a button for each).
inline constexpr int kScreenLayouts[] = {1, 4, 6, 8, 9, 16, 28, 36};
// Whether n is one of the eight layouts.
bool IsScreenLayout(int n);
// The rectangles (x, y, width, height as a RECT of left, top, right, bottom) of the
// n positions of layout n over a client area of w x h.
std::vector<RECT> ScreenLayoutRects(int n, int w, int h);

class CDlgVideoScreen : public CDialog {
public:
    CDlgVideoScreen();
    ~CDlgVideoScreen() override;

    int SetLayout(int n);
    int SetRollPlayLayout(int n);
    CWndVideoPanel* GetAFreeScreen();
    CWndVideoPanel* GetAnyFreeScreen();
    int ToggleGridFullScreen();
    int FullScreenSelected();
    int ShowFirstPage();
    void ApplyLayout();
    void CompactScreens();
    int GrowLayout();
    int SwapScreens(CWndVideoPanel* a, CWndVideoPanel* b);
    int RollPlayNextPage();
    int CountUsedScreens() const;
    int LastUsedScreen() const;
    // The pane at position k of the page shown.
    CWndVideoPanel* PaneAt(int k) const;

    int m_nFirstScreen = 0;
    CWndVideoPanel* m_pScreens[kScreenCount] = {};
    CWndVideoPanel* m_pDragSrc = nullptr;
    int m_nScreenNum = 0;
    BOOL m_bFullScreen = FALSE;
    CWndVideoPanel* m_pFullScreenWnd = nullptr;
    WINDOWPLACEMENT m_wpSaved{};
    CWnd* m_pParentWnd = nullptr;
    int m_nRollPage = 0;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    int OnCreate(LPCREATESTRUCT cs);
    void OnDestroy();
    void OnSize(UINT type, int cx, int cy);
    BOOL OnEraseBkgnd(CDC* dc);
    LRESULT OnDragBegin(WPARAM, LPARAM);
    LRESULT OnFullScreen(WPARAM, LPARAM);
    LRESULT OnExitFullScreen(WPARAM, LPARAM);
    LRESULT OnDragDrop(WPARAM, LPARAM);
    LRESULT OnFullScreenState(WPARAM, LPARAM);
    LRESULT OnRollPlayNext(WPARAM, LPARAM);
    LRESULT OnScreenSelected(WPARAM, LPARAM);
    LRESULT OnEscapeKey(WPARAM, LPARAM);
    LRESULT OnChannelSelected(WPARAM, LPARAM);
    LRESULT OnPtzCommand(WPARAM, LPARAM);

protected:
    DECLARE_MESSAGE_MAP()

private:
    bool RollPlayOn() const;
    void ShowNoScreenBox(int textId, UINT icon);
    // The video of a used, attached pane with a play id, shown or hidden.
    static void SetVideoVisible(CWndVideoPanel* pane, bool show);
};
