// Message boxes. The window layer installs the presenter that shows them; without
// one (a tool, a test without windows) the text goes to standard error and the box
// answers its default button. A test hook, when set, answers instead and sees every
// call.
#pragma once

#include <functional>
#include <string>

#include "platform/win/win_types.h"

using UINT = unsigned int;

inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_RETRYCANCEL = 0x00000005;
inline constexpr UINT MB_TYPEMASK = 0x0000000F;
inline constexpr UINT MB_ICONHAND = 0x00000010;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONSTOP = MB_ICONHAND;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONASTERISK = 0x00000040;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr UINT MB_ICONMASK = 0x000000F0;
inline constexpr UINT MB_DEFBUTTON1 = 0x00000000;
inline constexpr UINT MB_DEFBUTTON2 = 0x00000100;
inline constexpr UINT MB_DEFBUTTON3 = 0x00000200;
inline constexpr UINT MB_DEFMASK = 0x00000F00;

// Button results, also the standard command ids of dialogs.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// The button a box answers when nobody can press one: its default button.
int MessageBoxDefaultAnswer(UINT type);
// True for boxes that ask something (more than an OK button).
inline bool MessageBoxIsQuestion(UINT type) { return (type & MB_TYPEMASK) != MB_OK; }

// Shows the box; 0 when it could not be shown. A null caption is the program's name.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);
inline int MessageBox(HWND owner, const char* text, const char* caption, UINT type)
{
    return MessageBoxA(owner, text, caption, type);
}

// The caption of boxes without one (the program's name by default).
void SetMessageBoxDefaultCaption(const char* caption);
std::string GetMessageBoxDefaultCaption();

// The window layer's presenter: gets the caption already resolved.
using MessageBoxPresenter = int (*)(HWND owner, const char* text, const char* caption, UINT type);
void SetMessageBoxPresenter(MessageBoxPresenter presenter);

struct MessageBoxCall {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
};
// Tests: answers every box (the hook's result) and records it. Empty removes it.
void SetMessageBoxHook(std::function<int(const MessageBoxCall&)> hook);
