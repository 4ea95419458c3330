// The stop of a media layer worker thread (talk source, file player), whose
// shared state has a lock, a wake-up and a stop flag.
#pragma once

#include <memory>
#include <mutex>
#include <thread>

// Sets the stop flag, wakes the thread and joins it. From inside the worker's
// own callback the thread is let go instead: it ends after the callback, and
// its own reference keeps the state alive until then.
template <class State> void StopMediaWorker(std::shared_ptr<State>& state, std::thread& thread)
{
    if (!state)
        return;
    {
        std::lock_guard<std::mutex> hold(state->lock);
        state->stop = true;
    }
    state->wake.notify_all();
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
    state.reset();
}
