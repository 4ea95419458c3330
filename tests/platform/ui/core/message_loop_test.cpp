/*
 * Exercises the window message queue: plain posts, posts that carry a heap payload, sends, nested
 * pumping and handle lifetime. The fixture makes the test thread the GUI thread and opens the
 * loop, so a queued message reaches its CTestWindow once the test calls ProcessPending or
 * PumpUntil. Worker threads post, send or query by handle, while windows are created, pumped and
 * destroyed on the test thread. The payload tests share one live count, so each must bring it back
 * to zero or the next one starts wrong.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/platform/ui/core/test_window.h"

namespace {

constexpr UINT WM_SEQ = WM_APP + 1;
// With PostMessageOwned the Payload pointer arrives in lParam and the receiver must delete it. The
// lent test names the pointer in wParam itself and the loop keeps ownership.
constexpr UINT WM_OWNED = WM_APP + 2;
constexpr UINT WM_ASK = WM_APP + 3;

// Counts live payloads so that a dropped one that is not freed shows.
struct Payload {
    // Atomic because workers construct payloads while the GUI thread deletes them.
    static inline std::atomic<int> live{0};
    int value;
    explicit Payload(int v) : value(v) { ++live; }
    ~Payload() { --live; }
};

class MessageLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::SetGuiThread();
        ui::BeginMessageLoop();
    }
    // The test body's local windows are gone by now; this drains what is still queued before the
    // next test starts.
    void TearDown() override { ui::ProcessPending(); }
};

TEST_F(MessageLoopTest, PostsFromEightThreadsKeepEachThreadsOrder)
{
    CTestWindow w;
    constexpr int kThreads = 8, kEach = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                ASSERT_TRUE(PostMessage(w.m_hWnd, WM_SEQ, t, i));
        });
    // Pumping runs alongside the posting, so the queue need not hold all 8 * 1000 = 8000 messages
    // at once, as it would if the threads were joined first.
    ASSERT_TRUE(ui::PumpUntil([&] { return w.m_received.size() == kThreads * kEach; }, 20000));
    for (auto& th : threads)
        th.join();
    // Starts at -1 so that each thread's first lParam, 0, is one above it. Messages of different
    // threads may interleave freely; only the sequence within one wParam is checked.
    std::vector<LPARAM> last(kThreads, -1);
    for (const ReceivedMessage& m : w.m_received) {
        ASSERT_EQ(m.message, WM_SEQ);
        EXPECT_EQ(m.lParam, last[m.wParam] + 1) << "thread " << m.wParam;
        last[m.wParam] = m.lParam;
    }
}

TEST_F(MessageLoopTest, OwnedPayloadsOfDroppedPostsAreFreed)
{
    auto w = std::make_unique<CTestWindow>();
    HWND h = w->m_hWnd;
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(ui::PostMessageOwned(h, WM_OWNED, 0, std::make_unique<Payload>(i)));
    // Nothing has been pumped yet, so all 100 are still held by the queue.
    EXPECT_EQ(Payload::live, 100);
    w.reset();  // destroyed with its posts queued
    EXPECT_EQ(Payload::live, 0);
    EXPECT_FALSE(IsWindow(h));
    // Refused at once for the dead handle, and still freed.
    EXPECT_FALSE(ui::PostMessageOwned(h, WM_OWNED, 0, std::make_unique<Payload>(1)));
    EXPECT_EQ(Payload::live, 0);
    EXPECT_EQ(ui::ProcessPending(), 0);
}

// A lent payload lives while its handler runs (a send on from the handler
// included) and is freed after it returns; dropped ones are freed too.
TEST_F(MessageLoopTest, LentPayloadIsFreedAfterTheHandlerReturns)
{
    CTestWindow relay, view;
    // Values no handler would store, so a view that was never reached shows up as -1.
    int seenInView = -1;
    int liveInView = -1;
    // The send runs view's handler before it returns, so the payload is still on loan while view
    // reads it.
    relay.m_handler = [&](UINT m, WPARAM w, LPARAM l) -> LRESULT {
        return m == WM_OWNED ? SendMessage(view.m_hWnd, m, w, l) : 0;
    };
    auto payload = std::make_unique<Payload>(7);
    // Taken before the std::move below, which leaves payload null.
    const WPARAM named = reinterpret_cast<WPARAM>(payload.get());
    view.m_handler = [&](UINT, WPARAM w, LPARAM) -> LRESULT {
        seenInView = reinterpret_cast<Payload*>(w)->value;
        liveInView = Payload::live;
        return 0;
    };
    ASSERT_TRUE(ui::PostMessageLent(relay.m_hWnd, WM_OWNED, named, 0, std::move(payload)));
    EXPECT_EQ(Payload::live, 1);
    ui::ProcessPending();
    EXPECT_EQ(seenInView, 7);
    EXPECT_EQ(liveInView, 1) << "alive during the sent relay";
    EXPECT_EQ(Payload::live, 0) << "freed after the handler";

    // Unhandled, queued for a destroyed window, refused: each freed once.
    CTestWindow quiet;
    // The message names no payload here (both parameters are 0), yet the loop still frees the one
    // lent with it.
    ASSERT_TRUE(ui::PostMessageLent(quiet.m_hWnd, WM_SEQ, 0, 0, std::make_unique<Payload>(1)));
    ui::ProcessPending();
    auto gone = std::make_unique<CTestWindow>();
    const HWND h = gone->m_hWnd;
    ASSERT_TRUE(ui::PostMessageLent(h, WM_OWNED, 0, 0, std::make_unique<Payload>(2)));
    gone.reset();
    EXPECT_FALSE(ui::PostMessageLent(h, WM_OWNED, 0, 0, std::make_unique<Payload>(3)));
    // Payload 1 was delivered without a handler, 2 was dropped with its window and 3 was refused.
    EXPECT_EQ(Payload::live, 0);
}

TEST_F(MessageLoopTest, QueueIsBoundedAndRefusesTheOverflow)
{
    CTestWindow w;
    // Fills the queue exactly to its limit without pumping, so the next post is the first one
    // over.
    for (std::size_t i = 0; i < ui::kMaxPosted; ++i)
        ASSERT_TRUE(PostMessage(w.m_hWnd, WM_SEQ, 0, static_cast<LPARAM>(i)));
    EXPECT_FALSE(ui::PostMessageOwned(w.m_hWnd, WM_OWNED, 0, std::make_unique<Payload>(0)));
    EXPECT_EQ(Payload::live, 0);
    ui::ProcessPending();
    EXPECT_EQ(w.m_received.size(), ui::kMaxPosted);
    // Draining made room, so posts are accepted again.
    EXPECT_TRUE(PostMessage(w.m_hWnd, WM_SEQ, 0, 0));
}

// Workers post owned payloads while the GUI thread delivers and then destroys the
// window: every payload is freed once, by the handler or by the drop.
TEST_F(MessageLoopTest, PostsRacingADestroyFreeEveryPayloadOnce)
{
    auto w = std::make_unique<CTestWindow>();
    HWND h = w->m_hWnd;
    w->m_handler = [](UINT m, WPARAM, LPARAM l) -> LRESULT {
        if (m == WM_OWNED)
            delete reinterpret_cast<Payload*>(l);  // the receiver owns what reaches it
        return 0;
    };
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // The result is ignored: once the window is gone the call refuses the post and frees
            // the payload itself. Workers use the handle h and never touch w, which the test
            // thread resets under them.
            for (int i = 0; !stop; ++i)
                ui::PostMessageOwned(h, WM_OWNED, 0, std::make_unique<Payload>(i));
        });
    ui::PumpUntil([&] { return w->m_received.size() > 2000; }, 20000);
    // Destroyed while the workers are still posting, and stopped only afterwards, so posts fall
    // before, during and after the destroy.
    w.reset();
    stop = true;
    for (auto& th : threads)
        th.join();
    ui::ProcessPending();
    EXPECT_EQ(Payload::live, 0);
}

TEST_F(MessageLoopTest, SendOnTheGuiThreadIsDirectAndReentrant)
{
    CTestWindow a, b;
    b.m_handler = [](UINT, WPARAM w, LPARAM) -> LRESULT { return static_cast<LRESULT>(w) * 2; };
    a.m_handler = [&](UINT, WPARAM w, LPARAM) -> LRESULT { return SendMessage(b.m_hWnd, WM_ASK, w + 1, 0) + 1; };
    // Traced: a gets 10 and sends 11 to b, b returns 22, and a adds 1 to give 23.
    EXPECT_EQ(SendMessage(a.m_hWnd, WM_ASK, 10, 0), 23);
    EXPECT_EQ(SendMessage(nullptr, WM_ASK, 0, 0), 0);
}

// A handler runs a nested loop (as a modal dialog does) while a worker's send waits:
// the worker gets the answer of the handler it reached.
TEST_F(MessageLoopTest, WorkersSendDuringAModalLoopGetsTheHandlersResult)
{
    CTestWindow dlg, main;
    main.m_handler = [](UINT m, WPARAM w, LPARAM) -> LRESULT { return m == WM_ASK ? 1000 + w : 0; };
    std::atomic<LRESULT> answer{-1};
    bool modalDone = false;
    dlg.m_handler = [&](UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m != WM_SEQ)
            return 0;
        std::thread worker([&] { answer = SendMessage(main.m_hWnd, WM_ASK, 7, 0); });
        // Pumps while dlg's handler is still on the stack. Joining the worker first would
        // deadlock, since its send is answered on this thread; main answers 1000 + 7.
        ui::PumpUntil([&] { return answer.load() != -1; }, 20000);
        worker.join();
        modalDone = true;
        return 0;
    };
    PostMessage(dlg.m_hWnd, WM_SEQ, 0, 0);
    ASSERT_TRUE(ui::PumpUntil([&] { return modalDone; }, 20000));
    EXPECT_EQ(answer.load(), 1007);
}

TEST_F(MessageLoopTest, SendFromAWorkerGetsZeroWhenTheWindowDiesOrTheLoopEnds)
{
    // Static, so the hook can reach it without a capture; its context pointer is null.
    static std::atomic<bool> woke{false};
    ui::SetWakeHook([](void*) { woke = true; }, nullptr);
    for (bool endLoop : {false, true}) {
        auto w = std::make_unique<CTestWindow>();
        // An answer of 5 would mean the handler ran, so 0 proves the send was released
        // undelivered.
        w->m_handler = [](UINT, WPARAM, LPARAM) -> LRESULT { return 5; };
        HWND h = w->m_hWnd;
        ui::ProcessPending();
        // Cleared after the drain, so the wake seen below comes from this pass's send.
        woke = false;
        std::atomic<LRESULT> answer{-1};
        std::thread worker([&] { answer = SendMessage(h, WM_ASK, 0, 0); });
        // The wake comes once the send is queued.
        for (int i = 0; i < 20000 && !woke; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(woke);
        if (endLoop)
            ui::EndMessageLoop();
        else
            w.reset();
        // Returns only if the waiting send was released, because this thread does not pump again.
        worker.join();
        EXPECT_EQ(answer.load(), 0) << endLoop;
        // A send begun after the window died or the loop ended must also return 0 instead of
        // waiting.
        std::thread([&] { answer = SendMessage(h, WM_ASK, 0, 0); }).join();
        EXPECT_EQ(answer.load(), 0);
        // Reopens the loop for the next pass and for later tests.
        ui::BeginMessageLoop();
    }
    ui::SetWakeHook(nullptr, nullptr);
}

TEST_F(MessageLoopTest, HandlesAreNeverReusedAndVisibilityFollowsAncestors)
{
    HWND first;
    {
        CTestWindow w;
        first = w.m_hWnd;
    }
    CTestWindow parent, child;
    EXPECT_NE(child.m_hWnd, first);
    EXPECT_NE(parent.m_hWnd, first);
    EXPECT_FALSE(IsWindow(first));
    ui::SetHandleParent(child.m_hWnd, parent.m_hWnd);
    ui::SetHandleVisible(child.m_hWnd, true);
    // The child's own flag is set, but its parent is still hidden.
    EXPECT_FALSE(IsWindowVisible(child.m_hWnd));
    ui::SetHandleVisible(parent.m_hWnd, true);
    std::atomic<BOOL> seen{FALSE};
    std::thread([&] { seen = IsWindowVisible(child.m_hWnd); }).join();
    EXPECT_TRUE(seen);
}

}  // namespace
