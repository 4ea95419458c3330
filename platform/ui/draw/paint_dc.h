// The device contexts a window's code asks for. CPaintDC draws with the painter of
// the paint event in progress; CClientDC on a window being painted does the same,
// and on any other window (a pane drawing on its grid from its own paint handler)
// draws in that window's coordinates through a recording shown above its children
// (parent_dc.h), kept per painting window.
//
// A CPaintDC opens the paint scope of its window, so that CClientDC knows which
// window is painting.
#pragma once

#include <memory>

#include <QPainter>
#include <QPicture>
#include <QPointer>
#include <QWidget>

#include "platform/ui/draw/parent_dc.h"

namespace ui {

class PaintScope {
public:
    PaintScope(QWidget* widget, QPainter* painter);
    ~PaintScope();
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;

private:
    friend QPainter* PaintPainter(const QWidget* widget);
    friend QWidget* PaintingWidget();
    QWidget* m_widget;
    QPainter* m_painter;
    PaintScope* m_outer;
};

// The painter of the innermost paint in progress on widget, or null.
QPainter* PaintPainter(const QWidget* widget);
// The widget whose paint handler runs now (innermost), or null.
QWidget* PaintingWidget();

}  // namespace ui

struct PAINTSTRUCT {
    CDC* hdc;
    BOOL fErase;
    RECT rcPaint;
};

class CWnd;

// Inside a window's paint handler (WM_PAINT of its paint event).
class CPaintDC : public CDC {
public:
    explicit CPaintDC(QWidget* widget);
    explicit CPaintDC(CWnd* window);
    ~CPaintDC() override;
    PAINTSTRUCT m_ps{};

private:
    std::unique_ptr<QPainter> m_own;
    std::unique_ptr<ui::PaintScope> m_scope;
};

class CClientDC : public CDC {
public:
    explicit CClientDC(QWidget* widget);
    // The desktop (null or GetDesktopWindow) draws nothing.
    explicit CClientDC(CWnd* window);
    ~CClientDC() override;

private:
    QPointer<QWidget> m_target;
    QObject* m_source = nullptr;
    QPicture m_picture;
    bool m_recording = false;
};
