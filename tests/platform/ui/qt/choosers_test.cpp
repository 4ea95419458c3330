// Message boxes as the window layer shows them, and the choosers' test hook.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>

#include "tests/platform/ui/qt/gui_test_util.h"

namespace {

// MessageBoxA blocks and hands out no widget, so the tests look for its box among the top-level
// windows. Hidden boxes are skipped, which lets a null result also mean that the box has been
// closed.
QMessageBox* OpenBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w))
            if (box->isVisible())
                return box;
    return nullptr;
}

TEST(MessageBoxGuiTest, ShownWithQtAndAnsweredByItsButtons)
{
    QString text, title;
    // MessageBoxA does not return until the box is answered, so the answer is queued beforehand
    // and runs from the box's own event loop.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(WaitFor([] { return OpenBox() != nullptr; }));
        QMessageBox* box = OpenBox();
        text = box->text();
        title = box->windowTitle();
        // The cast brings both sides to QAbstractButton pointers, the type button() returns, so
        // that they can be compared.
        EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::No));  // MB_DEFBUTTON2
        box->button(QMessageBox::Yes)->click();
    });
    EXPECT_EQ(MessageBoxA(nullptr, "确定退出客户端？", "退出", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2), IDYES);
    EXPECT_EQ(text, QString::fromUtf8("确定退出客户端？"));
    EXPECT_EQ(title, QString::fromUtf8("退出"));
}

// Keys in a message box are the box's: Esc there does not cancel the dialog that owns it.
TEST(MessageBoxGuiTest, KeysInTheBoxDoNotReachItsOwner)
{
    // Counts cancels without calling the base class, so a stray Esc would show in the count and
    // leave the dialog open.
    class COwnerDlg : public CDialog {
    public:
        void OnCancel() override { ++m_cancels; }
        int m_cancels = 0;
    };
    COwnerDlg owner;
    ASSERT_TRUE(owner.Create(0, nullptr));
    owner.ShowWindow(SW_SHOW);
    QTimer::singleShot(0, [] {
        ASSERT_TRUE(WaitFor([] { return OpenBox() != nullptr; }));
        QTest::keyClick(OpenBox(), Qt::Key_Escape);
    });
    EXPECT_EQ(MessageBoxA(owner.m_hWnd, "text", "caption", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(owner.m_cancels, 0);
    owner.DestroyWindow();
}

// Off the GUI thread nobody waits on the user: a notice returns IDOK at once and is
// shown by the GUI thread; a question is refused.
TEST(MessageBoxGuiTest, OffTheGuiThreadNoticesDoNotWaitAndQuestionsAreRefused)
{
    // Both start at -1, a value neither call is expected to return, so the 0 of a refused question
    // cannot be mistaken for a call that never ran.
    std::atomic<int> notice{-1}, question{-1};
    // join() blocks the GUI thread while the worker makes both calls. If either of them waited for
    // the GUI thread, the test would hang here.
    std::thread([&] {
        notice = MessageBoxA(nullptr, "Add device failed", nullptr, MB_OK);
        question = MessageBoxA(nullptr, "Quit?", "exit", MB_YESNO);
    }).join();
    EXPECT_EQ(notice.load(), IDOK);
    EXPECT_EQ(question.load(), 0);
    // The box runs its own loop when the GUI thread gets to it; answer it from there.
    QString text, title;
    bool answered = false;
    // Looks for the box and, if it is not up yet, queues itself again after 5 ms. It captures
    // itself and the locals by reference, so it must stay in scope until it has answered.
    std::function<void()> answer = [&] {
        if (QMessageBox* box = OpenBox()) {
            text = box->text();
            title = box->windowTitle();
            box->button(QMessageBox::Ok)->click();
            answered = true;
        } else {
            QTimer::singleShot(5, answer);
        }
    };
    QTimer::singleShot(0, answer);
    // answered is set while the box's loop is still running, so the wait also asks for the box to
    // be gone.
    ASSERT_TRUE(WaitFor([&] { return answered && OpenBox() == nullptr; }));
    EXPECT_EQ(text, "Add device failed");
    // The notice was given a null caption, which stands for the default one.
    EXPECT_EQ(title.toStdString(), GetMessageBoxDefaultCaption());
}

TEST(ChooserTest, HookAnswersAndRecords)
{
    std::vector<ui::ChooserCall> calls;
    std::string reply = "/home/user/PlayerRecord/";
    // The hook takes the place of the real dialogs: it records the request, hands back reply and
    // returns false for an empty one, which the chooser treats as a cancel.
    ui::SetChooserHook([&](const ui::ChooserCall& c, std::string* answer) {
        calls.push_back(c);
        *answer = reply;
        return !reply.empty();
    });
    std::string folder;
    ASSERT_TRUE(ui::ChooseFolder(nullptr, "选择录像目录", &folder));
    EXPECT_EQ(folder, "/home/user/PlayerRecord");
    // A trailing slash is cut from a folder, as above, but the root must stay "/" and not become
    // empty.
    reply = "/";
    ASSERT_TRUE(ui::ChooseFolder(nullptr, "t", &folder));
    EXPECT_EQ(folder, "/");
    reply.clear();
    folder = "unchanged";
    // After a cancel the caller's string keeps its old value.
    EXPECT_FALSE(ui::ChooseFolder(nullptr, "t", &folder));
    EXPECT_EQ(folder, "unchanged");
    reply = "/tmp/a.bin";
    std::string path;
    ASSERT_TRUE(ui::ChooseFile(nullptr, true, "Firmware", "Firmware (*.bin)|*.bin|All (*.*)|*.*||", "/tmp", &path));
    EXPECT_EQ(path, "/tmp/a.bin");
    // Cancelled choices are recorded too: three folder calls and one file call, so index 3 is the
    // file chooser.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].kind, ui::ChooserCall::Kind::Folder);
    EXPECT_EQ(calls[0].title, "选择录像目录");
    EXPECT_EQ(calls[3].kind, ui::ChooserCall::Kind::OpenFile);
    EXPECT_EQ(calls[3].filter, "Firmware (*.bin);;All (*)");
    // The hook refers to this test's locals, so it is taken out before they go away.
    ui::SetChooserHook({});
}

TEST(ChooserTest, FilterConversion)
{
    struct Row {
        const char* in;
        const char* out;
    };
    // Input is pairs of label and pattern separated by bars. A pattern already in the label is
    // replaced and not doubled, semicolons become spaces, "*.*" becomes "*", and the closing
    // double bar may be missing.
    const Row rows[] = {
        {"", ""},
        {"Videos|*.avi;*.3gp||", "Videos (*.avi *.3gp)"},
        {"Pictures|*.jpg|All files|*.*||", "Pictures (*.jpg);;All files (*)"},
        {"Bin|*.bin", "Bin (*.bin)"},
        {"录像文件 (*.avi)|*.avi|所有文件 (*.*)|*.*||", "录像文件 (*.avi);;所有文件 (*)"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ui::ToQtFilter(r.in), r.out) << r.in;
}

}  // namespace
