// A child's drawing in its parent's coordinates: a frame in the gap around a pane.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include "platform/ui/draw/paint_dc.h"
#include "platform/ui/draw/parent_dc.h"

namespace {

class Filled : public QWidget {
public:
    Filled(QColor c, QWidget* parent) : QWidget(parent), m_colour(c) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), m_colour);
    }

private:
    QColor m_colour;
};

void DrawFrame(QWidget* grid, QWidget* pane, COLORREF colour)
{
    ui::CParentDC dc(grid, pane);
    dc.SaveDC();
    CRect r(pane->geometry().x(), pane->geometry().y(), pane->geometry().right() + 1, pane->geometry().bottom() + 1);
    r.InflateRect(1, 1);
    CBrush b(colour);
    dc.FrameRect(r, &b);
    dc.RestoreDC(-1);
}

// A pane as the viewer paints it: its own area black, its frame through the grid's DC.
class FramedPane : public QWidget {
public:
    using QWidget::QWidget;
    COLORREF frame = RGB(255, 0, 0);
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++paints;
        QPainter p(this);
        ui::PaintScope scope(this, &p);
        CPaintDC own(this);
        own.FillSolidRect(RECT{0, 0, width(), height()}, RGB(0, 0, 0));
        CClientDC grid(parentWidget());
        CRect r(x() - 1, y() - 1, x() + width() + 1, y() + height() + 1);
        CBrush b(frame);
        grid.FrameRect(r, &b);
    }
};

}  // namespace

TEST(ParentDc, APaneDrawsItsFrameThroughItsParentsClientDcFromItsOwnPaintHandler)
{
    Filled grid(Qt::white, nullptr);
    grid.resize(60, 40);
    auto* pane = new FramedPane(&grid);
    pane->setGeometry(1, 1, 28, 38);
    grid.show();
    grid.grab();  // the first paint makes the grid's overlay, shown from the next paint on
    QImage img = grid.grab().toImage();
    EXPECT_EQ(img.pixelColor(10, 10), QColor(0, 0, 0));
    EXPECT_EQ(img.pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(img.pixelColor(29, 20), QColor(255, 0, 0));
    EXPECT_EQ(img.pixelColor(30, 20), QColor(255, 255, 255));
    pane->frame = RGB(0, 0, 255);
    pane->update();
    img = grid.grab().toImage();
    EXPECT_EQ(img.pixelColor(29, 20), QColor(0, 0, 255));
    EXPECT_EQ(ui::ParentDrawingCount(&grid), 1);
}

// A live pane repaints for every picture and draws its unchanged frame each time:
// that must not repaint the whole grid, its neighbours and so again itself.
TEST(ParentDc, AnUnchangedFrameDrawnAgainRepaintsNeitherTheNeighbourNorThePaneAgain)
{
    Filled grid(Qt::white, nullptr);
    grid.resize(100, 60);
    auto* a = new FramedPane(&grid);
    auto* b = new FramedPane(&grid);
    a->setGeometry(1, 1, 48, 58);
    b->setGeometry(51, 1, 48, 58);
    grid.show();
    for (int i = 0; i < 3; ++i) {
        grid.grab();
        QCoreApplication::processEvents();
    }
    const int aBefore = a->paints, bBefore = b->paints;
    for (int i = 0; i < 5; ++i) {
        a->repaint();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(a->paints - aBefore, 5);
    EXPECT_EQ(b->paints - bBefore, 0);
    EXPECT_EQ(grid.grab().toImage().pixelColor(50, 30), QColor(255, 0, 0));

    a->frame = RGB(0, 0, 255);  // a changed frame still shows
    a->repaint();
    QCoreApplication::processEvents();
    const QImage img = grid.grab().toImage();
    EXPECT_EQ(img.pixelColor(0, 30), QColor(0, 0, 255));
    EXPECT_EQ(img.pixelColor(99, 30), QColor(255, 0, 0));
}

TEST(ParentDc, APanesFrameLiesInTheGridsGapAndIsReplacedByItsNextDrawing)
{
    Filled grid(Qt::white, nullptr);
    grid.resize(100, 60);
    auto* a = new Filled(Qt::black, &grid);
    auto* b = new Filled(Qt::black, &grid);
    a->setGeometry(1, 1, 48, 58);
    b->setGeometry(51, 1, 48, 58);
    grid.show();

    DrawFrame(&grid, a, RGB(255, 0, 0));
    DrawFrame(&grid, b, RGB(0, 0, 255));
    QImage img = grid.grab().toImage();
    EXPECT_EQ(img.pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(img.pixelColor(49, 30), QColor(255, 0, 0));
    EXPECT_EQ(img.pixelColor(50, 30), QColor(0, 0, 255));
    EXPECT_EQ(img.pixelColor(25, 30), QColor(0, 0, 0));  // the pane's own painting stays
    EXPECT_EQ(ui::ParentDrawingCount(&grid), 2);

    DrawFrame(&grid, a, RGB(0, 255, 0));  // selected: the new colour replaces the old
    img = grid.grab().toImage();
    EXPECT_EQ(img.pixelColor(0, 0), QColor(0, 255, 0));

    delete b;  // a destroyed pane's frame goes with it
    EXPECT_EQ(ui::ParentDrawingCount(&grid), 1);
    img = grid.grab().toImage();
    EXPECT_EQ(img.pixelColor(99, 59), QColor(255, 255, 255));
    ui::ClearParentDrawing(&grid, a);
    EXPECT_EQ(ui::ParentDrawingCount(&grid), 0);
    ui::CParentDC desktop(nullptr, a);  // the desktop: nothing to draw on, nothing breaks
    desktop.FillSolidRect(RECT{0, 0, 10, 10}, RGB(1, 2, 3));
}
