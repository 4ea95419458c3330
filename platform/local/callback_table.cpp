#include "platform/local/callback_table.h"

namespace local {

namespace {
// Set while this thread runs a callback, so a clear from inside one does not
// wait for itself.
thread_local int t_inCallback = 0;
}

bool CallbackTable::Set(int kind, LocalCallBack fn, void* context)
{
    if (kind < 0 || kind >= kKinds)
        return false;
    std::unique_lock<std::mutex> hold(m_mutex);
    if (kind == 6 && !fn) {
        for (Handler& h : m_handlers)
            h = {};
        ++m_generation;
        m_idle.wait(hold, [&] { return m_running <= t_inCallback; });
        return true;
    }
    m_handlers[kind] = {fn, context};
    return true;
}

Handler CallbackTable::Get(int kind)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    Handler h = kind >= 0 && kind < kKinds ? m_handlers[kind] : Handler{};
    h.generation = m_generation;
    return h;
}

void CallbackTable::Invoke(const Handler& h, void* data, void* extra)
{
    if (!h.fn)
        return;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Captured before every handler was cleared: the caller has gone.
        if (h.generation != m_generation)
            return;
        ++m_running;
    }
    ++t_inCallback;
    h.fn(data, extra, h.context);
    --t_inCallback;
    std::lock_guard<std::mutex> hold(m_mutex);
    --m_running;
    m_idle.notify_all();
}

} // namespace local
