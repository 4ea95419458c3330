// The dialog base on a real template: captions, tooltips, keys and layout rows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include "platform/ui/controls/control_factory.h"
#include "platform/ui/qt/ui.h"
#include "platform/ui/qt/wnd_map.h"
#include "tests/zelvaro/app/app_test_util.h"
#include "zelvaro/app/public_dlg.h"
#include "zelvaro/app/zelvaro_app.h"

using apptest::WriteFile;

namespace {

constexpr int kPage = 9101;
constexpr int kFrame = 9102;
constexpr int kEdit = 2001;

// Tests reach these items by position through Text, because id 1011 stands on three of them, so
// keep the order. The items cover a group box, a label and an edit with one id, an empty caption,
// the id -1 and an id without a text.
const DlgItemTemplate kPageItems[] = {
    {CtrlKind::Button, 1011, {4, 4, 120, 40}, BS_GROUPBOX, "group"},
    {CtrlKind::Static, 1011, {8, 14, 60, 8}, SS_LEFT, "label"},
    {CtrlKind::Edit, 1011, {8, 26, 60, 12}, ES_AUTOHSCROLL | WS_TABSTOP, "edited"},
    {CtrlKind::Button, 1012, {130, 4, 50, 14}, BS_PUSHBUTTON | WS_TABSTOP, ""},
    {CtrlKind::Static, -1, {130, 22, 50, 8}, SS_LEFT, "no id"},
    {CtrlKind::Button, 4242, {130, 34, 50, 14}, BS_PUSHBUTTON | WS_TABSTOP, "template"},
    {CtrlKind::Edit, kEdit, {130, 50, 50, 12}, ES_AUTOHSCROLL | WS_TABSTOP, ""},
};
const DialogTemplate kPageTemplate = {kPage, "TEST_PAGE", {0, 0, 200, 80}, WS_CHILD, "", kPageItems};
const DialogTemplate kFrameTemplate = {kFrame, "TEST_FRAME", {0, 0, 400, 200},
                                       WS_POPUP | WS_CAPTION | WS_SYSMENU, "frame", {}};

class CTestPage : public CPublicDlg {
public:
    CTestPage() : CPublicDlg(kPage, nullptr) {}
    LRESULT OnEscapeKey(WPARAM w, LPARAM l)
    {
        ++m_escapes;
        m_wParam = w;
        m_lParam = l;
        return 0;
    }
    // Neither override calls the base, so a stray Esc or Enter is counted while the page stays
    // open.
    void OnCancel() override { ++m_cancels; }
    void OnOK() override { ++m_oks; }
    int m_escapes = 0, m_cancels = 0, m_oks = 0;
    WPARAM m_wParam = 0;
    // Starts at -1 so that the 0 carried by the message shows as a change.
    LPARAM m_lParam = -1;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CTestPage, CPublicDlg)
    ON_MESSAGE(WM_ESCAPE_KEY, OnEscapeKey)
END_MESSAGE_MAP()

class CTestPanel : public CPublicPanelDlg {
public:
    // Uses the same template as CTestPage, so a difference in key handling comes from the base
    // class.
    CTestPanel() : CPublicPanelDlg(kPage, nullptr) {}
    LRESULT OnEscapeKey(WPARAM, LPARAM)
    {
        ++m_escapes;
        return 0;
    }
    void OnCancel() override { ++m_cancels; }
    void OnOK() override { ++m_oks; }
    int m_escapes = 0, m_cancels = 0, m_oks = 0;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CTestPanel, CPublicPanelDlg)
    ON_MESSAGE(WM_ESCAPE_KEY, OnEscapeKey)
END_MESSAGE_MAP()

class DialogBase : public apptest::ProgramHome {
protected:
    void SetUp() override
    {
        // The program folder has to exist before LoadConfig looks for its settings there.
        ProgramHome::SetUp();
        ui::InstallResources();
        // A function-local static registers the templates once per process, although SetUp runs
        // for every test.
        static const bool registered = RegisterDialogTemplate(kPageTemplate) && RegisterDialogTemplate(kFrameTemplate);
        (void)registered;
        app_.LoadConfig();
        // Set by hand, since language files are read and written only when this folder is known.
        app_.m_strExeDir = app_.GetExeDir();
        frame_ = std::make_unique<CDialog>(kFrame);
        ASSERT_TRUE(frame_->Create(kFrame, nullptr));
        frame_->ShowWindow(SW_SHOW);
    }
    void TearDown() override
    {
        // The frame goes first, while the program folder still exists.
        frame_->DestroyWindow();
        frame_.reset();
        ProgramHome::TearDown();
    }
    std::string Text(CWnd& dlg, int nth) const
    {
        std::vector<CWnd*> kids = dlg.GetChildren();
        // An index past the last child gives "?", which fails the comparison instead of reading
        // outside the vector.
        return nth < static_cast<int>(kids.size()) ? kids[nth]->GetWindowTextString() : "?";
    }
    CZelvaroApp app_;
    std::unique_ptr<CDialog> frame_;
};

TEST_F(DialogBase, CaptionsOfButtonsAndStaticsOnly)
{
    CTestPage page;
    // The page gets no application object from the test: the pointer is null after construction
    // and filled in by Create.
    EXPECT_EQ(page.m_pApp, nullptr);
    ASSERT_TRUE(page.Create(kPage, frame_.get()));
    EXPECT_EQ(page.m_pApp, &app_);
    const std::string text1011 = app_.GetText(1011);
    // An empty text would let the caption checks below pass without proving anything.
    ASSERT_FALSE(text1011.empty());
    EXPECT_EQ(Text(page, 0), text1011);  // group box
    EXPECT_EQ(Text(page, 1), text1011);  // label
    EXPECT_EQ(Text(page, 2), "edited");  // an edit keeps its text
    EXPECT_EQ(Text(page, 3), "");        // empty template text stays empty
    EXPECT_EQ(Text(page, 4), "no id");
    EXPECT_EQ(Text(page, 5), "template"); // no text anywhere for 4242
    page.DestroyWindow();
}

TEST_F(DialogBase, TooltipTextIsCutTo79Characters)
{
    WriteFile(dir_ + "chs.ini", "[LANG_TRANSLATE]\n4242=" + std::string(100, 't') + "\n");
    // With automatic mode off the file's text is used. The built-in table has no text for 4242, so
    // the 100 characters can come from chs.ini alone.
    app_.m_bLangAuto = 0;
    CTestPage page;
    ASSERT_TRUE(page.Create(kPage, frame_.get()));
    CWnd* button = page.GetDlgItem(4242);
    ASSERT_NE(button, nullptr);
    // szText holds 80 characters, so 100 are cut to 79 and a terminator. With TTF_IDISHWND the id
    // field carries a window handle, from which the control's id has to be found. An unknown id,
    // 4343, is handled with an empty text, while id 0 is not handled at all.
    struct Case {
        UINT_PTR id;
        UINT flags;
        BOOL handled;
        std::string text;
    } cases[] = {
        {4242, 0, TRUE, std::string(79, 't')},
        {reinterpret_cast<UINT_PTR>(button->GetSafeHwnd()), TTF_IDISHWND, TRUE, std::string(79, 't')},
        {1011, 0, TRUE, app_.GetText(1011)},
        {4343, 0, TRUE, ""},
        {0, 0, FALSE, ""},
    };
    for (const Case& c : cases) {
        NMTTDISPINFOA info{};
        info.hdr.hwndFrom = nullptr;
        info.hdr.idFrom = c.id;
        info.hdr.code = TTN_NEEDTEXTA;
        info.uFlags = c.flags;
        LRESULT result = 0;
        EXPECT_EQ(page.OnToolTipNotify(static_cast<UINT>(c.id), &info.hdr, &result), c.handled) << c.id;
        EXPECT_EQ(std::string(info.szText), c.text) << c.id;
    }
    // Through the message map, as the layer's tooltip asks.
    NMTTDISPINFOA info{};
    info.hdr.hwndFrom = button->GetSafeHwnd();
    info.hdr.idFrom = 4242;
    info.hdr.code = TTN_NEEDTEXTA;
    // The button passes the request to its parent, so this also checks the page's message map
    // entry, which the direct calls above go round.
    button->SendNotifyToParent(info.hdr);
    EXPECT_EQ(std::string(info.szText), std::string(79, 't'));
    page.DestroyWindow();
}

TEST_F(DialogBase, EscInAPagePostsEscapeKeyAndInAPanelDoesNothing)
{
    CTestPage page;
    ASSERT_TRUE(page.Create(kPage, frame_.get()));
    page.ShowWindow(SW_SHOW);
    CTestPanel panel;
    ASSERT_TRUE(panel.Create(kPage, frame_.get()));
    panel.ShowWindow(SW_SHOW);

    // The keys go to a child edit, as in real use, and have to reach the dialog from there.
    QWidget* pageEdit = page.GetDlgItem(kEdit)->GetWidget();
    QTest::keyClick(pageEdit, Qt::Key_Escape);
    QTest::keyClick(pageEdit, Qt::Key_Return);
    // The message is posted, not sent, so it arrives once the event loop runs. Return must leave
    // no trace, which the sum of cancels and oks checks.
    EXPECT_TRUE(apptest::WaitFor([&] { return page.m_escapes == 1; }));
    // The first parameter is the address of the page object itself, which tells a receiver who
    // asked.
    EXPECT_EQ(page.m_wParam, reinterpret_cast<WPARAM>(&page));
    EXPECT_EQ(page.m_lParam, 0);
    EXPECT_EQ(page.m_cancels + page.m_oks, 0);
    EXPECT_TRUE(page.IsWindowVisible());

    QWidget* panelEdit = panel.GetDlgItem(kEdit)->GetWidget();
    QTest::keyClick(panelEdit, Qt::Key_Escape);
    QTest::keyClick(panelEdit, Qt::Key_Return);
    // Nothing is expected here, so there is no condition to wait for; one pass delivers anything
    // already posted.
    QApplication::processEvents();
    EXPECT_EQ(panel.m_escapes + panel.m_cancels + panel.m_oks, 0);
    EXPECT_TRUE(panel.IsWindowVisible());
    // The panel's Esc must not reach the page beside it either.
    EXPECT_EQ(page.m_escapes, 1);
    page.DestroyWindow();
    panel.DestroyWindow();
}

TEST_F(DialogBase, LayoutRowsSkipNullAndDeadWindows)
{
    CTestPage page, gone;
    ASSERT_TRUE(page.Create(kPage, frame_.get()));
    ASSERT_TRUE(gone.Create(kPage, frame_.get()));
    // The C++ object stays alive while its window is gone, a different case from the null pointer
    // in the first row.
    gone.DestroyWindow();
    LayoutRow rows[] = {
        {nullptr, 1, 2, 3, 4, 1, LAYOUT_MOVE | LAYOUT_SHOW},
        {&gone, 1, 2, 3, 4, 1, LAYOUT_MOVE | LAYOUT_SHOW},
        {&page, 10, 20, 120, 60, 1, LAYOUT_MOVE | LAYOUT_SHOW},
    };
    // The result is 1 although two of the three rows are skipped.
    EXPECT_EQ(LayoutCtrls(frame_.get(), 3, rows), 1);
    RECT r{};
    page.GetWindowRect(&r);
    // GetWindowRect gives screen coordinates, while a row is placed relative to the parent. The
    // row's 120 and 60 are width and height, not right and bottom.
    frame_->ScreenToClient(&r);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right - r.left, 120);
    EXPECT_EQ(r.bottom - r.top, 60);
    EXPECT_TRUE(page.IsWindowVisible());

    // Visibility only: any value but 1 hides, and the place stays.
    LayoutRow hide = {&page, 0, 0, 5, 5, 2, LAYOUT_SHOW};
    // Without LAYOUT_MOVE the row's 0, 0, 5, 5 go unused, so the left edge is still 10 below.
    LayoutCtrls(frame_.get(), 1, &hide);
    EXPECT_FALSE(page.IsWindowVisible());
    page.GetWindowRect(&r);
    frame_->ScreenToClient(&r);
    EXPECT_EQ(r.left, 10);
    // A count of 0 also gives 1.
    EXPECT_EQ(LayoutCtrls(frame_.get(), 0, rows), 1);
    page.DestroyWindow();
}

} // namespace
