// The one way library threads reach the main window. A library callback gets the
// window's handle as its context; Enter resolves it to the window while the window
// keeps its gate open, and the pass it returns keeps the window from ending its
// exit until the callback has left. The local library's LAN callbacks and the
// account mode's Tirvane and Ruviru callbacks all enter here.
//
//   void OnSomething(void* data, void* extra, void* context) {
//       CCallbackGate::Pass pass = CCallbackGate::Enter(context);
//       if (!pass) return;            // not a live main window, or it is exiting
//       pass->HandleSomething(data);  // posts only: no window operation, no widget
//   }
//
// Threads: any. Open and Close run on the GUI thread. A callback inside the gate
// must not send to the GUI thread (Close waits for it there): it posts.
#pragma once

#include "platform/ui/core/ui_types.h"

class CZelvaroDlg;

class CCallbackGate {
public:
    // A callback's stay in the gate. Empty when the context named no open window.
    class Pass {
    public:
        Pass() = default;
        Pass(Pass&& other) noexcept;
        Pass& operator=(Pass&&) = delete;
        Pass(const Pass&) = delete;
        ~Pass();
        explicit operator bool() const { return m_dlg != nullptr; }
        CZelvaroDlg* operator->() const { return m_dlg; }
        CZelvaroDlg* Get() const { return m_dlg; }

    private:
        friend class CCallbackGate;
        Pass(HWND wnd, CZelvaroDlg* dlg) : m_wnd(wnd), m_dlg(dlg) {}
        HWND m_wnd = nullptr;
        CZelvaroDlg* m_dlg = nullptr;
    };

    // What a library gets as the window's context.
    static void* ContextOf(HWND wnd) { return wnd; }
    // Callbacks with this context reach dlg from now on.
    static void Open(HWND wnd, CZelvaroDlg* dlg);
    static Pass Enter(void* context);
    // No callback enters any more; returns when none is inside. Idempotent.
    static void Close(HWND wnd);
    // Whether the window's gate is open (tests).
    static bool IsOpen(HWND wnd);
};
