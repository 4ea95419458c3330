/*
 * Keeps a sliding window of values and draws them as a line in a framed box. Setup must run once
 * the control has its window and size, because it fixes the plot size that PointAt scales to;
 * before that AddPoint and Reset do nothing and Draw shows an empty box. Draw works out the box
 * from the current client rectangle with the margins Setup allowed for.
 */
#include "zelvaro/screens/line_chart_ctrl.h"

#include <cmath>
#include <cstdio>

#include "platform/ui/draw/paint_dc.h"

namespace {
const COLORREF kAxis = RGB(0, 128, 0);
const COLORREF kBright = RGB(0, 255, 0);
constexpr const char* kLabelFace = "宋体";

void Label(CDC* dc, const char* text, int l, int t, int r, int b)
{
    RECT rc{l, t, r, b};
    dc->DrawText(text, -1, &rc, DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_NOCLIP);
}
} // namespace

BEGIN_MESSAGE_MAP(CLineChartCtrl, CStatic)
    ON_WM_PAINT()
END_MESSAGE_MAP()

CLineChartCtrl::CLineChartCtrl() = default;
CLineChartCtrl::~CLineChartCtrl() = default;

void CLineChartCtrl::Setup()
{
    GetClientRect(&m_rcClient);
    m_pData = std::make_unique<LineChartData>();
    // The box runs from 40 to right - 6 and from 5 to bottom - 11, so a client area of 346 x 116
    // leaves a plot of 300 x 100.
    m_pData->m_nHeight = (m_rcClient.bottom - 1 - m_rcClient.top) - 15;
    m_pData->m_nWidth = (m_rcClient.right - 1 - m_rcClient.left) - 45;
}

void CLineChartCtrl::AddPoint(double value, double candidateMax)
{
    if (!m_pData)
        return;
    LineChartData& d = *m_pData;
    if (d.m_nCount < d.m_nCapacity) {
        d.m_values[d.m_nCount++] = value;
    } else {
        // Values stay oldest first, as PointAt expects: when full, all move down one place and the
        // newest takes the last.
        for (int i = 1; i < d.m_nCapacity; ++i)
            d.m_values[i - 1] = d.m_values[i];
        d.m_values[d.m_nCapacity - 1] = value;
    }
    // The scale only grows here; it stays up after the peak has left the window, until Reset.
    if (candidateMax > d.m_dMax)
        d.m_dMax = candidateMax;
}

void CLineChartCtrl::Reset()
{
    if (!m_pData)
        return;
    m_pData->m_nCount = 0;
    m_pData->m_dMax = 0;
}

POINT CLineChartCtrl::PointAt(int i) const
{
    if (!m_pData)
        return POINT{0, 0};
    const LineChartData& d = *m_pData;
    // With a width of 300 a place is 10 pixels wide: a single point sits at x 300, and of 30
    // points the oldest sits at 10.
    const int n = d.m_nCount;
    // Point i counts 1..n, so the newest sits on the right edge of the box.
    const int x = static_cast<int>(d.m_nWidth - static_cast<double>(n - (i + 1)) * d.m_nWidth / d.m_nCapacity);
    // A scale of 0 has no height: every point lies on the bottom line; a value above
    // the scale is drawn at the top, one below 0 at the bottom.
    double y = d.m_nHeight;
    if (d.m_dMax > 0) {
        // With a height of 100 and a maximum of 200, a value of 50 gives y = 100 - 25 = 75.
        const double v = std::fmin(std::fmax(d.m_values[i], 0.0), d.m_dMax);
        y = d.m_nHeight - v / d.m_dMax * d.m_nHeight;
    }
    return POINT{x + 40 + m_rcClient.left, static_cast<int>(y) + 5 + m_rcClient.top};
}

void CLineChartCtrl::OnPaint()
{
    CPaintDC dc(this);
    RECT r;
    GetClientRect(&r);
    dc.SetBkColor(m_crBackground);
    CMemDC mem(&dc, r);
    Draw(&mem, r);
}

void CLineChartCtrl::Draw(CDC* dc, const RECT& r)
{
    const int L = r.left, T = r.top, R = r.right, B = r.bottom;
    dc->FillSolidRect(r, m_crBackground);

    CPen axis(PS_SOLID, 1, kAxis);
    CPen* old = dc->SelectObject(&axis);
    dc->MoveTo(L + 40, T + 5);
    dc->LineTo(R - 6, T + 5);
    dc->LineTo(R - 6, B - 11);
    dc->LineTo(L + 40, B - 11);
    dc->LineTo(L + 40, T + 5);

    CFont font;
    font.CreatePointFont(80, kLabelFace);
    CFont* oldFont = dc->SelectObject(&font);
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(kBright);
    Label(dc, "0", L + 40, B - 10, L + 50, B);
    Label(dc, "30", R - 15, B - 10, R - 5, B);
    Label(dc, "0.0", L, B - 20, L + 40, B - 10);

    CPen grid(PS_DOT, 1, kAxis);
    dc->SelectObject(&grid);
    // The step is negative, so the lines go up from the bottom: edges at 5 and 105 give -25 and
    // lines at 80, 55 and 30.
    const int step = ((T + 5) - (B - 11)) / 4;
    for (int k = 1; k <= 3; ++k) {
        const int y = (B - 11) + k * step;
        dc->MoveTo(L + 40, y);
        dc->LineTo(R - 6, y);
    }

    CPen line(PS_SOLID, 1, kBright);
    dc->SelectObject(&line);
    if (m_pData && m_pData->m_nCount > 0) {
        POINT pts[30];
        // AddPoint stops the count at the capacity of 30, which is also the size of pts.
        const int n = m_pData->m_nCount;
        for (int i = 0; i < n; ++i)
            pts[i] = PointAt(i);
        dc->Polyline(pts, n);
    }

    // The top label is the scale's maximum.
    char top[32];
    std::snprintf(top, sizeof top, "%3.1f", m_pData ? m_pData->m_dMax : 0.0);
    Label(dc, top, L, T + 5, L + 40, T + 15);

    // The first font and pen go back in before the local ones are destroyed at the end of the
    // scope; a GDI object must not be deleted while selected.
    dc->SelectObject(oldFont);
    dc->SelectObject(old);
}
