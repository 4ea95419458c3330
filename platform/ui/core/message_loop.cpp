/*
 * Carries messages from any thread to window handlers on the GUI thread through one shared Loop.
 * Posts and cross-thread sends enter their queues under its lock, Wake signals the pump and the
 * back end's hook, and ProcessPending takes items out one at a time and calls WindowProc.
 * Handlers, payload deleters and the hook run with that lock released, because they may post or
 * send again and the mutex is not recursive. Entries name their window by id and look it up again
 * at delivery, so one whose window has gone finds no target.
 */
#include "platform/ui/core/message_loop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ui/core/core_internal.h"
#include "platform/ui/core/messages.h"
#include "platform/ui/core/timer.h"
#include "platform/ui/core/window_table.h"

namespace ui {

namespace {

struct Posted {
    std::uint32_t id;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    PayloadDeleter free;  // null: nothing is owned
    LPARAM payload = 0;   // what free frees: lParam, or a lent payload
    bool lent = false;    // freed after the handler returns, not handed over
};

// Lives on the sending thread's stack; the queue holds only a pointer. The sender may return as
// soon as it sees done, so a record must be out of the queue by the time the lock that set done is
// released, and must not be touched after that.
struct SendRecord {
    std::uint32_t id;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
};

// Guarded by lock: posts, sends, ended. hookLock guards hook and hookCookie and is
// held while the hook runs, so that once the hook is removed no call is in flight.
struct Loop {
    std::mutex lock;
    std::condition_variable work;      // PumpUntil waits here
    std::condition_variable answered;  // senders wait here
    std::deque<Posted> posts;
    std::deque<SendRecord*> sends;
    bool ended = false;
    std::mutex hookLock;
    WakeHook hook = nullptr;
    void* hookCookie = nullptr;
    std::atomic<bool> wakeOutstanding{false};
    std::atomic<std::thread::id> guiThread{};
};

Loop& TheLoop()
{
    static Loop* loop = new Loop;  // lives to the end: workers may post during exit
    return *loop;
}

void FreeAll(std::vector<Posted>& dropped)
{
    for (Posted& p : dropped)
        if (p.free != nullptr)
            p.free(p.payload);
    dropped.clear();
}

// Rings the hook once per burst: ten posts before the next ProcessPending make one call, as the
// flag stays set until that clears it. The hook must schedule ProcessPending, not run it in place:
// that would clear the flag, and a further Wake would lock hookLock twice on one thread.
void Wake(Loop& l)
{
    l.work.notify_all();
    if (l.wakeOutstanding.exchange(true))
        return;
    std::lock_guard<std::mutex> guard(l.hookLock);
    if (l.hook != nullptr)
        l.hook(l.hookCookie);
}

void Deliver(const Posted& p)
{
    HWND h = HandleFromId(p.id);
    CCmdTarget* target = TargetFromHandle(h);
    if (target == nullptr) {
        if (p.free != nullptr)
            p.free(p.payload);
        return;
    }
    // Comes before the handler, so that a frame put while the handler runs can post a new repaint.
    if (p.message == WM_UI_VIDEO_REPAINT)
        detail::VideoRepaintDelivered(h);
    target->WindowProc(p.message, p.wParam, p.lParam);
    if (p.lent && p.free != nullptr)
        p.free(p.payload);
}

// One waiting send, served; false when none waits.
bool ServeOneSend(Loop& l)
{
    SendRecord* r;
    {
        std::lock_guard<std::mutex> guard(l.lock);
        if (l.sends.empty())
            return false;
        r = l.sends.front();
        l.sends.pop_front();
    }
    CCmdTarget* target = TargetFromHandle(HandleFromId(r->id));
    LRESULT result = target ? target->WindowProc(r->message, r->wParam, r->lParam) : 0;
    {
        std::lock_guard<std::mutex> guard(l.lock);
        r->result = result;
        r->done = true;
    }
    // All senders share one condition variable, so each has to wake and test its own done flag.
    l.answered.notify_all();
    return true;
}

}  // namespace

void SetGuiThread() { TheLoop().guiThread = std::this_thread::get_id(); }
bool IsGuiThread() { return TheLoop().guiThread.load() == std::this_thread::get_id(); }

void SetWakeHook(WakeHook hook, void* cookie)
{
    Loop& l = TheLoop();
    {
        std::lock_guard<std::mutex> guard(l.hookLock);
        l.hook = hook;
        l.hookCookie = cookie;
    }
    // Forgets a wake rung for the previous hook, then rings the new one, so work queued before it
    // was installed is not left waiting.
    l.wakeOutstanding = false;
    Wake(l);
}

int ProcessPending()
{
    Loop& l = TheLoop();
    // Cleared before the queues are read: a post that arrives during this pass then rings again
    // instead of passing for already announced.
    l.wakeOutstanding = false;
    int delivered = 0;
    while (ServeOneSend(l))
        ++delivered;
    std::size_t count;
    {
        std::lock_guard<std::mutex> guard(l.lock);
        count = l.posts.size();
    }
    // Only what was queued at the start: a handler that posts to itself cannot starve timers.
    for (std::size_t i = 0; i < count; ++i) {
        Posted p;
        {
            std::lock_guard<std::mutex> guard(l.lock);
            // A handler that pumps may already have taken the posts counted above.
            if (l.posts.empty())
                break;
            p = l.posts.front();
            l.posts.pop_front();
        }
        Deliver(p);
        ++delivered;
        // Served between posts too, so a sender blocked on another thread need not wait for the
        // whole batch.
        while (ServeOneSend(l))
            ++delivered;
    }
    delivered += detail::DeliverDueTimers();
    {
        std::lock_guard<std::mutex> guard(l.lock);
        if (l.posts.empty() && l.sends.empty())
            return delivered;
    }
    Wake(l);  // more arrived meanwhile: come back
    return delivered;
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs)
{
    Loop& l = TheLoop();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        ProcessPending();
        if (done())
            return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return done();
        auto wait = end - now;
        DWORD due = 0;
        // Sleeps for the shortest of three times: with 200 ms left and a timer due in 30, it waits
        // 30; with the timer due in 120, the cap below makes it 50.
        if (NextTimerDue(&due) && std::chrono::milliseconds(due) < wait)
            wait = std::chrono::milliseconds(due);
        if (wait > std::chrono::milliseconds(50))
            wait = std::chrono::milliseconds(50);  // the done() condition may change without a message
        std::unique_lock<std::mutex> guard(l.lock);
        // The queues are tested under the lock, so a post made since ProcessPending returned ends
        // the wait at once.
        l.work.wait_for(guard, wait, [&] { return !l.posts.empty() || !l.sends.empty(); });
    }
}

std::size_t PendingPostCount()
{
    Loop& l = TheLoop();
    std::lock_guard<std::mutex> guard(l.lock);
    return l.posts.size();
}

std::size_t PendingPostCount(UINT message)
{
    Loop& l = TheLoop();
    std::lock_guard<std::mutex> guard(l.lock);
    return static_cast<std::size_t>(
        std::count_if(l.posts.begin(), l.posts.end(), [&](const Posted& p) { return p.message == message; }));
}

void EndMessageLoop()
{
    Loop& l = TheLoop();
    std::vector<Posted> dropped;
    {
        std::lock_guard<std::mutex> guard(l.lock);
        // Set under the lock that queues senders, so a sender is either answered here or sees
        // ended and returns 0; none can slip in between and wait for an answer that never comes.
        l.ended = true;
        for (SendRecord* r : l.sends) {
            r->result = 0;
            r->done = true;
        }
        l.sends.clear();
        dropped.assign(l.posts.begin(), l.posts.end());
        l.posts.clear();
    }
    l.answered.notify_all();
    FreeAll(dropped);
}

void BeginMessageLoop()
{
    Loop& l = TheLoop();
    std::lock_guard<std::mutex> guard(l.lock);
    l.ended = false;
}

namespace {

// Takes charge of the payload on every path: when FALSE comes back it has already been freed, so
// the caller must not free it again. If the window ends between IsWindow and the queueing,
// DropPostsFor frees the payload or, when the post came after that, Deliver does.
BOOL PostWithPayload(HWND handle, UINT message, WPARAM wParam, LPARAM lParam, LPARAM payload, PayloadDeleter free,
                     bool lent)
{
    Loop& l = TheLoop();
    bool queued = false;
    if (IsWindow(handle)) {
        std::lock_guard<std::mutex> guard(l.lock);
        if (!l.ended && l.posts.size() < kMaxPosted) {
            l.posts.push_back(Posted{HandleId(handle), message, wParam, lParam, free, payload, lent});
            queued = true;
        }
    }
    if (!queued) {
        if (free != nullptr)
            free(payload);
        return FALSE;
    }
    Wake(l);
    return TRUE;
}

}  // namespace

BOOL PostMessageOwned(HWND handle, UINT message, WPARAM wParam, LPARAM payload, PayloadDeleter free)
{
    return PostWithPayload(handle, message, wParam, payload, payload, free, false);
}

BOOL PostMessageLent(HWND handle, UINT message, WPARAM wParam, LPARAM lParam, LPARAM payload, PayloadDeleter free)
{
    return PostWithPayload(handle, message, wParam, lParam, payload, free, true);
}

namespace detail {

void DropPostsFor(std::uint32_t id)
{
    Loop& l = TheLoop();
    std::vector<Posted> dropped;
    {
        std::lock_guard<std::mutex> guard(l.lock);
        for (auto it = l.posts.begin(); it != l.posts.end();) {
            if (it->id == id) {
                dropped.push_back(*it);
                it = l.posts.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Freed only after the lock is released, as a deleter may call back into the loop.
    FreeAll(dropped);
}

void CancelSendsFor(std::uint32_t id)
{
    Loop& l = TheLoop();
    {
        std::lock_guard<std::mutex> guard(l.lock);
        for (auto it = l.sends.begin(); it != l.sends.end();) {
            if ((*it)->id == id) {
                (*it)->result = 0;
                (*it)->done = true;
                it = l.sends.erase(it);
            } else {
                ++it;
            }
        }
    }
    l.answered.notify_all();
}

void WakeLoop() { Wake(TheLoop()); }

}  // namespace detail

}  // namespace ui

BOOL PostMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    return ui::PostMessageOwned(handle, message, wParam, lParam, nullptr);
}

LRESULT SendMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Queueing from the GUI thread would deadlock: it would wait for an answer only it can give.
    if (ui::IsGuiThread()) {
        CCmdTarget* target = ui::TargetFromHandle(handle);
        return target ? target->WindowProc(message, wParam, lParam) : 0;
    }
    if (!IsWindow(handle))
        return 0;
    ui::Loop& l = ui::TheLoop();
    ui::SendRecord record{ui::HandleId(handle), message, wParam, lParam};
    {
        std::lock_guard<std::mutex> guard(l.lock);
        if (l.ended)
            return 0;
        l.sends.push_back(&record);
    }
    // The window may have ended between the check and the queueing.
    if (!IsWindow(handle))
        ui::detail::CancelSendsFor(record.id);
    ui::Wake(l);
    std::unique_lock<std::mutex> guard(l.lock);
    // The predicate covers an answer given before the wait begins. Once ServeOneSend has taken the
    // record, CancelSendsFor no longer finds it, and the wait lasts until the handler returns.
    l.answered.wait(guard, [&] { return record.done; });
    return record.result;
}
