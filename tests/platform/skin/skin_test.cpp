/*
 * Loads a small style sheet as a skin, applies it to one of two identical dialogs and compares
 * rendered pixels to show that the other keeps its look. The order matters: InitSkin, then
 * LoadSkinFile, then SetWindowSkin on a created window, and after ExitSkin applying a skin fails
 * again.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "platform/skin/skin.h"
#include "tests/platform/ui/qt/gui_test_util.h"

namespace {

// Renders the widget to an image and samples its middle pixel. For the 120x80 dialogs that is
// about (60, 40), clear of the 40x40 child in the corner, so the dialog's own background is read.
QColor Centre(CWnd* w)
{
    QImage shot = w->GetWidget()->grab().toImage();
    return shot.pixelColor(shot.width() / 2, shot.height() / 2);
}

bool Near(const QColor& c, int r, int g, int b)
{
    return std::abs(c.red() - r) < 10 && std::abs(c.green() - g) < 10 && std::abs(c.blue() - b) < 10;
}

TEST(SkinTest, SkinColoursOnlyTheWindowSkinnedByItsName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("skin_blue.smf");
    {
        // The inner scope closes the file, which flushes the rules to disk before LoadSkinFile
        // reads them.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A rule for every dialog and one for control 1001: they reach the skinned window only.
        f.write("QDialog { background-color: rgb(200, 30, 30); }\n"
                "#IDC_1001 { background-color: rgb(20, 20, 220); }\n"
                "QPushButton { image: url(img/button.png); }\n");
    }
    ASSERT_TRUE(InitSkin(nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(LoadSkinFile(path.toUtf8().constData()));
    // The relative image path must come out joined to the skin file's own directory, not left to
    // the working directory.
    EXPECT_NE(GetLoadedSkinSheet().find(QDir(dir.path()).filePath("img/button.png").toStdString()), std::string::npos);

    CDialog skinned, plain;
    for (CDialog* d : {&skinned, &plain}) {
        ASSERT_TRUE(d->Create(0, nullptr));
        d->SetClientSize(120, 80);
        d->ShowWindow(SW_SHOW);
    }
    CWnd* ctrl = MakeChild(&skinned, "Static", 1001, RECT{0, 0, 40, 40});
    // Both dialogs get a control 1001, so an id rule applied too widely would colour this one as
    // well.
    CWnd* plainCtrl = MakeChild(&plain, "Static", 1001, RECT{0, 0, 40, 40});
    // Taken before the skin is applied, as the reference for the untouched dialog.
    const QColor before = Centre(&plain);
    ASSERT_TRUE(SetWindowSkin(skinned.m_hWnd, "IDD_DLG_LOGIN"));
    EXPECT_EQ(skinned.GetWidget()->objectName(), "IDD_DLG_LOGIN");
    EXPECT_TRUE(Near(Centre(&skinned), 200, 30, 30));
    EXPECT_TRUE(Near(Centre(ctrl), 20, 20, 220));
    EXPECT_EQ(Centre(&plain), before);
    EXPECT_FALSE(Near(Centre(plainCtrl), 20, 20, 220));

    EXPECT_FALSE(SetWindowSkin(nullptr, "IDD_X"));
    EXPECT_FALSE(LoadSkinFile(dir.filePath("missing.smf").toUtf8().constData()));
    ExitSkin();
    EXPECT_FALSE(SetWindowSkin(plain.m_hWnd, "IDD_X"));  // nothing loaded any more
    skinned.DestroyWindow();
    plain.DestroyWindow();
}

}  // namespace
