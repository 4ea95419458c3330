// Frames through the frame rings and play threads (put -> sink), against a plain
// baseline: a mutex-guarded std::deque per ring handed to as many consumer
// threads, feeding the same sink with the same frames.
//
// For 1, 16, 64 and 128 rings, 30 kB frames (a key frame every 25), each at
// 25 frames a second per ring (the ring paces, as it does for a camera over TCP)
// and unpaced (producers put as fast as the queue takes frames; both queues stop
// taking at 85 waiting, so nothing is dropped by either). Reported: frames per
// second delivered, latency from put to sink (median, 99th percentile) and
// process CPU time per frame; after the run, ours / baseline for each.
//
// One run of a side swings by 2x on a shared machine, so each scenario runs as
// --pairs N pairs (default 3) back to back, ours first in even pairs and the
// baseline first in odd ones (neither side always inherits the other's caches
// and heap), and the table gives the median of the pairs' ratios and their
// spread (lowest-highest). Run it pinned to cores nobody else uses (taskset).
// Paced and unpaced runs last 3 s; each unpaced run follows an untimed 300 ms
// run of the same side, so neither is timed on a heap the other grew. Unpaced
// producers that find every queue full sleep until the sink takes a frame of
// theirs. Latencies go into a fixed histogram per ring (3% buckets), so the sink
// neither allocates nor grows memory while timed. Our play threads get a
// statistics function, as in production.
//
// TCP ingest: a LAN channel (CLanPlay) on loopback into a ring, fed by the
// simcamera program at 25 fps (1 and 16 streams, 30 kB and 200 kB frames),
// against a plain reader of the same length-prefixed stream, in pairs as above.
// Each case runs in a process of its own, so its CPU time and peak resident
// memory are its own.
//   ring_bench [benchmark flags] [--simcamera PATH] [--pairs N] [--ring-only | --tcp-only]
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

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "ruviru/frames/play_thread_pool.h"
#include "ruviru/lan/lan_play.h"
#include "util/log.h"
#include "util/process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrameBytes = 30 * 1024;
// A ring with more than 85 frames waiting skips to its next key frame, so both
// queues stop taking at 85: every frame taken reaches the sink ("lost" counts
// any that did not).
constexpr int kBound = 85;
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

// Where an unpaced producer sleeps while every queue of its rings is full.
struct Gate {
    std::mutex lock;
    std::condition_variable cv;
    std::atomic<bool> sleeping{false};
    std::atomic<long> taken{0};
    void Taken()
    {
        taken.fetch_add(1);
        if (sleeping.load()) {
            std::lock_guard<std::mutex> hold(lock);
            cv.notify_one();
        }
    }
    void WaitForTake(long seen)
    {
        std::unique_lock<std::mutex> hold(lock);
        sleeping.store(true);
        cv.wait_for(hold, std::chrono::milliseconds(5), [&] { return taken.load() != seen; });
        sleeping.store(false);
    }
};

// Latencies in microseconds: exact below 64, then 32 buckets for each power of
// two (within 3%).
struct LatencyHistogram {
    static constexpr int kBuckets = 64 + 26 * 32;
    std::uint32_t counts[kBuckets] = {};

    static int Bucket(std::uint32_t us)
    {
        if (us < 64)
            return static_cast<int>(us);
        const int top = 31 - __builtin_clz(us); // 6..31
        return 64 + (top - 6) * 32 + static_cast<int>((us >> (top - 5)) & 31);
    }
    static std::uint32_t Low(int bucket)
    {
        if (bucket < 64)
            return static_cast<std::uint32_t>(bucket);
        const int top = (bucket - 64) / 32 + 6;
        return static_cast<std::uint32_t>(32 + (bucket - 64) % 32) << (top - 5);
    }
    void Add(std::uint32_t us) { ++counts[Bucket(us)]; }
};

// The value below which a share q of all the rings' latencies falls.
double Percentile(const std::vector<LatencyHistogram>& rings, double q)
{
    std::vector<std::uint64_t> sum(LatencyHistogram::kBuckets, 0);
    std::uint64_t total = 0;
    for (const auto& h : rings)
        for (int b = 0; b < LatencyHistogram::kBuckets; ++b) {
            sum[b] += h.counts[b];
            total += h.counts[b];
        }
    if (total == 0)
        return 0;
    const auto rank = static_cast<std::uint64_t>(q * static_cast<double>(total - 1));
    std::uint64_t seen = 0;
    for (int b = 0; b < LatencyHistogram::kBuckets; ++b) {
        seen += sum[b];
        if (seen > rank)
            return LatencyHistogram::Low(b);
    }
    return LatencyHistogram::Low(LatencyHistogram::kBuckets - 1);
}

// The shared sink: reads the put time, records the latency, touches the frame.
struct Collector {
    Collector(int rings, int producers) : gates(static_cast<size_t>(producers)), latencies(rings)
    {
        for (auto& g : gates)
            g = std::make_unique<Gate>();
    }
    std::vector<std::unique_ptr<Gate>> gates; // producer of ring r: r % producers
    std::atomic<long> kbpsCalls{0};

    static void Kbps(int, double, double, double, double, void* cookie)
    {
        static_cast<Collector*>(cookie)->kbpsCalls.fetch_add(1, std::memory_order_relaxed);
    }
    std::vector<LatencyHistogram> latencies; // per ring: one consumer at a time
    std::atomic<long> delivered{0};
    std::atomic<long> accepted{0}; // frames the queues took
    std::atomic<std::uint64_t> lastDelivery{0};
    std::atomic<std::uint64_t> checksum{0};

    static void Sink(int playId, int, int, const std::uint8_t* data, int len, void* cookie)
    {
        auto* self = static_cast<Collector*>(cookie);
        std::uint64_t put;
        std::memcpy(&put, data + 8, sizeof put);
        const std::uint64_t now = NowNs();
        self->latencies[playId].Add(static_cast<std::uint32_t>(std::min<std::uint64_t>((now - put) / 1000, ~0u)));
        std::uint64_t sum = 0;
        for (int i = 0; i < 64 && i < len; ++i)
            sum += data[len - 1 - i];
        self->checksum.fetch_add(sum, std::memory_order_relaxed);
        self->delivered.fetch_add(1, std::memory_order_relaxed);
        self->lastDelivery.store(now, std::memory_order_relaxed);
        self->gates[static_cast<size_t>(playId) % self->gates.size()]->Taken();
    }
};

struct Result {
    double fps = 0, p50 = 0, p99 = 0, cpuUs = 0;
    long lost = 0; // taken by a queue but never reached the sink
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
    RingHandoff(int rings, bool paced, Collector* sink) : m_rings(rings), m_pool(CPlayThreadPool::kLan)
    {
        m_pool.StartPlayThread(&Collector::Sink, &Collector::Kbps, sink);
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
    std::vector<CFrameList> m_rings; // outlive the play threads
    CPlayThreadPool m_pool;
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

Result RunScenario(bool ours, int rings, bool paced, std::chrono::milliseconds length = {})
{
    const int receivers = std::min(rings, 16);
    Collector sink(rings, receivers);
    std::unique_ptr<Handoff> handoff;
    if (ours)
        handoff = std::make_unique<RingHandoff>(rings, paced, &sink);
    else
        handoff = std::make_unique<DequeHandoff>(rings, &sink);
    const auto key = SourceFrame(true);
    const auto other = SourceFrame(false);
    const auto duration = length.count() ? length : std::chrono::milliseconds(3000);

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
            struct Count {
                std::vector<long>& sent;
                std::atomic<long>& into;
                ~Count()
                {
                    for (long n : sent)
                        into.fetch_add(n);
                }
            } count{sent, sink.accepted};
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
            Gate& gate = *sink.gates[static_cast<size_t>(t)];
            while (Clock::now() < end) {
                bool any = false;
                const long seen = gate.taken.load();
                for (size_t i = 0; i < mine.size(); ++i) {
                    const auto& f = sent[i] % 25 == 0 ? key : other;
                    if (handoff->Put(mine[i], f.data(), kFrameBytes)) {
                        ++sent[i];
                        any = true;
                    }
                }
                if (!any)
                    gate.WaitForTake(seen);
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
    if (delivered == 0)
        return res;
    const double window = (sink.lastDelivery.load() - startNs) / 1e9;
    res.fps = delivered / window;
    res.p50 = Percentile(sink.latencies, 0.50);
    res.p99 = Percentile(sink.latencies, 0.99);
    res.cpuUs = cpu * 1e6 / delivered;
    res.lost = sink.accepted.load() - delivered;
    benchmark::DoNotOptimize(sink.checksum.load());
    return res;
}

// Per scenario and side, one result a pair (in pair order).
std::map<std::string, std::vector<Result>> g_results;

std::string Key(int rings, bool paced)
{
    return std::to_string(rings) + (paced ? " rings, 25 fps" : " rings, unpaced");
}

void BM_Handoff(benchmark::State& state, bool ours)
{
    const int rings = static_cast<int>(state.range(0));
    const bool paced = state.range(1) != 0;
    Result r;
    // Unpaced, the producers' heap decides much of the figure: a side run on a
    // heap the other side's threads had just grown took no page faults (the
    // baseline alone 0.9-1.2M frames a second, right after ours 2.5-3.3M). Each
    // side first runs untimed on its own, so both are measured on a warm heap.
    if (!paced)
        RunScenario(ours, rings, paced, std::chrono::milliseconds(300));
    for (auto _ : state)
        r = RunScenario(ours, rings, paced);
    state.counters["fps"] = r.fps;
    state.counters["lat_p50_us"] = r.p50;
    state.counters["lat_p99_us"] = r.p99;
    state.counters["cpu_us_per_frame"] = r.cpuUs;
    state.counters["lost"] = static_cast<double>(r.lost);
    g_results[(ours ? "ring " : "deque ") + Key(rings, paced)].push_back(r);
}

// ---- TCP ingest -----------------------------------------------------------

constexpr int kIngestSeconds = 8;

struct IngestResult {
    double fps = 0, cpuUs = 0, rssMb = 0;
    long frames = 0;
};

long PeakRssKb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// A stream file of `frames` frames of `bytes` bytes, a key frame every 25, with
// no start code inside a frame.
std::string StreamFile(size_t bytes)
{
    const std::string path = "/tmp/ring_bench_" + std::to_string(bytes) + "_v2.h264";
    std::ifstream probe(path);
    if (probe.good())
        return path;
    std::ofstream out(path + ".part", std::ios::binary);
    std::vector<char> f(bytes);
    for (int k = 0; k < 50; ++k) {
        for (size_t i = 0; i < bytes; ++i)
            f[i] = static_cast<char>(1 + (i * 7 + static_cast<size_t>(k)) % 250);
        // Each frame a slice starting its picture (first_mb_in_slice 0); a key
        // frame is a parameter set and an IDR slice.
        const bool key = k % 25 == 0;
        const char head[] = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1f, 0, 0, 0, 1, 0x65, static_cast<char>(0x88)};
        const char plain[] = {0, 0, 0, 1, 0x41, static_cast<char>(0x88)};
        if (key)
            std::memcpy(f.data(), head, sizeof head);
        else
            std::memcpy(f.data(), plain, sizeof plain);
        out.write(f.data(), static_cast<long>(f.size()));
    }
    out.close();
    std::rename((path + ".part").c_str(), path.c_str());
    return path;
}

struct Camera {
    pid_t pid = -1;
    int port = 0;
    std::string address;
};

Camera StartCamera(const std::string& program, const std::string& address, const std::string& file)
{
    Camera c;
    c.address = address;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return c;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {program, "--address", address, "--port", "0", "--h264", file,
                                     "--fps", "25", "--safe-port", "0"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&c.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char ch;
    while (read(out[0], &ch, 1) == 1 && ch != '\n')
        line.push_back(ch);
    close(out[0]);
    const size_t at = line.find("video port ");
    if (at != std::string::npos)
        c.port = std::atoi(line.c_str() + at + 11);
    return c;
}

void StopCamera(Camera& c)
{
    if (c.pid <= 0)
        return;
    kill(c.pid, SIGTERM);
    int status = 0;
    waitpid(c.pid, &status, 0);
    c.pid = -1;
}

std::atomic<long> g_ingested{0};
std::atomic<long> g_ingestKbps{0};
void IngestKbps(int, double, double, double, double, void*)
{
    g_ingestKbps.fetch_add(1, std::memory_order_relaxed);
}
void CountSink(int, int, int, const std::uint8_t* data, int len, void*)
{
    benchmark::DoNotOptimize(data[len - 1]);
    g_ingested.fetch_add(1, std::memory_order_relaxed);
}

// The plain reader: the camera's report-id exchange, then u32 length + frame
// into one buffer, counted.
void PlainReader(const Camera& c, std::atomic<bool>* stop, std::atomic<long>* frames)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(c.port));
    inet_pton(AF_INET, c.address.c_str(), &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return;
    }
    timeval tv{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto readAll = [&](void* into, size_t n) {
        auto* p = static_cast<std::uint8_t*>(into);
        while (n) {
            const ssize_t r = recv(fd, p, n, 0);
            if (r > 0) {
                p += r;
                n -= static_cast<size_t>(r);
            } else if (r < 0 && (errno == EAGAIN || errno == EINTR) && !stop->load()) {
                continue;
            } else {
                return false;
            }
        }
        return true;
    };
    std::uint8_t head[4];
    std::vector<std::uint8_t> buf(1 << 20);
    if (readAll(head, 3)) {
        const size_t len = head[1] | (static_cast<size_t>(head[2]) << 8);
        std::vector<std::uint8_t> req(len + 1);
        readAll(req.data(), req.size());
        const std::string answer = "<Message><SOCK_TYPE>LIVE</SOCK_TYPE></Message>";
        std::vector<std::uint8_t> out(3 + answer.size() + 1, 0);
        out[1] = static_cast<std::uint8_t>(answer.size());
        out[2] = static_cast<std::uint8_t>(answer.size() >> 8);
        std::memcpy(out.data() + 3, answer.data(), answer.size());
        send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        while (!stop->load() && readAll(head, 4)) {
            const std::uint32_t n = head[0] | head[1] << 8 | head[2] << 16 | static_cast<std::uint32_t>(head[3]) << 24;
            if (n > buf.size())
                buf.resize(n);
            if (!readAll(buf.data(), n))
                break;
            benchmark::DoNotOptimize(buf[n - 1]);
            frames->fetch_add(1, std::memory_order_relaxed);
        }
    }
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

// One case, in this process: `streams` channels (ours) or plain readers.
IngestResult IngestCase(const std::string& camera, bool ours, int streams, size_t bytes)
{
    const std::string file = StreamFile(bytes);
    std::vector<Camera> cams;
    for (int i = 0; i < streams; ++i)
        cams.push_back(StartCamera(camera, "127.0.0." + std::to_string(40 + i), file));
    for (auto& c : cams)
        if (c.port <= 0) {
            std::fprintf(stderr, "simcamera did not start (%s)\n", camera.c_str());
            for (auto& k : cams)
                StopCamera(k);
            return {};
        }
    IngestResult res;
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    if (ours) {
        std::vector<CFrameList> rings(static_cast<size_t>(streams));
        CPlayThreadPool pool(CPlayThreadPool::kLan);
        pool.StartPlayThread(&CountSink, &IngestKbps, nullptr);
        std::vector<std::unique_ptr<CLanPlay>> channels;
        for (int i = 0; i < streams; ++i) {
            rings[static_cast<size_t>(i)].Attach(1, i);
            pool.AddToPlayThread(&rings[static_cast<size_t>(i)]);
            auto ch = std::make_unique<CLanPlay>();
            LanPlayTimes times;
            times.safeLoginRetryMs = 200; // the camera answers on its video port only
            times.safeLoginRecvMs = 1000;
            ch->SetTimes(times);
            ch->InitPlay(&rings[static_cast<size_t>(i)], i, cams[static_cast<size_t>(i)].address.c_str(),
                         cams[static_cast<size_t>(i)].port, "admin", "", 0, 1);
            ch->Start(&CLanPlay::Start_Process);
            channels.push_back(std::move(ch));
        }
        std::this_thread::sleep_for(std::chrono::seconds(kIngestSeconds));
        res.frames = g_ingested.load();
        for (auto& ch : channels)
            ch->Stop();
        pool.StopPlayThread();
    } else {
        std::atomic<bool> stop{false};
        std::atomic<long> frames{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < streams; ++i)
            readers.emplace_back(PlainReader, std::cref(cams[static_cast<size_t>(i)]), &stop, &frames);
        std::this_thread::sleep_for(std::chrono::seconds(kIngestSeconds));
        res.frames = frames.load();
        stop.store(true);
        for (auto& t : readers)
            t.join();
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    for (auto& c : cams)
        StopCamera(c);
    res.fps = static_cast<double>(res.frames) / wall;
    res.cpuUs = res.frames ? cpu * 1e6 / static_cast<double>(res.frames) : 0;
    res.rssMb = PeakRssKb() / 1024.0;
    return res;
}

// Runs a case in a new process of this program (not a fork: its peak resident
// memory is then its own) and reads its figures.
IngestResult IngestInChild(const std::string& camera, bool ours, int streams, size_t bytes)
{
    IngestResult r;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args = {"/proc/self/exe", "--tcp-case", ours ? "ours" : "plain", std::to_string(streams),
                                     std::to_string(bytes), camera};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const bool started = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    if (started) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    std::sscanf(text.c_str(), "fps %lf cpu us %lf rss MB %lf frames %ld", &r.fps, &r.cpuUs, &r.rssMb, &r.frames);
    return r;
}

void Args(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"rings", "paced", "pair"})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

double Ratio(double a, double b)
{
    return b > 0 ? a / b : 0;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The pairs' ratios of one figure: "median (lowest-highest)".
std::string RatioText(const std::vector<double>& ours, const std::vector<double>& base)
{
    std::vector<double> r;
    for (size_t i = 0; i < ours.size() && i < base.size(); ++i)
        r.push_back(Ratio(ours[i], base[i]));
    if (r.empty())
        return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", Median(r), *std::min_element(r.begin(), r.end()),
                  *std::max_element(r.begin(), r.end()));
    return text;
}

double LoadAverage()
{
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }
    return load;
}

} // namespace

int main(int argc, char** argv)
{
    std::string camera = "simcamera";
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--simcamera") == 0) {
            camera = argv[i + 1];
            for (int j = i; j + 2 <= argc; ++j)
                argv[j] = argv[j + 2];
            argc -= 2;
            break;
        }
    if (argc == 6 && std::strcmp(argv[1], "--tcp-case") == 0) { // one case in this process
        if (const char* log = std::getenv("RING_BENCH_LOG"))
            QoSetLogFile(log, true, true, 0, 0);
        const IngestResult r = IngestCase(argv[5], std::strcmp(argv[2], "ours") == 0, std::atoi(argv[3]),
                                          static_cast<size_t>(std::atol(argv[4])));
        std::printf("fps %.1f cpu us %.1f rss MB %.1f frames %ld\n", r.fps, r.cpuUs, r.rssMb, r.frames);
        return 0;
    }
    bool tcpOnly = false, ringOnly = false;
    int pairs = 3;
    for (int i = 1; i < argc;) {
        int used = 0;
        if (std::strcmp(argv[i], "--tcp-only") == 0) {
            tcpOnly = true;
            used = 1;
        } else if (std::strcmp(argv[i], "--ring-only") == 0) {
            ringOnly = true;
            used = 1;
        } else if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc) {
            pairs = std::max(1, std::atoi(argv[i + 1]));
            used = 2;
        }
        if (!used) {
            ++i;
            continue;
        }
        for (int j = i; j + used <= argc; ++j)
            argv[j] = argv[j + used];
        argc -= used;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const double loadBefore = LoadAverage();
    // Each scenario's pairs back to back, the order swapped every pair.
    for (int paced : {1, 0})
        for (int rings : {1, 16, 64, 128})
            for (int pair = 0; pair < pairs; ++pair)
                for (int side = 0; side < 2; ++side) {
                    const bool ours = (side == 0) == (pair % 2 == 0);
                    benchmark::RegisterBenchmark(ours ? "BM_Handoff/ring" : "BM_Handoff/deque", BM_Handoff, ours)
                        ->Args({rings, paced, pair})
                        ->Apply(Args);
                }
    if (!tcpOnly)
        benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (!tcpOnly) {
        std::printf("\nours / baseline (frame ring and play threads / mutex-guarded deque): median of %d pairs "
                    "(lowest-highest); load average %.1f before, %.1f after\n",
                    pairs, loadBefore, LoadAverage());
        std::printf("%-20s %-18s %-18s %-18s %-18s\n", "scenario", "fps", "lat p50", "lat p99", "cpu/frame");
        for (int paced : {1, 0})
            for (int rings : {1, 16, 64, 128}) {
                const std::string k = Key(rings, paced != 0);
                auto a = g_results.find("ring " + k);
                auto b = g_results.find("deque " + k);
                if (a == g_results.end() || b == g_results.end())
                    continue;
                auto field = [](const std::vector<Result>& v, double Result::*f) {
                    std::vector<double> out;
                    for (const Result& r : v)
                        out.push_back(r.*f);
                    return out;
                };
                std::printf("%-20s %-18s %-18s %-18s %-18s\n", k.c_str(),
                            RatioText(field(a->second, &Result::fps), field(b->second, &Result::fps)).c_str(),
                            RatioText(field(a->second, &Result::p50), field(b->second, &Result::p50)).c_str(),
                            RatioText(field(a->second, &Result::p99), field(b->second, &Result::p99)).c_str(),
                            RatioText(field(a->second, &Result::cpuUs), field(b->second, &Result::cpuUs)).c_str());
            }
        std::printf("\nmedians, ours | baseline (lost: most in one run)\n%-20s %-22s %-22s %-22s %-14s\n", "scenario",
                    "fps", "lat p99 us", "cpu us/frame", "lost");
        for (int paced : {1, 0})
            for (int rings : {1, 16, 64, 128}) {
                const std::string k = Key(rings, paced != 0);
                auto a = g_results.find("ring " + k);
                auto b = g_results.find("deque " + k);
                if (a == g_results.end() || b == g_results.end())
                    continue;
                auto med = [](const std::vector<Result>& v, double Result::*f) {
                    std::vector<double> out;
                    for (const Result& r : v)
                        out.push_back(r.*f);
                    return Median(out);
                };
                auto most = [](const std::vector<Result>& v) {
                    long n = 0;
                    for (const Result& r : v)
                        n = std::max(n, r.lost);
                    return n;
                };
                char fps[32], p99[32], cpu[32], lost[32];
                std::snprintf(lost, sizeof lost, "%ld | %ld", most(a->second), most(b->second));
                std::snprintf(fps, sizeof fps, "%.0f | %.0f", med(a->second, &Result::fps), med(b->second, &Result::fps));
                std::snprintf(p99, sizeof p99, "%.0f | %.0f", med(a->second, &Result::p99), med(b->second, &Result::p99));
                std::snprintf(cpu, sizeof cpu, "%.2f | %.2f", med(a->second, &Result::cpuUs),
                              med(b->second, &Result::cpuUs));
                std::printf("%-20s %-22s %-22s %-22s %-14s\n", k.c_str(), fps, p99, cpu, lost);
            }
    }
    if (ringOnly)
        return 0;

    std::printf("\nTCP ingest at 25 fps (LAN channel into a ring / plain length-prefixed reader), %d s each, "
                "median of %d pairs (lowest-highest); load average %.1f\n",
                kIngestSeconds, pairs, LoadAverage());
    std::printf("%-14s %10s %10s %12s %12s %-18s %12s %12s\n", "case", "fps ours", "fps plain", "cpu us ours",
                "cpu us plain", "cpu ratio", "peak RSS ours", "plain (MB)");
    for (size_t bytes : {static_cast<size_t>(30 * 1024), static_cast<size_t>(200 * 1000)})
        for (int streams : {1, 16}) {
            std::vector<double> fa, fb, ca, cb, ra, rb;
            for (int pair = 0; pair < pairs; ++pair)
                for (int side = 0; side < 2; ++side) {
                    const bool ours = (side == 0) == (pair % 2 == 0);
                    const IngestResult r = IngestInChild(camera, ours, streams, bytes);
                    (ours ? fa : fb).push_back(r.fps);
                    (ours ? ca : cb).push_back(r.cpuUs);
                    (ours ? ra : rb).push_back(r.rssMb);
                }
            const std::string name = std::to_string(streams) + " x " + std::to_string(bytes / 1000) + " kB";
            std::printf("%-14s %10.1f %10.1f %12.1f %12.1f %-18s %12.1f %12.1f\n", name.c_str(), Median(fa),
                        Median(fb), Median(ca), Median(cb), RatioText(ca, cb).c_str(), Median(ra), Median(rb));
        }
    return 0;
}
