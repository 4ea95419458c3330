// The whole start-up offscreen: InitInstance runs the main window modally; the
// test acts on it once it shows, then ExitInstance writes the settings back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <unistd.h>

#include <ctime>

#include "platform/ui/qt/menu.h"
#include "platform/ui/qt/ui.h"
#include "platform/win/message_box.h"
#include "tests/lab/netns_lab.h"
#include "tests/zelvaro/app/app_test_util.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/camera/common_camera.h"
#include "zelvaro/res/resource.h"

using apptest::IniEntries;
using apptest::ReadFile;
using apptest::WriteFile;

namespace {

QWidget* VisibleTopLevel(const QString& title)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title)
            return w;
    return nullptr;
}

class Startup : public apptest::ProgramHome {
protected:
    // The main window starts LAN discovery: the program runs in a network
    // namespace of its own.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(geteuid(), 0u) << "the namespace needs root";
        ASSERT_TRUE(lab::EnterMulticastNamespace());
    }
    // Runs InitInstance; onShown runs once the main window shows, and the window is
    // then closed with the title bar's close.
    void RunStartup(CZelvaroApp& app, const std::function<void(QWidget*)>& onShown)
    {
        bool done = false;
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            // The login dialog comes first: Login in the mode of the settings.
            if (QWidget* login = VisibleTopLevel("Login")) {
                if (auto* button = login->findChild<QWidget*>("IDC_1")) {
                    loginShown_ = true;
                    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
                }
                return;
            }
            QWidget* w = VisibleTopLevel("Lumra Player");
            if (!w || done)
                return;
            done = true;
            poll->stop();
            shownWhileRunning_ = app.m_pMainWnd != nullptr;
            onShown(w);
            app.m_pMainWnd->PostMessage(WM_CLOSE);
        });
        poll->start(20);
        // Bounded: a main window that never shows ends the run after the deadline.
        QTimer::singleShot(60000, [&] {
            if (!done && app.m_pMainWnd)
                app.m_pMainWnd->PostMessage(WM_CLOSE);
        });
        // The close asks "Quit?"; yes.
        SetMessageBoxHook([](const MessageBoxCall&) { return IDYES; });
        EXPECT_FALSE(app.InitInstance());
        SetMessageBoxHook({});
        delete poll;
        EXPECT_TRUE(done) << "the main window never showed";
    }
    std::string Log() const
    {
        char name[32];
        time_t now = time(nullptr);
        strftime(name, sizeof name, "log/Play_%y%m%d.txt", localtime(&now));
        return ReadFile(dir_ + name);
    }
    bool shownWhileRunning_ = false;
    bool loginShown_ = false;
};

TEST_F(Startup, MainWindowShowsSkinnedAndExitWritesEveryKey)
{
    CZelvaroApp app;
    int width = 0, height = 0;
    QString sheet;
    std::string versionShown;
    bool enterKeptIt = false;
    RunStartup(app, [&](QWidget* w) {
        width = w->width();
        height = w->height();
        sheet = w->styleSheet();
        // Enter never ends the main window.
        QTest::keyClick(w, Qt::Key_Return);
        QApplication::processEvents();
        enterKeptIt = w->isVisible();
        // Alt+Space, then About: the about box runs modally with the version text.
        QTimer::singleShot(0, [&] {
            EXPECT_TRUE(apptest::WaitFor([] { return VisibleTopLevel("关于 Zelvaro") != nullptr; }));
            QWidget* about = VisibleTopLevel("关于 Zelvaro");
            if (!about)
                return;
            for (QLabel* l : about->findChildren<QLabel*>())
                if (l->text() == kVersionText)
                    versionShown = l->text().toStdString();
            QTest::keyClick(about, Qt::Key_Escape);
        });
        ui::qt::SetPopupMenuHook([](const ui::qt::PopupMenuCall&) { return IDM_ABOUTBOX; });
        QTest::keyClick(w, Qt::Key_Space, Qt::AltModifier);
        ui::qt::SetPopupMenuHook({});
    });
    EXPECT_TRUE(shownWhileRunning_);
    EXPECT_TRUE(loginShown_);
    EXPECT_EQ(app.m_nLoginMode, 0);
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_GE(width, 800);
    EXPECT_GE(height, 700);
    EXPECT_TRUE(sheet.contains("#1d4e89")) << sheet.toStdString();
    EXPECT_EQ(versionShown, "V3.02.C3");
    EXPECT_TRUE(enterKeptIt);
    std::string log = Log();
    EXPECT_NE(log.find("Player V3.02.C3 Start."), std::string::npos) << log;
    EXPECT_NE(log.find("Player Over."), std::string::npos);
    EXPECT_STRNE(app.m_szClientId, "");
    EXPECT_EQ(std::string(app.m_szClientId).rfind("LAN_", 0), 0u);

    app.ExitInstance();
    std::vector<std::string> keys = IniEntries(Config());
    // The main window's exit writes the screen count first, then every setting follows.
    ASSERT_EQ(keys.size(), 28u);
    EXPECT_EQ(keys.front(), "SCREEN/TYPE=4");
    EXPECT_EQ(keys[1], "QMX_SERVER/IP=localhost");
    EXPECT_EQ(keys.back(), "LOGIN_MODE/MODE=0");
}

TEST_F(Startup, AutoPlayRunsLanModeAndExitWritesModeZero)
{
    WriteFile(Config(), "[AUTOPLAY]\nENABLE=1\n[LOGIN_MODE]\nMODE=1\n");
    CZelvaroApp app;
    bool loginAsked = false;
    app.m_pfnLoginDialog = [&](CZelvaroApp*) -> INT_PTR {
        loginAsked = true;
        return IDOK;
    };
    int modeWhileShown = -1;
    RunStartup(app, [&](QWidget*) { modeWhileShown = app.m_nLoginMode; });
    EXPECT_FALSE(loginAsked);
    EXPECT_EQ(modeWhileShown, 0);
    app.ExitInstance();
    std::vector<std::string> keys = IniEntries(Config());
    EXPECT_NE(std::find(keys.begin(), keys.end(), "LOGIN_MODE/MODE=0"), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), "AUTOPLAY/ENABLE=1"), keys.end());
}

// The settings' card folder is the one card downloads are written into: a
// camera of the started program queues a download there and refuses one
// elsewhere.
TEST_F(Startup, CamerasAcceptDownloadsIntoTheSettingsCardFolder)
{
    const std::string card = dir_ + "cards/SD";
    WriteFile(Config(), "[AUTOPLAY]\nENABLE=1\n[QMX_PATH]\nPATH_SD=" + card + "\n");
    CZelvaroApp app;
    int inside = -1, outside = -1;
    std::string folder;
    RunStartup(app, [&](QWidget*) {
        folder = CCamera::GetCardFolder();
        CCommonCamera camera;
        outside = camera.SDDownLoadFile("rec/b.bin", (dir_ + "elsewhere/b.bin").c_str());
        inside = camera.SDDownLoadFile("rec/a.bin", (card + "/rec/a.bin").c_str());
    });
    app.ExitInstance();
    CCamera::SetCardFolder(nullptr);
    EXPECT_EQ(folder, card);
    EXPECT_EQ(inside, 1);
    EXPECT_EQ(outside, 0);
}

TEST_F(Startup, CancelledLoginEndsWithoutAMainWindowAndStillSaves)
{
    CZelvaroApp app;
    bool loginAsked = false;
    app.m_pfnLoginDialog = [&](CZelvaroApp*) -> INT_PTR {
        loginAsked = true;
        return IDCANCEL;
    };
    bool windowSeen = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { windowSeen = windowSeen || VisibleTopLevel("Lumra Player"); });
    watch.start(5);
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(loginAsked);
    EXPECT_FALSE(windowSeen);
    EXPECT_EQ(Log().find("Player Over."), std::string::npos);
    app.ExitInstance();
    EXPECT_EQ(IniEntries(Config()).size(), 27u);
}

} // namespace
