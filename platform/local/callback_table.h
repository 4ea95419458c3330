// One handler and context per callback kind. Requests capture their kind's
// handler when they are made; Invoke counts running callbacks so that clearing
// every handler can wait until none runs.
//
// Threads: any; m_mutex guards the table and the running count.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/local/qmx_local.h"

namespace local {

struct Handler {
    LocalCallBack fn = nullptr;
    void* context = nullptr;
    unsigned generation = 0;
};

class CallbackTable {
public:
    static constexpr int kKinds = 32;

    bool Set(int kind, LocalCallBack fn, void* context);
    Handler Get(int kind);
    // Runs the handler unless the table was cleared after it was captured.
    void Invoke(const Handler& h, void* data, void* extra);

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    Handler m_handlers[kKinds];
    int m_running = 0;
    unsigned m_generation = 0; // bumped by a clear; captured handlers of older ones are dropped
};

} // namespace local
