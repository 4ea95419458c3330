// The flow window's line chart: the last 30 values in a green box on black, drawn
// through a memory DC so that a repaint never flickers.
//
// Thread: GUI thread only.
#pragma once

#include <memory>

#include "platform/ui/controls/static_ctrl.h"
#include "platform/ui/draw/dc.h"
#include "platform/ui/qt/wnd_map.h"

// What the chart shows; made by CLineChartCtrl::Setup.
struct LineChartData {
    int m_nCount = 0;     // points held
    int m_nCapacity = 30;
    int m_nHeight = 0;    // plot height in pixels
    int m_nWidth = 0;     // plot width in pixels
    POINT m_points[30] = {};
    double m_values[30] = {};
    double m_dMax = 0;    // 0 after a reset
};

class CLineChartCtrl : public CStatic {
public:
    CLineChartCtrl();
    ~CLineChartCtrl() override;

    // Takes the client rectangle and makes the chart data (capacity 30, empty).
    void Setup();
    // Appends value (at capacity the oldest goes); the scale takes candidateMax when larger.
    void AddPoint(double value, double candidateMax);
    // Empties the chart and its scale.
    void Reset();
    bool HasData() const { return m_pData != nullptr; }
    const LineChartData* Data() const { return m_pData.get(); }
    // Where point i (0-based) of the data sits in client coordinates.
    POINT PointAt(int i) const;

    COLORREF m_crBackground = RGB(0, 0, 0);

    void OnPaint();

protected:
    DECLARE_MESSAGE_MAP()

private:
    void Draw(CDC* dc, const RECT& r);

    std::unique_ptr<LineChartData> m_pData;
    RECT m_rcClient{};
};
