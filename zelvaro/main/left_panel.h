// The left panel (dialog 130): three stacked tabs, the device list always shown
// and below it either the PTZ panel or the image parameter panel with its header.
//
// The device-list panel comes from a factory so that the panel's own code does
// not depend on the trees; without one, and for the PTZ and image parameter
// panels until their dialogs exist, the panel holds empty child windows in their
// places. The left panel owns the three and deletes them.
//
// Thread: GUI thread only.
#pragma once

#include <functional>

#include "zelvaro/app/public_dlg.h"

class CDlgLeftPanel : public CPublicPanelDlg {
public:
    // Makes the device-list panel (dialog 131) as a visible or hidden child of
    // parent; returns null on failure. The object becomes the left panel's.
    using DevListFactory = std::function<CWnd*(CWnd* parent)>;
    static void SetDevListFactory(DevListFactory factory);

    explicit CDlgLeftPanel(CWnd* parent = nullptr);
    ~CDlgLeftPanel() override;

    int OnCreate(LPCREATESTRUCT cs);
    BOOL OnInitDialog() override;
    void OnDestroy();
    void OnSize(UINT type, int cx, int cy);
    BOOL OnEraseBkgnd(CDC* dc);
    void OnTabDevList();
    void OnTabPtz();
    void OnTabVideoParam();
    // WM_CHANNEL_SELECTED: passed on unchanged to the device list and the image panel.
    LRESULT OnChannelSelected(WPARAM wParam, LPARAM lParam);
    void LayoutLeftPanel();

    CWnd* m_pDevListDlg = nullptr;
    CWnd* m_pPtzPanel = nullptr;
    CWnd* m_pVideoParamDlg = nullptr;
    int m_nCurTab = 0;

protected:
    DECLARE_MESSAGE_MAP()

private:
    void SelectTab(int tab);
};
