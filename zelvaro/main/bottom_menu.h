// The bottom bar (dialog 132): play, record, listen, speak, full screen, roll play
// and the eight layout buttons. Listen and speak show as one switch pair each,
// roll play too; never are both listen and speak shown as on.
//
// Thread: GUI thread only.
#pragma once

#include "zelvaro/app/public_dlg.h"

class CDlgBottonMenu : public CPublicPanelDlg {
public:
    explicit CDlgBottonMenu(CWnd* parent = nullptr);
    ~CDlgBottonMenu() override;

    BOOL OnInitDialog() override;
    void OnSize(UINT type, int cx, int cy);

    void OnPlayAll();
    void OnStopAll();
    void OnRecordAll();
    void OnStopRecordAll();
    void OnListenOn();
    void OnListenOff();
    void OnSpeakOn();
    void OnSpeakOff();
    void OnFullScreen();
    void OnFullScreenAll();
    void OnRollPlayOn();
    void OnRollPlayOff();
    void OnLayoutButton(UINT id);
    // WM_BOTTOM_ROLLPLAY from the main window: wParam 1 running, 0 stopped.
    LRESULT OnRollPlayState(WPARAM wParam, LPARAM lParam);
    // Checks the layout button of the screen count; a count without one unchecks all.
    void MarkLayoutButton(int count);
    void LayoutBottomBar();

protected:
    DECLARE_MESSAGE_MAP()

private:
    void Show(int id, bool show);
    void PostToParent(UINT message, WPARAM wParam = 0);
    LRESULT SendToParent(UINT message, WPARAM wParam = 0);
};
