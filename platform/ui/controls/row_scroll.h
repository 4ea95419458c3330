// The vertical scroll bar of a view of rows (tree, list): shown while the rows
// outgrow the view, moving the view's first row.
#pragma once

#include <functional>

#include <QScrollBar>
#include <QWidget>

namespace ui {

class RowScrollBar {
public:
    RowScrollBar(QWidget* view, std::function<void(int)> scrolled);
    // top: the first row shown; rows: all rows; page: the rows that fit.
    void Sync(int top, int rows, int page);
    // The width the bar takes from the view (0 while hidden).
    int Width() const;
    void Place();

private:
    QWidget* m_view;
    QScrollBar* m_bar;
    bool m_syncing = false;
};

}  // namespace ui
