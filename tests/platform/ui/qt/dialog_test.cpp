/*
 * Exercises modal and modeless dialogs on the GUI thread, and the messages that reach windows
 * while a modal loop runs. DoModal blocks its caller, so whatever has to happen during the loop is
 * started from OnInitDialog or queued with a zero timer before the call. One case has a worker
 * thread send a message and wait for its result, the others nest one modal loop in another, end a
 * dialog before its loop starts, and close a modeless one. Results come back through EndDialog
 * codes and public fields that the tests read afterwards.
 */
#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
#include <thread>

#include "tests/platform/ui/qt/gui_test_util.h"

namespace {

constexpr UINT WM_ASK = WM_APP + 1;
constexpr UINT WM_FINISH = WM_APP + 2;
constexpr UINT WM_NESTED = WM_APP + 3;

class CAnswerWnd : public CWnd {
public:
    // The result depends on wParam, so the worker's 2 has to arrive and 42 has to travel back.
    LRESULT OnAsk(WPARAM w, LPARAM) { return 40 + static_cast<LRESULT>(w); }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CAnswerWnd, CWnd)
    ON_MESSAGE(WM_ASK, OnAsk)
END_MESSAGE_MAP()

class CWorkerDlg : public CDialog {
public:
    explicit CWorkerDlg(HWND answerer) : m_answerer(answerer) {}
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        // The handle is copied while still on the GUI thread, so the worker does not read m_hWnd
        // from the dialog.
        HWND self = m_hWnd;
        m_worker = std::thread([this, self] {
            // This blocks the worker until the GUI thread, by then inside the modal loop, has run
            // OnAsk. The answer is stored before WM_FINISH is posted, so it is set by the time the
            // dialog ends.
            m_answer = ::SendMessage(m_answerer, WM_ASK, 2, 0);
            ::PostMessage(self, WM_FINISH, 0, 0);
        });
        return TRUE;
    }
    LRESULT OnFinish(WPARAM, LPARAM)
    {
        // The post is the worker's last step, so the join is short. It is required, because
        // destroying a std::thread that is still joinable terminates the program.
        m_worker.join();
        EndDialog(IDOK);
        return 0;
    }
    HWND m_answerer;
    std::thread m_worker;
    std::atomic<LRESULT> m_answer{-1};
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CWorkerDlg, CDialog)
    ON_MESSAGE(WM_FINISH, OnFinish)
END_MESSAGE_MAP()

class CNestDlg : public CDialog {
public:
    LRESULT OnNested(WPARAM, LPARAM)
    {
        // A modal dialog from a handler: its own loop inside this one.
        CDialog inner;
        // Queued before DoModal, so that it fires in the inner loop and ends that dialog.
        QTimer::singleShot(0, [&inner] { inner.EndDialog(77); });
        m_nested = inner.DoModal();
        return 0;
    }
    INT_PTR m_nested = 0;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CNestDlg, CDialog)
    ON_MESSAGE(WM_NESTED, OnNested)
END_MESSAGE_MAP()

TEST(DialogTest, WorkersSendDuringAModalLoopGetsTheHandlersResult)
{
    CAnswerWnd main;
    ASSERT_TRUE(main.Create(nullptr, "main", WS_POPUP, RECT{0, 0, 100, 100}, nullptr, 0));
    CWorkerDlg dlg(main.m_hWnd);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_answer.load(), 42);
    EXPECT_EQ(dlg.m_hWnd, nullptr);  // the window ended with the loop
}

TEST(DialogTest, NestedModalAndEndDialogFromInitDialog)
{
    class CQuickDlg : public CDialog {
    public:
        BOOL OnInitDialog() override
        {
            EndDialog(5);  // ends before the loop would start
            return TRUE;
        }
    };
    CQuickDlg quick;
    EXPECT_EQ(quick.DoModal(), 5);

    CNestDlg outer;
    // The outer window does not exist until DoModal has created it, so its handle is read inside
    // the timer. SendMessage returns after the inner dialog has ended, and then the outer one is
    // closed.
    QTimer::singleShot(0, [&outer] {
        ::SendMessage(outer.m_hWnd, WM_NESTED, 0, 0);
        outer.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(outer.DoModal(), IDCANCEL);
    EXPECT_EQ(outer.m_nested, 77);
}

TEST(DialogTest, ModelessCreateAndCloseGoesToOnCancel)
{
    class CCountDlg : public CDialog {
    public:
        void OnCancel() override
        {
            ++m_cancels;
            DestroyWindow();
        }
        int m_cancels = 0;
    };
    CCountDlg dlg;
    ASSERT_TRUE(dlg.Create(0, nullptr));
    dlg.ShowWindow(SW_SHOW);
    // Kept because the dialog destroys its window during the close, and the old handle is tested
    // afterwards.
    HWND h = dlg.m_hWnd;
    // The title bar's close: WM_SYSCOMMAND SC_CLOSE, WM_CLOSE, IDCANCEL.
    dlg.GetWidget()->close();
    EXPECT_EQ(dlg.m_cancels, 1);
    EXPECT_FALSE(IsWindow(h));
}

}  // namespace
