/*
 * Shows live stream figures in a modeless dialog and feeds its chart. Showing the window registers
 * KbpsCallback for m_nPlayId, so the owner must set that id first; hiding or destroying the window
 * takes the registration back. A report travels from the callback as a FlowSample on the heap,
 * posted to the window and unpacked by OnFlowSample, which updates the fields and then the chart.
 */
#include "zelvaro/screens/dialog_bps.h"

#include <cstdio>
#include <memory>

#include "ruviru/ruviru.h"

namespace {
constexpr int IDC_BPS_CHART = 5047;
constexpr int IDC_BPS_CURRENT = 5048;
constexpr int IDC_BPS_MAX = 5044;
constexpr int IDC_BPS_AVERAGE = 5045;
constexpr int IDC_BPS_LOST = 5046;

void FreeSample(LPARAM p)
{
    delete reinterpret_cast<FlowSample*>(p);
}
} // namespace

BEGIN_MESSAGE_MAP(CDialogBps, CPublicDlg)
    ON_WM_CLOSE()
    ON_WM_DESTROY()
    ON_WM_SHOWWINDOW()
    ON_MESSAGE(WM_FLOW_SAMPLE, OnFlowSample)
END_MESSAGE_MAP()

CDialogBps::CDialogBps(CWnd* parent) : CPublicDlg(IDD_DIALOG_BPS, parent)
{
    Create(IDD_DIALOG_BPS, parent);
}

CDialogBps::~CDialogBps()
{
    Unregister();
    if (IsWindow(m_hWnd))
        DestroyWindow();
}

void CDialogBps::DoDataExchange(CDataExchange* dx)
{
    CPublicDlg::DoDataExchange(dx);
    DDX_Control(dx, IDC_BPS_CHART, m_chart);
}

BOOL CDialogBps::OnInitDialog()
{
    CPublicDlg::OnInitDialog();
    m_chart.m_crBackground = RGB(0, 0, 0);
    m_chart.Setup();
    return TRUE;
}

void CDialogBps::ResetStatistics()
{
    for (int id : {IDC_BPS_CURRENT, IDC_BPS_MAX, IDC_BPS_AVERAGE, IDC_BPS_LOST})
        SetDlgItemText(id, "");
    m_chart.Reset();
    if (IsWindow(m_chart.m_hWnd))
        m_chart.Invalidate();
}

void CDialogBps::KbpsCallback(double current, double maximum, double average, double loss, void* cookie)
{
    const HWND h = reinterpret_cast<HWND>(cookie);
    if (!::IsWindow(h) || !::IsWindowVisible(h))
        return;
    // Ownership goes with the post: OnFlowSample frees a delivered sample through its unique_ptr,
    // and FreeSample is there for one that is not delivered.
    ui::PostMessageOwned(h, WM_FLOW_SAMPLE, 0, reinterpret_cast<LPARAM>(new FlowSample{{current, maximum, average, loss}}),
                         FreeSample);
}

void CDialogBps::OnClose()
{
    // Closing hides the window, so the owner can show it again; the hide reaches OnShowWindow,
    // which drops the callback.
    ShowWindow(SW_HIDE);
}

void CDialogBps::OnShowWindow(BOOL show, UINT)
{
    if (!show) {
        Unregister();
        return;
    }
    // Each showing starts a new average.
    m_nSamples = 0;
    m_dSum = 0;
    // A window shown again for another stream lets the old play id go first.
    if (m_nRegisteredId != m_nPlayId)
        Unregister();
    if (m_nPlayId < 0)
        return;
    KavexRuviru_SetCallBackKbps(static_cast<unsigned>(m_nPlayId), &CDialogBps::KbpsCallback, m_hWnd);
    m_nRegisteredId = m_nPlayId;
}

void CDialogBps::OnDestroy()
{
    // A window that goes with its owner while shown hears no hide.
    Unregister();
    CPublicDlg::OnDestroy();
}

// Goes by the id that was registered, since m_nPlayId may have changed meanwhile. Clearing it
// makes a second call, such as destructor then OnDestroy, do nothing.
void CDialogBps::Unregister()
{
    if (m_nRegisteredId < 0)
        return;
    KavexRuviru_SetCallBackKbps(static_cast<unsigned>(m_nRegisteredId), nullptr, nullptr);
    m_nRegisteredId = -1;
}

LRESULT CDialogBps::OnFlowSample(WPARAM, LPARAM lParam)
{
    std::unique_ptr<FlowSample> s(reinterpret_cast<FlowSample*>(lParam));
    if (!s)
        return 0;
    ++m_nSamples;
    // The average is taken here over the current values: 100 and then 300 give 400 / 2 = 200. The
    // library's own average, v[2], is not shown.
    m_dSum += s->v[0];
    const double average = m_dSum / m_nSamples;
    char text[64];
    const std::pair<int, double> fields[] = {
        {IDC_BPS_CURRENT, s->v[0]}, {IDC_BPS_MAX, s->v[1]}, {IDC_BPS_AVERAGE, average}, {IDC_BPS_LOST, s->v[3]}};
    for (const auto& [id, value] : fields) {
        std::snprintf(text, sizeof text, "%3.1f", value);
        SetDlgItemText(id, text);
    }
    if (m_chart.HasData()) {
        m_chart.AddPoint(s->v[0], s->v[1]);
        m_chart.Invalidate(FALSE);
    }
    return 0;
}
