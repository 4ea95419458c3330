// The "Flow Statistics" window a video pane opens for its stream: while shown it
// takes Ruviru's statistics callback for the pane's play id, shows the current,
// maximum, own average and loss figures, and charts the last 30 current values.
//
// Threads: KbpsCallback runs on Ruviru's play threads and only posts to the
// window's handle (never the object: the handle of a destroyed window refuses the
// post and the layer frees the sample). Everything else is the GUI thread's.
#pragma once

#include "zelvaro/app/public_dlg.h"
#include "zelvaro/screens/line_chart_ctrl.h"

inline constexpr UINT IDD_DIALOG_BPS = 556;
inline constexpr UINT WM_FLOW_SAMPLE = 0x0622;

// One statistics report: current, maximum, average (kbit/s) and loss percent.
struct FlowSample {
    double v[4];
};

class CDialogBps : public CPublicDlg {
public:
    // Makes the (hidden) window at once under parent.
    explicit CDialogBps(CWnd* parent);
    ~CDialogBps() override;

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    // Empties the fields and the chart (a new stream on the pane).
    void ResetStatistics();

    // Ruviru's statistics callback; cookie is the window's handle.
    static void KbpsCallback(double current, double maximum, double average, double loss, void* cookie);

    CLineChartCtrl m_chart;
    int m_nPlayId = -1;
    int m_nSamples = 0;
    double m_dSum = 0;

    void OnClose();
    void OnDestroy();
    void OnShowWindow(BOOL show, UINT status);
    LRESULT OnFlowSample(WPARAM wParam, LPARAM lParam);

protected:
    DECLARE_MESSAGE_MAP()

private:
    void Unregister();
    int m_nRegisteredId = -1;  // the play id whose callback points here, -1 none
};
