// The widget a list or a tree control draws in: its input goes to the control's
// window first, and the vertical bar beside it scrolls the control's rows.
#pragma once

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>
#include <QWidget>

#include "platform/ui/controls/control_host.h"
#include "platform/ui/controls/row_scroll.h"
#include "platform/ui/controls/widget_input.h"
#include "platform/ui/draw/dc.h"
#include "platform/ui/qt/peer.h"

namespace ui {

// C: the control, with PaintTo, Sink, ScrollTo and GetTopRow. The view that
// derives from this tells the control about itself (SetView).
template <class C>
class RowView : public qt::CPeer<QWidget>, public IControlHost {
public:
    explicit RowView(C* control, QWidget* parent = nullptr)
        : qt::CPeer<QWidget>(parent), m_control(control), m_scroll(this, [control](int top) { control->ScrollTo(top); })
    {
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    C* Control() const { return m_control; }
    // The rows shown and the width they have beside the scroll bar.
    void SyncScroll(int top, int rows, int page) { m_scroll.Sync(top, rows, page); }
    int ContentWidth() const { return width() - m_scroll.Width(); }
    // WM_PAINT with a device context as wParam paints into it (a memory DC).
    bool DefaultProc(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        if (message == WM_PAINT && wParam != 0) {
            CDC dc(reinterpret_cast<QPainter*>(wParam));
            m_control->PaintTo(&dc, RECT{0, 0, width(), height()}, hasFocus());
            *result = 0;
            return true;
        }
        return qt::CPeer<QWidget>::DefaultProc(message, wParam, lParam, result);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        CDC dc(&p);
        m_control->PaintTo(&dc, RECT{0, 0, ContentWidth(), height()}, hasFocus());
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        UINT msg;
        WPARAM w;
        LPARAM l;
        if (MouseMessage(e, &msg, &w, &l))
            Route(msg, w, l);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }
    void keyPressEvent(QKeyEvent* e) override
    {
        UINT vk = VirtualKeyOf(e->key());
        if (vk != 0)
            Route(WM_KEYDOWN, vk, 0);
    }
    void wheelEvent(QWheelEvent* e) override
    {
        QPoint p = e->position().toPoint();
        WPARAM w = MAKEWPARAM(0, static_cast<WORD>(static_cast<short>(e->angleDelta().y())));
        Route(WM_MOUSEWHEEL, w, MAKELPARAM(static_cast<WORD>(p.x()), static_cast<WORD>(p.y())));
    }
    void resizeEvent(QResizeEvent* e) override
    {
        qt::CPeer<QWidget>::resizeEvent(e);
        m_scroll.Place();
        m_control->ScrollTo(m_control->GetTopRow());  // the page changed: keep within the rows
    }
    LRESULT Route(UINT message, WPARAM wParam, LPARAM lParam)
    {
        return RouteInput(m_control->Sink(), m_control, message, wParam, lParam);
    }

private:
    C* m_control;
    RowScrollBar m_scroll;
};

}  // namespace ui
