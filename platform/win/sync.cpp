/*
 * Keeps events and threads as objects in one process-wide table and lets callers wait on up to 64
 * of them at once. A handle is a table key, looked up under the global mutex; shared ownership
 * keeps an object alive for a wait or a running thread after its handle is closed. SetEvent and
 * the end of a thread procedure both go through Signal, which marks the object and wakes the
 * waiters registered on it. A woken wait tests the states again itself and consumes the auto-reset
 * events that satisfied it.
 */
#include "platform/win/sync.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// Lives on the stack of one WaitForMultipleObjects call; the objects hold plain pointers to it.
struct Waiter {
    std::condition_variable cv;
};

struct KernelObject {
    bool isThread = false;
    bool manualReset = true;
    bool signalled = false;
    std::vector<Waiter*> waiters;   // guarded by Globals::mutex
    std::thread thread;             // threads only
    DWORD exitCode = STILL_ACTIVE;  // threads only
};

// One lock guards the table and the state of every object; waits register a
// waiter of their own on each object, so a signal wakes only those concerned.
// Never destroyed: threads may still finish while the process exits.
struct Globals {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> table;
    // Ids run 0x100, 0x104, 0x108 and so on, so a valid handle is not null.
    std::uintptr_t next = 0x100;
};

Globals& G()
{
    static Globals* g = new Globals;
    return *g;
}

// The caller must hold the mutex, as for Find, Signal and Consume.
HANDLE Insert(std::shared_ptr<KernelObject> object)
{
    Globals& g = G();
    std::uintptr_t id = g.next;
    g.next += 4;
    g.table.emplace(id, std::move(object));
    return reinterpret_cast<HANDLE>(id);
}

std::shared_ptr<KernelObject> Find(HANDLE handle)
{
    auto it = G().table.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == G().table.end() ? nullptr : it->second;
}

// Wakes all registered waiters even for an auto-reset event: the first to get the mutex consumes
// it, the others find it clear and sleep again.
void Signal(KernelObject& object)
{
    object.signalled = true;
    for (Waiter* w : object.waiters)
        w->cv.notify_all();
}

void Consume(KernelObject& object)
{
    if (!object.manualReset)
        object.signalled = false;
}

struct ThreadStart {
    ThreadProcedure procedure;
    void* argument;
    std::shared_ptr<KernelObject> object;
};

void Trampoline(ThreadStart* start)
{
    std::unique_ptr<ThreadStart> owned(start);
    unsigned code = owned->procedure(owned->argument);
    // Exit code and signalled state change under one lock, so GetExitCodeThread cannot see the end
    // without the code.
    std::lock_guard<std::mutex> hold(G().mutex);
    owned->object->exitCode = code;
    Signal(*owned->object);
}

} // namespace

HANDLE CreateEvent(void*, BOOL manualReset, BOOL initialState, const char*)
{
    auto object = std::make_shared<KernelObject>();
    object->manualReset = manualReset != FALSE;
    object->signalled = initialState != FALSE;
    std::lock_guard<std::mutex> hold(G().mutex);
    return Insert(std::move(object));
}

BOOL SetEvent(HANDLE event)
{
    std::lock_guard<std::mutex> hold(G().mutex);
    auto object = Find(event);
    // A thread's signalled state means its procedure has returned, and CloseHandle joins on the
    // strength of it, so it cannot be set from outside.
    if (!object || object->isThread)
        return FALSE;
    Signal(*object);
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    std::lock_guard<std::mutex> hold(G().mutex);
    auto object = Find(event);
    if (!object || object->isThread)
        return FALSE;
    object->signalled = false;
    return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles)
        return WAIT_FAILED;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);

    std::unique_lock<std::mutex> lock(G().mutex);
    std::vector<std::shared_ptr<KernelObject>> objects;
    objects.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        auto object = Find(handles[i]);
        if (!object)
            return WAIT_FAILED;
        objects.push_back(std::move(object));
    }

    Waiter waiter;
    bool registered = false;
    // Must run with the mutex held before a return that follows registration, or Signal would
    // later use a dead stack address. A handle passed twice registers twice and is erased twice.
    auto unregister = [&] {
        if (!registered)
            return;
        for (auto& object : objects) {
            auto& list = object->waiters;
            auto it = std::find(list.begin(), list.end(), &waiter);
            if (it != list.end())
                list.erase(it);
        }
    };

    for (;;) {
        if (waitAll) {
            // Nothing is consumed until all are signalled together, so a partly satisfied wait
            // leaves auto-reset events to other waiters.
            bool all = std::all_of(objects.begin(), objects.end(), [](auto& o) { return o->signalled; });
            if (all) {
                for (auto& object : objects)
                    Consume(*object);
                unregister();
                return WAIT_OBJECT_0;
            }
        } else {
            for (DWORD i = 0; i < count; ++i) {
                if (objects[i]->signalled) {
                    // Only the returned object is consumed: with indexes 1 and 3 signalled, 1 is
                    // returned and 3 stays signalled.
                    Consume(*objects[i]);
                    unregister();
                    return WAIT_OBJECT_0 + i;
                }
            }
        }
        // Tested after the states, so a timeout of 0 is a plain poll and an object signalled right
        // at the deadline still counts.
        if (ms == 0 || (ms != INFINITE && Clock::now() >= deadline)) {
            unregister();
            return WAIT_TIMEOUT;
        }
        // The states were tested under this same lock, which the wait releases atomically, so no
        // signal can slip in between.
        if (!registered) {
            for (auto& object : objects)
                object->waiters.push_back(&waiter);
            registered = true;
        }
        if (ms == INFINITE)
            waiter.cv.wait(lock);
        else
            waiter.cv.wait_until(lock, deadline);
    }
}

DWORD WaitForSingleObject(HANDLE handle, DWORD ms)
{
    return WaitForMultipleObjects(1, &handle, FALSE, ms);
}

BOOL CloseHandle(HANDLE handle)
{
    std::thread finished;
    {
        std::lock_guard<std::mutex> hold(G().mutex);
        auto it = G().table.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == G().table.end())
            return FALSE;
        std::shared_ptr<KernelObject> object = std::move(it->second);
        G().table.erase(it);
        if (object->isThread && object->thread.joinable()) {
            // Destroying a joinable std::thread ends the process, so it is either joined or
            // detached. A thread cannot join itself, and one still running would block the caller.
            if (object->signalled && object->thread.get_id() != std::this_thread::get_id())
                finished = std::move(object->thread);
            else
                object->thread.detach();
        }
    }
    // The procedure has returned; what is left of the thread is its exit path.
    if (finished.joinable())
        finished.join();
    return TRUE;
}

HANDLE BeginThread(ThreadProcedure procedure, void* argument)
{
    if (!procedure)
        return nullptr;
    auto object = std::make_shared<KernelObject>();
    object->isThread = true;
    object->manualReset = true;
    auto* start = new ThreadStart{procedure, argument, object};
    // Held until the handle is in the table: a procedure that returns at once waits in Trampoline
    // before it can signal.
    std::lock_guard<std::mutex> hold(G().mutex);
    try {
        object->thread = std::thread(Trampoline, start);
    } catch (const std::system_error&) {
        delete start;
        return nullptr;
    }
    return Insert(std::move(object));
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode)
{
    std::lock_guard<std::mutex> hold(G().mutex);
    auto object = Find(thread);
    if (!object || !object->isThread || !exitCode)
        return FALSE;
    *exitCode = object->signalled ? object->exitCode : STILL_ACTIVE;
    return TRUE;
}
