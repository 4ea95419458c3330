/*
 * Answers message boxes through the first of three ways that is available: the hook, the
 * presenter, or a line on standard error with the default button as the answer. The setters and
 * MessageBoxA share one State behind a mutex.
 */
#include "platform/win/message_box.h"

#include <cstdio>
#include <mutex>

#include "platform/win/module_path.h"

namespace {

struct State {
    std::mutex lock;
    std::string caption;  // empty: the program's file name
    MessageBoxPresenter presenter = nullptr;
    std::function<int(const MessageBoxCall&)> hook;
};

State& TheState()
{
    // Never deleted, so boxes shown while static objects are being destroyed still find it.
    static State* s = new State;
    return *s;
}

std::string ProgramName()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof(path));
    std::string p(path);
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

int MessageBoxDefaultAnswer(UINT type)
{
    // Rows follow the button set, columns the default button; a set with fewer than three buttons
    // repeats its last one. MB_YESNO | MB_DEFBUTTON2 (0x104) gives row 4, column 1: IDNO.
    static const int kButtons[][3] = {
        {IDOK, IDOK, IDOK},           {IDOK, IDCANCEL, IDCANCEL},
        {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL},
        {IDYES, IDNO, IDNO},          {IDRETRY, IDCANCEL, IDCANCEL},
    };
    UINT kind = type & MB_TYPEMASK;
    if (kind > MB_RETRYCANCEL)
        kind = MB_OK;
    UINT def = (type & MB_DEFMASK) >> 8;
    if (def > 2)
        def = 0;
    return kButtons[kind][def];
}

void SetMessageBoxDefaultCaption(const char* caption)
{
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.caption = caption ? caption : "";
}

std::string GetMessageBoxDefaultCaption()
{
    State& s = TheState();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.caption.empty())
            return s.caption;
    }
    return ProgramName();
}

void SetMessageBoxPresenter(MessageBoxPresenter presenter)
{
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.presenter = presenter;
}

void SetMessageBoxHook(std::function<int(const MessageBoxCall&)> hook)
{
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.hook = std::move(hook);
}

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type)
{
    // Resolved before the lock below is taken, because GetMessageBoxDefaultCaption locks the same
    // non-recursive mutex.
    const std::string title = caption ? std::string(caption) : GetMessageBoxDefaultCaption();
    const std::string body = text ? text : "";
    std::function<int(const MessageBoxCall&)> hook;
    MessageBoxPresenter presenter;
    {
        // The callbacks are copied under the lock and called after it is released, so they may
        // open another box or change the hook themselves.
        State& s = TheState();
        std::lock_guard<std::mutex> guard(s.lock);
        hook = s.hook;
        presenter = s.presenter;
    }
    if (hook)
        return hook(MessageBoxCall{owner, body, title, type});
    if (presenter)
        return presenter(owner, body.c_str(), title.c_str(), type);
    std::fprintf(stderr, "%s: %s\n", title.c_str(), body.c_str());
    return MessageBoxDefaultAnswer(type);
}
