// The bars' parent in their tests: an offscreen window that keeps every
// application message (WM_USER and above) posted or sent to it, and answers sent
// ones through a test's function.
#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/ui/qt/ui.h"

namespace bartest {

struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Received&) const = default;
};

class CRecordingOwner : public CWnd {
public:
    CRecordingOwner() { Create(nullptr, "owner", WS_POPUP | WS_VISIBLE, CRect(0, 0, 1200, 900), nullptr, 0); }
    ~CRecordingOwner() override { DestroyWindow(); }
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message >= 0x0400 && message < 0xC000) {
            m_received.push_back({message, wParam, lParam});
            return m_answer ? m_answer(message, wParam, lParam) : 0;
        }
        return CWnd::DefWindowProc(message, wParam, lParam);
    }
    size_t Count(UINT message) const
    {
        return static_cast<size_t>(std::count_if(m_received.begin(), m_received.end(),
                                                 [&](const Received& r) { return r.message == message; }));
    }
    std::vector<Received> m_received;
    std::function<LRESULT(UINT, WPARAM, LPARAM)> m_answer;
};

} // namespace bartest
