/*
 * Turns mouse and key input on a slider widget into scroll codes for the sink. The widget hands
 * its events as window messages to RouteInput, and DefaultInput feeds them to m_track, which holds
 * range and position and yields the codes. Send first copies the track's state to the widget
 * through Sync and then tells the sink. A press, the moves after it and the repeat timer share
 * m_pressAt and m_grab.
 */
#include "platform/ui/controls/slider_control.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

#include "platform/ui/controls/control_host.h"
#include "platform/ui/controls/widget_input.h"
#include "platform/ui/qt/peer.h"

namespace ui {

namespace {

// The press, move, release and key handlers do not call QSlider's own, so QSlider does not move
// its value by itself and m_track stays the source of the position.
class Trackbar : public qt::CPeer<QSlider>, public IControlHost {
public:
    Trackbar(SliderControl* owner, Qt::Orientation o, QWidget* parent) : qt::CPeer<QSlider>(o, parent), m_owner(owner) {}
    bool CapturesMouse() const override { return true; }
    // initStyleOption is protected in QSlider; this lets SliderControl ask the style where the
    // handle and groove lie.
    QStyleOptionSlider Option() const
    {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        return opt;
    }

protected:
    void mousePressEvent(QMouseEvent* e) override { Route(e); }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        // The move is built from buttons(), the buttons held down, since button() names none for a
        // move.
        WPARAM w = (e->buttons() & Qt::LeftButton) ? MK_LBUTTON : 0;
        QPoint p = e->position().toPoint();
        RouteInput(m_owner->Sink(), m_owner, WM_MOUSEMOVE, w, MAKELPARAM(static_cast<WORD>(p.x()), static_cast<WORD>(p.y())));
    }
    void mouseReleaseEvent(QMouseEvent* e) override { Route(e); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { Route(e); }
    void leaveEvent(QEvent*) override { RouteInput(m_owner->Sink(), m_owner, WM_MOUSELEAVE, 0, 0); }
    void keyPressEvent(QKeyEvent* e) override
    {
        if (UINT vk = VirtualKeyOf(e->key()); vk != 0)
            RouteInput(m_owner->Sink(), m_owner, WM_KEYDOWN, vk, 0);
        else
            e->ignore();
    }
    void keyReleaseEvent(QKeyEvent* e) override
    {
        // Qt sends releases between the repeats of a held key; dropping them leaves one WM_KEYUP
        // at the real release.
        if (UINT vk = VirtualKeyOf(e->key()); vk != 0 && !e->isAutoRepeat())
            RouteInput(m_owner->Sink(), m_owner, WM_KEYUP, vk, 0);
    }
    // Ignored so that the event goes on to the parent instead of moving the slider.
    void wheelEvent(QWheelEvent* e) override { e->ignore(); }

private:
    void Route(QMouseEvent* e)
    {
        UINT msg;
        WPARAM w;
        LPARAM l;
        // DefaultInput has no case for a double click, so the second of two fast clicks is passed
        // on as an ordinary press.
        if (MouseMessage(e, &msg, &w, &l))
            RouteInput(m_owner->Sink(), m_owner, msg == WM_LBUTTONDBLCLK ? WM_LBUTTONDOWN : msg, w, l);
    }
    SliderControl* m_owner;
};

}  // namespace

SliderControl::SliderControl()
{
    m_repeat.setInterval(100);
    // Uses the latest pointer position, which WM_MOUSEMOVE keeps up to date, so a held groove
    // press follows the pointer.
    QObject::connect(&m_repeat, &QTimer::timeout, [this] { Send(m_track.RepeatGroove(ValueAt(m_pressAt))); });
}

QSlider* SliderControl::CreateWidget(DWORD style, QWidget* parent)
{
    m_style = style;
    auto* s = new Trackbar(this, (style & TBS_VERT) ? Qt::Vertical : Qt::Horizontal, parent);
    s->setFocusPolicy(Qt::StrongFocus);
    if (style & TBS_NOTICKS)
        s->setTickPosition(QSlider::NoTicks);
    else if (style & TBS_BOTH)
        s->setTickPosition(QSlider::TicksBothSides);
    else
        s->setTickPosition(QSlider::TicksBelow);
    m_slider = s;
    Sync();
    return s;
}

void SliderControl::Sync()
{
    // Range, position and sizes may be set before the widget exists; m_track keeps them and
    // CreateWidget copies them over.
    if (m_slider == nullptr)
        return;
    // Signals are blocked because these setters would emit them as if the user had moved the
    // slider. The range goes before the value, which QSlider clamps to the range it has at that
    // moment.
    QSignalBlocker quiet(m_slider);
    m_slider->setRange(m_track.Min(), m_track.Max());
    m_slider->setPageStep(m_track.PageSize());
    m_slider->setSingleStep(m_track.LineSize());
    m_slider->setTickInterval(m_track.TicFreq());
    m_slider->setValue(m_track.Pos());
}

void SliderControl::SetRange(int min, int max, BOOL)
{
    m_track.SetRange(min, max);
    Sync();
}

void SliderControl::SetPos(int pos)
{
    m_track.SetPos(pos);
    Sync();
}

int SliderControl::SetPageSize(int page)
{
    int old = m_track.PageSize();
    m_track.SetPageSize(page);
    Sync();
    return old;
}

int SliderControl::SetLineSize(int line)
{
    int old = m_track.LineSize();
    m_track.SetLineSize(line);
    Sync();
    return old;
}

void SliderControl::SetTicFreq(int freq)
{
    m_track.SetTicFreq(freq);
    Sync();
}

bool SliderControl::OnThumb(QPoint p) const
{
    // The cast holds because CreateWidget stores a Trackbar in m_slider; the widget has to exist
    // by now.
    auto* s = static_cast<Trackbar*>(m_slider);
    QStyleOptionSlider opt = s->Option();
    QRect handle = s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s);
    return handle.contains(p);
}

int SliderControl::ValueAt(QPoint p) const
{
    auto* s = static_cast<Trackbar*>(m_slider);
    QStyleOptionSlider opt = s->Option();
    QRect groove = s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, s);
    QRect handle = s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s);
    bool horizontal = s->orientation() == Qt::Horizontal;
    int len = horizontal ? handle.width() : handle.height();
    int start = horizontal ? groove.x() : groove.y();
    // The handle's middle follows the pointer, so its length is taken off the travel. With a
    // groove from 0 of width 110 and a handle of 10, the span is 100; x = 55 gives at = 50, which
    // is value 50 in a range of 0 to 100. Positions beyond either end give the end values.
    int span = (horizontal ? groove.width() : groove.height()) - len;
    int at = (horizontal ? p.x() : p.y()) - start - len / 2;
    return QStyle::sliderValueFromPosition(m_track.Min(), m_track.Max(), at, span, opt.upsideDown);
}

void SliderControl::Send(const std::vector<SliderTrack::Scroll>& codes)
{
    Sync();
    if (m_sink == nullptr)
        return;
    for (const SliderTrack::Scroll& c : codes)
        m_sink->Scroll(ScrollMessage(), static_cast<UINT>(c.code), c.pos);
}

LRESULT SliderControl::DefaultInput(UINT message, WPARAM wParam, LPARAM lParam)
{
    QPoint p(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    switch (message) {
    case WM_LBUTTONDOWN:
        if (m_slider != nullptr)
            m_slider->setFocus(Qt::MouseFocusReason);
        m_pressAt = p;
        if (OnThumb(p)) {
            // Remembers how far from the position the thumb was caught, so it does not jump.
            // Caught at 42 with position 40, the grab is 2, and dragging to 60 asks for 58.
            m_grab = ValueAt(p) - m_track.Pos();
            Send(m_track.PressThumb());
        } else {
            Send(m_track.PressGroove(ValueAt(p)));
            m_repeat.start();
        }
        return 0;
    case WM_MOUSEMOVE:
        if (m_track.Dragging() && (wParam & MK_LBUTTON))
            Send(m_track.Drag(ValueAt(p) - m_grab));
        m_pressAt = p;
        return 0;
    case WM_LBUTTONUP: {
        m_repeat.stop();
        // Read before Release() ends the press. The notification follows the last scroll codes,
        // and a button-up without a press sends none.
        bool was = m_track.Pressed();
        Send(m_track.Release());
        if (was && m_sink != nullptr) {
            NMHDR h{nullptr, 0, NM_RELEASEDCAPTURE};
            m_sink->Notify(&h);
        }
        return 0;
    }
    case WM_KEYDOWN: Send(m_track.Key(static_cast<UINT>(wParam))); return 0;
    case WM_KEYUP: Send(m_track.KeyUp(static_cast<UINT>(wParam))); return 0;
    default: return 0;
    }
}

}  // namespace ui
