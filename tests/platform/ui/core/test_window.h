// A window of the core alone: it records what reaches it.
#pragma once

#include <functional>
#include <vector>

#include "platform/ui/core/ui_core.h"

struct ReceivedMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

class CTestWindow : public CCmdTarget {
public:
    CTestWindow() : m_hWnd(ui::RegisterWindow(this)) {}
    ~CTestWindow() override { Destroy(); }
    // Clears the handle once unregistered, so the destructor does nothing after an explicit call.
    void Destroy()
    {
        if (m_hWnd) {
            ui::UnregisterWindow(m_hWnd);
            m_hWnd = nullptr;
        }
    }
    // Records first and then runs m_handler, so the message already counts in m_received while its
    // handler runs. Without a handler the result is 0.
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        m_received.push_back({message, wParam, lParam});
        return m_handler ? m_handler(message, wParam, lParam) : 0;
    }
    HWND m_hWnd;
    std::vector<ReceivedMessage> m_received;
    std::function<LRESULT(UINT, WPARAM, LPARAM)> m_handler;
};
