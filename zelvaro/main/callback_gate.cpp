/*
 * Counts the library callbacks inside a window's gate, in one table under one mutex. Enter looks
 * the handle up and adds one, the pass's destructor takes one off, and Close shuts the gate, then
 * sleeps until the count is zero. A handle without an entry counts as closed.
 */
#include "zelvaro/main/callback_gate.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace {

struct Gate {
    CZelvaroDlg* dlg = nullptr;
    bool open = false;
    int inside = 0;
};

std::mutex g_lock;
std::condition_variable g_left;
std::map<HWND, Gate> g_gates;

} // namespace

CCallbackGate::Pass::Pass(Pass&& other) noexcept : m_wnd(other.m_wnd), m_dlg(other.m_dlg)
{
    // Emptied so that the moved-from pass leaves the count alone; otherwise one stay would be
    // taken off twice.
    other.m_wnd = nullptr;
    other.m_dlg = nullptr;
}

CCallbackGate::Pass::~Pass()
{
    if (!m_dlg)
        return;
    std::lock_guard hold(g_lock);
    auto it = g_gates.find(m_wnd);
    if (it != g_gates.end() && --it->second.inside == 0)
        g_left.notify_all();
}

void CCallbackGate::Open(HWND wnd, CZelvaroDlg* dlg)
{
    if (!wnd || !dlg)
        return;
    std::lock_guard hold(g_lock);
    Gate& g = g_gates[wnd];
    g.dlg = dlg;
    g.open = true;
}

CCallbackGate::Pass CCallbackGate::Enter(void* context)
{
    HWND wnd = static_cast<HWND>(context);
    std::lock_guard hold(g_lock);
    auto it = g_gates.find(wnd);
    if (!wnd || it == g_gates.end() || !it->second.open)
        return Pass();
    ++it->second.inside;
    return Pass(wnd, it->second.dlg);
}

void CCallbackGate::Close(HWND wnd)
{
    std::unique_lock hold(g_lock);
    auto it = g_gates.find(wnd);
    if (it == g_gates.end())
        return;
    it->second.open = false;
    // The wait releases g_lock, so passes can leave meanwhile; erasing sooner would lose their
    // count.
    g_left.wait(hold, [&] { return it->second.inside == 0; });
    g_gates.erase(it);
}

bool CCallbackGate::IsOpen(HWND wnd)
{
    std::lock_guard hold(g_lock);
    auto it = g_gates.find(wnd);
    return it != g_gates.end() && it->second.open;
}
