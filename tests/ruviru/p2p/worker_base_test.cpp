// The worker base and the device worker's own bookkeeping, without a server:
// restarts asked during Run, a stop that joins, a thread that ended by itself,
// and the parameter queue's bound.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/sync.h"
#include "ruviru/p2p/p2p_client_stack.h"
#include "ruviru/p2p/p2p_manager.h"
#include "ruviru/p2p/pua_operate.h"
#include "tests/ruviru/p2p/p2p_test_util.h"

using p2ptest::WaitUntil;

namespace {
// Run holds until the test opens the gate, so the test knows it is inside Run.
class GatedWorker : public CMultiThreadBase {
public:
    void Run() override
    {
        ++runs;
        inside = true;
        const HANDLE h[2] = {gate, StopEvent()};
        WaitForMultipleObjects(2, h, FALSE, 20000);
        inside = false;
    }
    void OnStop() override { ++stops; }
    HANDLE gate = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> runs{0}, stops{0};
    std::atomic<bool> inside{false};
    ~GatedWorker() override
    {
        SetEvent(gate);
        StopWorker();
        CloseHandle(gate);
    }
};
} // namespace

TEST(WorkerBase, RestartDuringRunRunsItExactlyTwice)
{
    GatedWorker w;
    ASSERT_TRUE(w.RestartWorker());
    ASSERT_TRUE(WaitUntil([&] { return w.inside.load(); }));
    EXPECT_FALSE(w.StartWorker()) << "a running worker is not started twice";
    EXPECT_TRUE(w.RestartWorker());
    EXPECT_TRUE(w.RestartWorker()) << "a second ask while the first waits adds no third run";
    SetEvent(w.gate);
    ASSERT_TRUE(WaitUntil([&] { return w.runs.load() == 2 && w.inside.load(); }));
    SetEvent(w.gate);
    ASSERT_TRUE(WaitUntil([&] { return !w.Running(); }));
    EXPECT_EQ(w.runs.load(), 2);
    EXPECT_EQ(w.stops.load(), 0);

    // The thread ended by itself: a restart joins it and starts a new one.
    ASSERT_TRUE(w.RestartWorker());
    ASSERT_TRUE(WaitUntil([&] { return w.runs.load() == 3; }));
    SetEvent(w.gate);
    ASSERT_TRUE(WaitUntil([&] { return !w.Running(); }));
}

TEST(WorkerBase, StopWakesWaitsJoinsAndCallsOnStopOnce)
{
    GatedWorker w;
    EXPECT_FALSE(w.StopWorker());
    EXPECT_EQ(w.stops.load(), 0) << "a worker never started has nothing to stop";
    ASSERT_TRUE(w.StartWorker());
    ASSERT_TRUE(WaitUntil([&] { return w.inside.load(); }));
    EXPECT_TRUE(w.RestartWorker()); // asked, then overruled by the stop
    std::thread waiter([&] { EXPECT_FALSE(w.WaitWorkerDone()) << "a stop is not done"; });
    SetEvent(w.gate);
    EXPECT_TRUE(w.StopWorker());
    waiter.join();
    EXPECT_FALSE(w.HasThread());
    EXPECT_TRUE(w.Idle());
    EXPECT_EQ(w.stops.load(), 1);
    EXPECT_LE(w.runs.load(), 2);

    // Kicking a stopped worker starts it again; done ends a wait with true.
    w.KickWorker();
    ASSERT_TRUE(WaitUntil([&] { return w.inside.load(); }));
    std::thread done([&] { SetEvent(w.DoneEvent()); });
    EXPECT_TRUE(w.WaitWorkerDone());
    done.join();
}

namespace {
struct Notes {
    std::mutex m;
    std::vector<std::string> all;
    static void Fn(const char* text, int code, int success, void* cookie)
    {
        auto* n = static_cast<Notes*>(cookie);
        std::lock_guard<std::mutex> hold(n->m);
        n->all.push_back(std::string(text) + " " + std::to_string(code) + " " + std::to_string(success));
    }
    int Count(const std::string& note)
    {
        std::lock_guard<std::mutex> hold(m);
        int c = 0;
        for (const std::string& s : all)
            c += s == note;
        return c;
    }
};
} // namespace

// A stack that never opens keeps the worker in its connect step, so the queue
// only fills.
TEST(DeviceWorker, SixtyFifthParameterRequestGetsAFailureNotify)
{
    CP2PClientStack stack;
    Notes notes;
    {
        CPuaOperate worker("CAM9:0", &stack, &Notes::Fn, &notes, "127.0.0.1", 1);
        PuaSettings s;
        s.stackOpenWaitMs = 20;
        worker.SetSettings(s);
        for (int i = 0; i < CPuaOperate::kParamSlots; ++i)
            ASSERT_TRUE(worker.SetParamRequest(i % 2 ? 6 : 5, "<Message/>")) << i;
        EXPECT_EQ(worker.PendingParams(), 64);
        EXPECT_EQ(notes.Count("CAM9:0 6 0"), 0);
        EXPECT_FALSE(worker.SetParamRequest(6, "<Message/>"));
        EXPECT_EQ(notes.Count("CAM9:0 6 0"), 1);
        EXPECT_EQ(worker.PendingParams(), 64);
        EXPECT_TRUE(worker.Running());
    } // the destructor stops and joins the looping worker
    EXPECT_EQ(notes.Count("CAM9:0 6 0"), 1);
}

namespace {
struct Kbps {
    std::atomic<int> calls{0};
    static void Fn(double, double, double, double, void* cookie) { ++static_cast<Kbps*>(cookie)->calls; }
};
} // namespace

TEST(P2pManager, NotifyNamesStatisticsBoundsAndBannerCut)
{
    struct Name {
        int code;
        const char* name;
    };
    for (const Name& n : {Name{0, "Server_Login"}, Name{3, "Device_Play"}, Name{10, "Device_Stop"}, Name{11, "NULL"},
                          Name{20, "Notify_SD_PlayChannel"}, Name{26, "NULL"}, Name{-1, "NULL"}})
        EXPECT_STREQ(NotifyCodeName(n.code), n.name) << n.code;

    CP2PClientStack_Manager manager;
    Kbps k;
    for (int id : {0, 255, 256, -1})
        manager.SetCallBackKbps(id, &Kbps::Fn, &k);
    manager.SetCallBackKbps(7, &Kbps::Fn, nullptr); // a function without its cookie stays silent
    for (int id : {0, 255, 256, -1, 7, 300})
        CP2PClientStack_Manager::KbpsForward(id, 1, 2, 3, 4, &manager);
    EXPECT_EQ(k.calls.load(), 2);

    p2ptest::LogRecorder& log = p2ptest::FreshLog();
    const std::string longText(3000, 'b');
    CP2PClientStack_Manager::LogBanner(3, "%s%%d", longText.c_str());
    EXPECT_TRUE(log.Has(std::string(100, 'b') + "\r\n...")) << "a cut banner ends with the marker";
    CP2PClientStack_Manager::LogBanner(3, "short %s", "%d%s%n");
    EXPECT_TRUE(log.Has("short %d%s%n")) << "the text is never a format again";
}
