// A grid's panes as the tests look at them: a pane's place in the grid, what
// the grid shows there, and the pane playing a camera's channel.
#pragma once

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <string>

#include "platform/ui/qt/ui.h"
#include "zelvaro/camera/camera.h"
#include "zelvaro/screens/video_screen.h"

namespace panes {

// The pane's rectangle in the grid's client area.
inline CRect RectIn(CWnd& pane, CWnd& parent)
{
    CRect r;
    pane.GetWindowRect(&r);
    parent.ScreenToClient(&r);
    return r;
}

// What the grid shows at the pane's place (its children drawn in).
inline QImage PaneImage(CDlgVideoScreen& grid, CWndVideoPanel* pane)
{
    ui::ProcessPending();
    QApplication::processEvents();
    const CRect r = RectIn(*pane, grid);
    return grid.GetWidget()->grab(QRect(r.left, r.top, r.Width(), r.Height())).toImage();
}

// The used pane that plays channel `chn` of the camera with this id, if any.
inline CWndVideoPanel* PaneOf(CDlgVideoScreen& grid, const char* id, int chn)
{
    for (CWndVideoPanel* p : grid.m_pScreens)
        if (p && p->m_bUsed && p->m_pCamera && p->m_pCamera->GetDevId() == id && p->m_nChannel == chn)
            return p;
    return nullptr;
}

} // namespace panes
