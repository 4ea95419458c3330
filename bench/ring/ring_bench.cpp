// Frames through the frame rings and play threads (put -> sink), against a plain
// baseline: a mutex-guarded std::deque per ring handed to as many consumer
// threads, feeding the same sink with the same frames.
//
// For 1, 16, 64 and 128 rings, 30 kB frames (a key frame every 25), each at
// 25 frames a second per ring (the ring paces, as it does for a camera over TCP)
// and unpaced (producers put as fast as the queue takes frames; both queues stop
// taking at 94 waiting, so nothing is dropped by either). Reported: frames per
// second delivered, latency from put to sink (median, 99th percentile) and
// process CPU time per frame; after the run, ours / baseline for each.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ruviru/frames/play_thread_pool.h"
#include "util/process.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrameBytes = 30 * 1024;
constexpr int kBound = 94;
constexpr auto kFrameInterval = std::chrono::milliseconds(40);

std::uint64_t NowNs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The shared sink: reads the put time, records the latency, touches the frame.
struct Collector {
    explicit Collector(int rings) : latencies(rings)
    {
        for (auto& l : latencies)
            l.reserve(1 << 16);
    }
    std::vector<std::vector<std::uint32_t>> latencies; // per ring: one consumer at a time
    std::atomic<long> delivered{0};
    std::atomic<std::uint64_t> lastDelivery{0};
    std::atomic<std::uint64_t> checksum{0};

    static void Sink(int playId, int, int, const std::uint8_t* data, int len, void* cookie)
    {
        auto* self = static_cast<Collector*>(cookie);
        std::uint64_t put;
        std::memcpy(&put, data + 8, sizeof put);
        const std::uint64_t now = NowNs();
        self->latencies[playId].push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>((now - put) / 1000, ~0u)));
        std::uint64_t sum = 0;
        for (int i = 0; i < 64 && i < len; ++i)
            sum += data[len - 1 - i];
        self->checksum.fetch_add(sum, std::memory_order_relaxed);
        self->delivered.fetch_add(1, std::memory_order_relaxed);
        self->lastDelivery.store(now, std::memory_order_relaxed);
    }
};

struct Result {
    double fps = 0, p50 = 0, p99 = 0, cpuUs = 0;
};

std::vector<std::uint8_t> SourceFrame(bool key)
{
    std::vector<std::uint8_t> f(kFrameBytes);
    for (int i = 0; i < kFrameBytes; ++i)
        f[i] = static_cast<std::uint8_t>(i * 7);
    f[0] = f[1] = f[2] = 0;
    f[3] = 1;
    f[4] = key ? 0x67 : 0x41;
    return f;
}

// The hand-off under test: Put returns false when the queue is at its bound.
class Handoff {
public:
    virtual ~Handoff() = default;
    virtual bool Put(int ring, const std::uint8_t* src, int len) = 0;
    virtual bool Empty() = 0;
    virtual void Stop() = 0;
};

class RingHandoff final : public Handoff {
public:
    RingHandoff(int rings, bool paced, Collector* sink) : m_pool(CPlayThreadPool::kLan), m_rings(rings)
    {
        m_pool.StartPlayThread(&Collector::Sink, nullptr, sink);
        for (int r = 0; r < rings; ++r) {
            m_rings[r].Attach(1, r);
            m_rings[r].SetPacing(paced);
            m_pool.AddToPlayThread(&m_rings[r]);
        }
    }
    bool Put(int r, const std::uint8_t* src, int len) override
    {
        CFrameList& ring = m_rings[r];
        if (ring.Waiting() >= kBound)
            return false;
        std::uint8_t* buf = ring.RecvBuffer(len);
        std::memcpy(buf, src, len);
        const std::uint64_t now = NowNs();
        std::memcpy(buf + 8, &now, sizeof now);
        return ring.PutFrame();
    }
    bool Empty() override
    {
        for (auto& ring : m_rings)
            if (ring.Waiting())
                return false;
        return true;
    }
    void Stop() override { m_pool.StopPlayThread(); }

private:
    CPlayThreadPool m_pool;
    std::vector<CFrameList> m_rings;
};

class DequeHandoff final : public Handoff {
public:
    DequeHandoff(int rings, Collector* sink) : m_sink(sink), m_owner(rings)
    {
        const int threads = CPlayThreadPool::PlayThreadCount(QoCpuCount());
        m_consumers.reserve(threads);
        for (int t = 0; t < threads; ++t)
            m_consumers.push_back(std::make_unique<Consumer>());
        for (int r = 0; r < rings; ++r) {
            Consumer& c = *m_consumers[r % threads];
            m_owner[r] = &c;
            c.rings.push_back(r);
            c.queues.emplace(r, std::deque<std::vector<std::uint8_t>>());
        }
        for (auto& c : m_consumers)
            c->thread = std::thread([this, cp = c.get()] { Run(*cp); });
    }
    ~DequeHandoff() override { Stop(); }
    bool Put(int r, const std::uint8_t* src, int len) override
    {
        Consumer& c = *m_owner[r];
        std::vector<std::uint8_t> frame(src, src + len);
        const std::uint64_t now = NowNs();
        std::memcpy(frame.data() + 8, &now, sizeof now);
        {
            std::lock_guard<std::mutex> hold(c.lock);
            auto& q = c.queues[r];
            if (static_cast<int>(q.size()) >= kBound)
                return false;
            q.push_back(std::move(frame));
            ++c.pending;
        }
        c.wake.notify_one();
        return true;
    }
    bool Empty() override
    {
        for (auto& c : m_consumers) {
            std::lock_guard<std::mutex> hold(c->lock);
            if (c->pending)
                return false;
        }
        return true;
    }
    void Stop() override
    {
        for (auto& c : m_consumers) {
            {
                std::lock_guard<std::mutex> hold(c->lock);
                c->stop = true;
            }
            c->wake.notify_one();
            if (c->thread.joinable())
                c->thread.join();
        }
    }

private:
    struct Consumer {
        std::mutex lock;
        std::condition_variable wake;
        std::vector<int> rings;
        std::map<int, std::deque<std::vector<std::uint8_t>>> queues;
        long pending = 0;
        bool stop = false;
        std::thread thread;
    };

    void Run(Consumer& c)
    {
        std::vector<std::pair<int, std::vector<std::uint8_t>>> batch;
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(c.lock);
                c.wake.wait(hold, [&] { return c.stop || c.pending > 0; });
                if (c.stop)
                    return;
                for (int r : c.rings) { // one frame per ring per pass, like a play pass
                    auto& q = c.queues[r];
                    if (!q.empty()) {
                        batch.emplace_back(r, std::move(q.front()));
                        q.pop_front();
                        --c.pending;
                    }
                }
            }
            for (auto& [r, frame] : batch)
                Collector::Sink(r, 0xFFFFF, 0, frame.data(), static_cast<int>(frame.size()), m_sink);
            batch.clear();
        }
    }

    Collector* m_sink;
    std::vector<std::unique_ptr<Consumer>> m_consumers;
    std::vector<Consumer*> m_owner;
};

Result RunScenario(bool ours, int rings, bool paced)
{
    Collector sink(rings);
    std::unique_ptr<Handoff> handoff;
    if (ours)
        handoff = std::make_unique<RingHandoff>(rings, paced, &sink);
    else
        handoff = std::make_unique<DequeHandoff>(rings, &sink);
    const auto key = SourceFrame(true);
    const auto other = SourceFrame(false);
    const auto duration = paced ? std::chrono::seconds(3) : std::chrono::seconds(1);
    const int receivers = std::min(rings, 16);

    const double cpu0 = CpuSeconds();
    const auto start = Clock::now();
    const std::uint64_t startNs = NowNs();
    std::vector<std::thread> threads;
    for (int t = 0; t < receivers; ++t) {
        threads.emplace_back([&, t] {
            std::vector<int> mine;
            for (int r = t; r < rings; r += receivers)
                mine.push_back(r);
            std::vector<long> sent(mine.size(), 0);
            const auto end = start + duration;
            if (paced) {
                // Ring r's frame k is due at start + offset(r) + k x 40 ms.
                std::vector<Clock::time_point> due(mine.size());
                for (size_t i = 0; i < mine.size(); ++i)
                    due[i] = start + kFrameInterval * mine[i] / rings;
                for (;;) {
                    size_t next = std::min_element(due.begin(), due.end()) - due.begin();
                    if (due[next] >= end)
                        return;
                    std::this_thread::sleep_until(due[next]);
                    const auto& f = sent[next] % 25 == 0 ? key : other;
                    if (handoff->Put(mine[next], f.data(), kFrameBytes))
                        ++sent[next];
                    due[next] += kFrameInterval;
                }
            }
            while (Clock::now() < end) {
                bool any = false;
                for (size_t i = 0; i < mine.size(); ++i) {
                    const auto& f = sent[i] % 25 == 0 ? key : other;
                    if (handoff->Put(mine[i], f.data(), kFrameBytes)) {
                        ++sent[i];
                        any = true;
                    }
                }
                if (!any)
                    std::this_thread::yield();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 3000 && !handoff->Empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    handoff->Stop();
    const double cpu = CpuSeconds() - cpu0;

    Result res;
    const long delivered = sink.delivered.load();
    std::vector<std::uint32_t> all;
    for (auto& l : sink.latencies)
        all.insert(all.end(), l.begin(), l.end());
    if (delivered == 0 || all.empty())
        return res;
    std::sort(all.begin(), all.end());
    const double window = (sink.lastDelivery.load() - startNs) / 1e9;
    res.fps = delivered / window;
    res.p50 = all[all.size() / 2];
    res.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    res.cpuUs = cpu * 1e6 / delivered;
    benchmark::DoNotOptimize(sink.checksum.load());
    return res;
}

std::map<std::string, Result> g_results;

std::string Key(int rings, bool paced)
{
    return std::to_string(rings) + (paced ? " rings, 25 fps" : " rings, unpaced");
}

void BM_Handoff(benchmark::State& state, bool ours)
{
    const int rings = static_cast<int>(state.range(0));
    const bool paced = state.range(1) != 0;
    Result r;
    for (auto _ : state)
        r = RunScenario(ours, rings, paced);
    state.counters["fps"] = r.fps;
    state.counters["lat_p50_us"] = r.p50;
    state.counters["lat_p99_us"] = r.p99;
    state.counters["cpu_us_per_frame"] = r.cpuUs;
    g_results[(ours ? "ring " : "deque ") + Key(rings, paced)] = r;
}

void Args(benchmark::internal::Benchmark* b)
{
    for (int paced : {1, 0})
        for (int rings : {1, 16, 64, 128})
            b->Args({rings, paced});
    b->ArgNames({"rings", "paced"})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_Handoff, ring, true)->Apply(Args);
BENCHMARK_CAPTURE(BM_Handoff, deque, false)->Apply(Args);

double Ratio(double a, double b)
{
    return b > 0 ? a / b : 0;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nours / baseline (frame ring and play threads / mutex-guarded deque)\n");
    std::printf("%-22s %10s %10s %10s %10s\n", "scenario", "fps", "lat p50", "lat p99", "cpu/frame");
    for (int paced : {1, 0}) {
        for (int rings : {1, 16, 64, 128}) {
            const std::string k = Key(rings, paced != 0);
            auto a = g_results.find("ring " + k);
            auto b = g_results.find("deque " + k);
            if (a == g_results.end() || b == g_results.end())
                continue;
            std::printf("%-22s %10.2f %10.2f %10.2f %10.2f\n", k.c_str(), Ratio(a->second.fps, b->second.fps),
                        Ratio(a->second.p50, b->second.p50), Ratio(a->second.p99, b->second.p99),
                        Ratio(a->second.cpuUs, b->second.cpuUs));
        }
    }
    return 0;
}
