/*
 * Keeps a vertical scroll bar in step with a view of rows and reports its moves through a
 * callback. Value changes made by Sync itself are held back by m_syncing, so they do not return to
 * the view as scrolling.
 */
#include "platform/ui/controls/row_scroll.h"

namespace ui {

RowScrollBar::RowScrollBar(QWidget* view, std::function<void(int)> scrolled)
    : m_view(view), m_bar(new QScrollBar(Qt::Vertical, view))
{
    m_bar->hide();
    m_bar->setFocusPolicy(Qt::NoFocus);
    QObject::connect(m_bar, &QScrollBar::valueChanged, [this, scrolled = std::move(scrolled)](int v) {
        if (!m_syncing)
            scrolled(v);
    });
}

void RowScrollBar::Sync(int top, int rows, int page)
{
    m_syncing = true;
    bool needed = page > 0 && rows > page;
    // The value is the first row shown: 30 rows with 10 fitting give 0 to 20.
    m_bar->setRange(0, needed ? rows - page : 0);
    m_bar->setPageStep(page > 0 ? page : 1);
    m_bar->setValue(top);
    m_syncing = false;
    if (needed != m_bar->isVisible()) {
        m_bar->setVisible(needed);
        Place();
    }
}

int RowScrollBar::Width() const { return m_bar->isVisible() ? m_bar->sizeHint().width() : 0; }

void RowScrollBar::Place()
{
    int w = m_bar->sizeHint().width();
    m_bar->setGeometry(m_view->width() - w, 0, w, m_view->height());
}

}  // namespace ui
