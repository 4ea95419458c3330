/*
 * Checks what MessageBoxA returns when nothing presents the box, and what a hook receives and
 * decides when one is set. The hook and the default caption are process-wide settings, so the test
 * that changes them puts them back.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/win/message_box.h"

namespace {

// The answer is the button at the default position: MB_YESNOCANCEL with MB_DEFBUTTON3 gives the
// third, IDCANCEL. The icon flags play no part.
TEST(MessageBoxTest, WithoutAPresenterTheDefaultButtonAnswers)
{
    struct Row {
        UINT type;
        int answer;
    };
    const Row rows[] = {
        {MB_OK | MB_ICONINFORMATION, IDOK},
        {MB_OKCANCEL, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_RETRYCANCEL, IDRETRY},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
    };
    for (const Row& r : rows)
        EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", r.type), r.answer) << r.type;
}

TEST(MessageBoxTest, HookAnswersAndSeesTheDefaultCaption)
{
    std::vector<MessageBoxCall> calls;
    SetMessageBoxHook([&](const MessageBoxCall& c) {
        calls.push_back(c);
        return IDNO;
    });
    SetMessageBoxDefaultCaption(nullptr);
    // IDNO comes back even for a box with just an OK button: the hook's answer is not checked
    // against the type.
    EXPECT_EQ(MessageBoxA(nullptr, "登录失败", nullptr, MB_OK), IDNO);
    SetMessageBoxDefaultCaption("Lumra Player");
    EXPECT_EQ(MessageBoxA(nullptr, "Quit?", nullptr, MB_YESNO), IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, nullptr, "error", MB_OK), IDNO);
    // An empty hook and a null caption restore the defaults for later tests.
    SetMessageBoxHook({});
    SetMessageBoxDefaultCaption(nullptr);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].caption, "win_test");  // the program's name
    EXPECT_EQ(calls[0].text, "登录失败");
    EXPECT_EQ(calls[1].caption, "Lumra Player");
    EXPECT_EQ(calls[1].type, MB_YESNO);
    EXPECT_EQ(calls[2].text, "");
}

}  // namespace
