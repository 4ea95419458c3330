// Drawing that a child does on its parent's surface, in the parent's client
// coordinates (a video pane's frame in the one-pixel gaps of its grid). Qt lets a
// widget paint only itself and only in its paint event, so the drawing is recorded
// and replayed by a transparent overlay above the parent's children. Each source
// keeps its latest drawing until it draws again, is cleared, or is destroyed.
#pragma once

#include <QObject>
#include <QPicture>
#include <QPointer>
#include <QWidget>

#include "platform/ui/draw/dc.h"

namespace ui {

class CParentDC : public CDC {
public:
    // A null parent (the desktop) draws nothing.
    CParentDC(QWidget* parent, QObject* source);
    ~CParentDC() override;
    CParentDC(const CParentDC&) = delete;
    CParentDC& operator=(const CParentDC&) = delete;

private:
    QPointer<QWidget> m_parent;
    QObject* m_source;
    QPicture m_picture;
};

// Keeps picture as what source drew on parent, in place of its earlier drawing.
void StoreParentDrawing(QWidget* parent, QObject* source, const QPicture& picture);
// Forgets what source drew on parent (a pane that moved to another parent).
void ClearParentDrawing(QWidget* parent, QObject* source);
// The number of sources with a drawing on parent (for tests).
int ParentDrawingCount(QWidget* parent);

}  // namespace ui
