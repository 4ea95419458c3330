// GoogleTest main for the window layer's Qt tests: one QApplication (offscreen), the
// window system started on this thread.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/ui/qt/win_app.h"

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    ui::qt::StartWindowSystem();
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    ui::qt::StopWindowSystem();
    return rc;
}
