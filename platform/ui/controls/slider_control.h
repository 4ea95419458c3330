// The trackbar on QSlider with the platform's rules (slider_track.h): SetPos tells
// nobody; a press in the groove pages towards the point (repeating while held), a
// press on the thumb drags it; every release sends TB_ENDTRACK (8) and then
// NM_RELEASEDCAPTURE, a groove click included. Mouse input goes through the
// window's map first; the codes come from its default handling.
#pragma once

#include <QSlider>
#include <QTimer>

#include "platform/ui/controls/common_controls.h"
#include "platform/ui/controls/control_sink.h"
#include "platform/ui/controls/slider_track.h"
#include "platform/ui/res/styles.h"

namespace ui {

class SliderControl : public ControlInput {
public:
    SliderControl();
    QSlider* CreateWidget(DWORD style, QWidget* parent);
    QSlider* Widget() const { return m_slider; }
    void SetSink(ControlSink* sink) { m_sink = sink; }
    ControlSink* Sink() const { return m_sink; }

    void SetRange(int min, int max, BOOL redraw = FALSE);
    void SetRangeMin(int min, BOOL redraw = FALSE) { SetRange(min, m_track.Max(), redraw); }
    void SetRangeMax(int max, BOOL redraw = FALSE) { SetRange(m_track.Min(), max, redraw); }
    void GetRange(int& min, int& max) const { min = m_track.Min(); max = m_track.Max(); }
    int GetRangeMin() const { return m_track.Min(); }
    int GetRangeMax() const { return m_track.Max(); }
    void SetPos(int pos);  // silent
    int GetPos() const { return m_track.Pos(); }
    int SetPageSize(int page);
    int GetPageSize() const { return m_track.PageSize(); }
    int SetLineSize(int line);
    int GetLineSize() const { return m_track.LineSize(); }
    void SetTicFreq(int freq);

    // WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP, WM_KEYDOWN, WM_KEYUP.
    LRESULT DefaultInput(UINT message, WPARAM wParam, LPARAM lParam) override;
    bool Pressed() const { return m_track.Pressed(); }

    // The value under a point of the widget, and whether the point is on the thumb.
    int ValueAt(QPoint p) const;
    bool OnThumb(QPoint p) const;

private:
    void Send(const std::vector<SliderTrack::Scroll>& codes);
    void Sync();
    UINT ScrollMessage() const { return (m_style & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL; }

    QSlider* m_slider = nullptr;
    ControlSink* m_sink = nullptr;
    SliderTrack m_track;
    DWORD m_style = 0;
    QTimer m_repeat;
    QPoint m_pressAt;
    int m_grab = 0;  // where on the thumb it was taken, along the groove
};

}  // namespace ui
