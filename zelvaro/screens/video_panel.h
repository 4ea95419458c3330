// One pane of the screen grid: the video library draws a stream into its window;
// the pane paints the idle logo and its selection frame (in the grid's gap around
// it), and turns mouse and keys into selection, drag and drop, full screen and
// PTZ zones.
//
// Thread: GUI thread only.
#pragma once

#include <memory>

#include "platform/ui/controls/static_ctrl.h"
#include "platform/ui/draw/dc.h"
#include "platform/ui/qt/wnd_map.h"
#include "zelvaro/screens/dialog_bps.h"
#include "zelvaro/screens/screen_messages.h"

class CCamera;
class CDlgVideoScreen;

class CWndVideoPanel : public CStatic {
public:
    CWndVideoPanel();
    ~CWndVideoPanel() override;

    int SetSelected(BOOL b);
    int SetFullScreen(BOOL enter);
    // The PTZ zone under point (0 none, 1 left, 2 right, 3 top, 4 bottom), with its cursor.
    int UpdatePtzZone(CPoint point);
    // The pane's context menus (LAN and account mode) at a screen point; 1 when done
    // or not offered, 0 when there is no menu.
    int ShowLanMenu(int x, int y);
    int ShowWanMenu(int x, int y);
    // The flow statistics window of the pane's stream at the pane's corner.
    int ShowFlowWindow();

    BOOL m_bSelected = FALSE;
    COLORREF m_crFrame = RGB(23, 192, 255);
    COLORREF m_crFrameSel = RGB(255, 0, 0);
    BOOL m_bFullScreen = FALSE;
    WINDOWPLACEMENT m_wpSaved{};
    CWnd* m_pScreenDlg = nullptr;
    BOOL m_bUsed = FALSE;
    CCamera* m_pCamera = nullptr;
    int m_nPlayId = -1;
    int m_nChannel = -1;
    HCURSOR m_hCursors[5] = {};
    int m_nPtzZone = 0;
    std::unique_ptr<CDialogBps> m_pDlgBps;

    int OnCreate(LPCREATESTRUCT cs);
    void OnSize(UINT type, int cx, int cy);
    void OnPaint();
    void OnMouseMove(UINT flags, CPoint point);
    void OnLButtonDown(UINT flags, CPoint point);
    void OnLButtonUp(UINT flags, CPoint point);
    void OnLButtonDblClk(UINT flags, CPoint point);
    void OnKeyDown(UINT key, UINT repeat, UINT flags);
    void OnRButtonDown(UINT flags, CPoint point);
    LRESULT OnVideoDetach(WPARAM, LPARAM);
    LRESULT OnVideoAttach(WPARAM channel, LPARAM camera);
    LRESULT OnPtzCommand(WPARAM action, LPARAM);
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

protected:
    void PreSubclassWindow() override;
    DECLARE_MESSAGE_MAP()

private:
    CWnd* Grid() const;
    // The device menu of sub-menu index, trimmed for this pane; false: none to show.
    bool ShowDevMenu(int sub, int x, int y);
    void InvalidateFrame();
};

// The plain video surface of the players: the idle logo on black.
class CVideoWnd : public CStatic {
public:
    void OnPaint();

protected:
    DECLARE_MESSAGE_MAP()
};

// The logo's top-left corner centred in r, truncating halves as the pane does.
POINT LogoOrigin(const RECT& r, int width, int height);
