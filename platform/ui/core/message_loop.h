// Posted and sent messages, and the pump that delivers them on the GUI thread.
//
// Posts are one FIFO for every window (so each thread's posts keep their order),
// bounded at kMaxPosted; a post to a dead handle, to a full queue or after the loop
// ended is refused. Sent messages from other threads wait in their own queue and
// are served before posts. The back end installs a wake hook that makes its event
// loop call ProcessPending(); tests call ProcessPending() or PumpUntil() themselves.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/core/ui_types.h"

namespace ui {

inline constexpr std::size_t kMaxPosted = 10000;

// Frees an owned payload passed as lParam when its message is dropped.
using PayloadDeleter = void (*)(LPARAM payload);

// The calling thread becomes the GUI thread (the first window's thread by default).
void SetGuiThread();
bool IsGuiThread();

// Called from any thread when work arrives and no wake is outstanding; the back end
// answers by calling ProcessPending() on the GUI thread. Null removes it.
using WakeHook = void (*)(void* cookie);
void SetWakeHook(WakeHook hook, void* cookie);

// GUI thread: serves waiting sends, then the posts queued when it began, then due
// timers. Safe to re-enter from a handler (a modal loop). Returns what it delivered.
int ProcessPending();
// GUI thread: processes work as it arrives until done() holds or timeoutMs passes
// (real time); returns done(). A loop without a toolkit, for tests and tools.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);
// Posted messages not yet delivered; with a message, only those of it.
std::size_t PendingPostCount();
std::size_t PendingPostCount(UINT message);

// Ends delivery: waiting and later senders get 0, later posts are refused. Begin
// undoes it (a new loop in the same process, as tests do).
void EndMessageLoop();
void BeginMessageLoop();

// The posted message's owned payload: freed by `free` when the message is dropped
// (dead window, full queue, loop ended, window destroyed while it waited); once
// delivered it belongs to the handler.
BOOL PostMessageOwned(HWND handle, UINT message, WPARAM wParam, LPARAM payload, PayloadDeleter free);
template <class T>
BOOL PostMessageOwned(HWND handle, UINT message, WPARAM wParam, std::unique_ptr<T> payload)
{
    return PostMessageOwned(handle, message, wParam, reinterpret_cast<LPARAM>(payload.release()),
                            [](LPARAM p) { delete reinterpret_cast<T*>(p); });
}

// A posted message with a payload lent to its handler for the call (wParam or
// lParam names it, as the message defines): freed by `free` once the handler
// returns (what a handler sends on is covered), or when the message is dropped.
// A handler that keeps anything copies it.
BOOL PostMessageLent(HWND handle, UINT message, WPARAM wParam, LPARAM lParam, LPARAM payload, PayloadDeleter free);
template <class T>
BOOL PostMessageLent(HWND handle, UINT message, WPARAM wParam, LPARAM lParam, std::unique_ptr<T> payload)
{
    return PostMessageLent(handle, message, wParam, lParam, reinterpret_cast<LPARAM>(payload.release()),
                           [](LPARAM p) { delete reinterpret_cast<T*>(p); });
}

}  // namespace ui

BOOL PostMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);
// On the GUI thread the handler runs at once (re-entrant); from another thread the
// caller waits for the GUI thread's answer, or 0 when the window dies or the loop ends.
LRESULT SendMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);
