// Opening a document or URL with the user's preferred program: "open" starts
// xdg-open (the first on PATH) with the file as its one argument, by argument
// vector, never through a shell.
#pragma once

#include "platform/win/win_types.h"

struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;

inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_NOASSOC = 31;

// Returns a value above 32 when the opener started; 32 or less otherwise
// (SE_ERR_FNF when no opener is found, SE_ERR_NOASSOC for another verb or for
// parameters, which xdg-open does not take). The opener is reaped in the background.
HINSTANCE ShellExecuteA(HWND window, const char* verb, const char* file, const char* parameters,
                        const char* directory, int show);
inline HINSTANCE ShellExecute(HWND w, const char* v, const char* f, const char* p, const char* d, int s)
{
    return ShellExecuteA(w, v, f, p, d, s);
}
