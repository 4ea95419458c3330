// The grid on a real X server (run under xvfb-run): four simulated cameras
// played into it through their cameras, the whole screen shot twice a second
// apart by ImageMagick's import. Each pane must be neither one colour nor the
// idle logo, and must have changed between the shots.
#include <gtest/gtest.h>

#include <QImage>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui/controls/control_factory.h"
#include "platform/ui/res/resources.h"
#include "platform/win/message_box.h"
#include "tests/lab/netns_lab.h"
#include "tests/zelvaro/screens/grid_lab.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/res/templates.h"

namespace {

namespace fs = std::filesystem;
using namespace gridlab;

// What an idle pane of this size shows: the logo centred on black.
QImage LogoPane(int w, int h)
{
    // RGB32 is also the format the shots are converted to below, so the pixels compare like for
    // like.
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::black);
    const QImage logo = LoadBitmapResource(IDB_SCREEN_LOGO).convertToFormat(QImage::Format_RGB32);
    const POINT at = LogoOrigin(RECT{0, 0, w, h}, logo.width(), logo.height());
    // A logo larger than the pane would reach past the image's edges, where setPixel must not
    // write; the bounds test clips it.
    for (int y = 0; y < logo.height(); ++y)
        for (int x = 0; x < logo.width(); ++x)
            if (at.x + x >= 0 && at.x + x < w && at.y + y >= 0 && at.y + y < h)
                img.setPixel(at.x + x, at.y + y, logo.pixel(x, y));
    return img;
}

TEST(GridScreenshot, FourCamerasPlayOnTheScreen)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    ui::InstallResources();
    RegisterViewerTemplates();
    SetMessageBoxHook([](const MessageBoxCall&) { return IDOK; });
    CZelvaroApp app;
    // mkdtemp writes the chosen name over the X's, so the name has to sit in a writable array.
    // Both shots build their paths from the result.
    char dir[] = "/tmp/gridshotXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    {
        // The inner block ends the lab's life before the hook is cleared and the directory
        // removed, while app, declared outside it, lives on.
        Lab lab;
        ASSERT_TRUE(lab.HasMedia());
        ASSERT_TRUE(lab.Open(803, 611));
        app.m_pMainWnd = &lab.owner;
        app.m_nLoginMode = 0;
        std::vector<CWndVideoPanel*> panes;
        // A pane has to start playing before the next free one is asked for: playing is what marks
        // it used, and two requests in a row could give the same pane.
        for (int i = 0; i < 4; ++i) {
            CCommonCamera* camera = lab.Camera(i);
            CWndVideoPanel* pane = lab.grid.GetAFreeScreen();
            ASSERT_NE(pane, nullptr);
            ASSERT_EQ(camera->Play(pane->m_hWnd, 0, 1), 1);
            panes.push_back(pane);
        }
        for (CWndVideoPanel* p : panes)
            ASSERT_TRUE(lab.ShowsPicture(p)) << p->GetDlgCtrlID();

        const std::string shot1 = std::string(dir) + "/shot1.png", shot2 = std::string(dir) + "/shot2.png";
        ASSERT_EQ(lab::RunProgram({"import", "-window", "root", shot1}), 0);
        // The predicate cannot turn true, so the wait lasts its full 1000 ms and gives the streams
        // time to move on between the shots.
        WaitFor([] { return false; }, 1000);
        ASSERT_EQ(lab::RunProgram({"import", "-window", "root", shot2}), 0);
        const QImage a(QString::fromStdString(shot1)), b(QString::fromStdString(shot2));
        ASSERT_FALSE(a.isNull());
        ASSERT_FALSE(b.isNull());
        for (CWndVideoPanel* p : panes) {
            CRect r;
            p->GetWindowRect(&r);  // screen coordinates
            // A shot of the root window starts at the screen's origin, so the window rectangle
            // crops it without conversion.
            const QRect q(r.left, r.top, r.Width(), r.Height());
            const QImage ca = a.copy(q).convertToFormat(QImage::Format_RGB32);
            const QImage cb = b.copy(q).convertToFormat(QImage::Format_RGB32);
            const QImage logo = LogoPane(r.Width(), r.Height());
            // Counts the points of a grid four pixels apart. A pane of 399 by 303 gives (99 + 1) *
            // (75 + 1) = 7600, so more than 1900 must differ from the logo.
            const int samples = (r.Width() / 4 + 1) * (r.Height() / 4 + 1);
            EXPECT_TRUE(Varied(ca)) << "pane " << p->GetDlgCtrlID();
            EXPECT_TRUE(Varied(cb)) << "pane " << p->GetDlgCtrlID();
            EXPECT_GT(Differing(ca, logo), samples / 4) << "pane " << p->GetDlgCtrlID() << " is not the logo";
            // One differing sample is enough here; a frozen picture would give 0.
            EXPECT_GT(Differing(ca, cb), 0) << "pane " << p->GetDlgCtrlID() << " changed";
        }
        // The owner is a member of the lab, so the pointer has to go before the block ends.
        app.m_pMainWnd = nullptr;
    }
    SetMessageBoxHook({});
    fs::remove_all(dir);
}

} // namespace
