/*
 * Decides where a device context's drawing goes by searching a per-thread chain of paint scopes. A
 * CPaintDC that makes its own painter also opens a scope, and a CClientDC created meanwhile for
 * the same widget borrows that painter. For another widget it records a picture, which its
 * destructor stores for replay. Scopes must close in the reverse order of opening, because each
 * destructor puts back the link its constructor saved.
 */
#include "platform/ui/draw/paint_dc.h"

#include "platform/ui/qt/wnd.h"

namespace ui {

namespace {

thread_local PaintScope* t_innermost = nullptr;

}  // namespace

PaintScope::PaintScope(QWidget* widget, QPainter* painter) : m_widget(widget), m_painter(painter), m_outer(t_innermost)
{
    t_innermost = this;
}

PaintScope::~PaintScope() { t_innermost = m_outer; }

QPainter* PaintPainter(const QWidget* widget)
{
    // Searches outwards, so a widget whose paint is interrupted by a nested one is still found.
    for (PaintScope* s = t_innermost; s != nullptr; s = s->m_outer)
        if (s->m_widget == widget)
            return s->m_painter;
    return nullptr;
}

QWidget* PaintingWidget() { return t_innermost == nullptr ? nullptr : t_innermost->m_widget; }

}  // namespace ui

CPaintDC::CPaintDC(QWidget* widget)
{
    QPainter* p = ui::PaintPainter(widget);
    if (p == nullptr && widget != nullptr) {
        // The window's own paint: its painter, and the scope its client DCs look for.
        m_own = std::make_unique<QPainter>(widget);
        p = m_own.get();
        m_scope = std::make_unique<ui::PaintScope>(widget, p);
    }
    Attach(p);
    m_ps.hdc = this;
    m_ps.fErase = TRUE;
    if (widget != nullptr)
        m_ps.rcPaint = RECT{0, 0, widget->width(), widget->height()};
}

CPaintDC::CPaintDC(CWnd* window) : CPaintDC(window != nullptr ? window->GetWidget() : nullptr) {}

CPaintDC::~CPaintDC()
{
    // The scope closes first, so that no lookup can return a painter that is about to end.
    m_scope.reset();
    Attach(nullptr);
    if (m_own)
        m_own->end();
}

namespace {

QWidget* ClientWidget(CWnd* window)
{
    if (window == nullptr || window == CWnd::GetDesktopWindow())
        return nullptr;
    return window->GetWidget();
}

}  // namespace

CClientDC::CClientDC(CWnd* window) : CClientDC(ClientWidget(window)) {}

CClientDC::CClientDC(QWidget* widget) : m_target(widget)
{
    if (QPainter* p = ui::PaintPainter(widget)) {
        Attach(p);
        SaveDC();  // what this DC selects ends with it
        return;
    }
    if (widget == nullptr)
        return;  // the desktop: nothing is drawn
    QWidget* painting = ui::PaintingWidget();
    // The drawing is filed under the widget now painting, or under the target itself outside any
    // paint.
    m_source = painting != nullptr ? painting : widget;
    m_recording = true;
    m_picture.setBoundingRect(widget->rect());
    BeginOwned(&m_picture);
}

CClientDC::~CClientDC()
{
    if (m_recording) {
        // The recording must be finished before the picture is handed over.
        EndOwned();
        ui::StoreParentDrawing(m_target, m_source, m_picture);
    } else if (IsValid()) {
        RestoreDC(1);
    }
}
