// Helpers of the window layer's Qt tests.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <functional>

#include "platform/ui/qt/ui.h"

// Runs the event loop until the condition holds, at most timeoutMs.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A plain child window of a given Win32 class, as a control stand-in.
inline CWnd* MakeChild(CWnd* parent, const char* className, int id, RECT r, DWORD style = WS_CHILD | WS_VISIBLE)
{
    auto* w = new CWnd;
    w->SetAutoDelete(true);
    if (!w->CreateFromWidget(new ui::qt::CPeer<QWidget>(), className, style, r, parent, static_cast<UINT>(id))) {
        delete w;
        return nullptr;
    }
    return w;
}
