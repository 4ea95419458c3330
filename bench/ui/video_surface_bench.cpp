// Frames through the per-window video surface: one put (copy into the writer's
// buffer, swap, coalesced repaint post) for CIF, D1 and 1080p pictures, and 72 panes
// each fed by its own worker while one GUI thread pumps and takes the newest picture
// of each pane. Reported: puts per second, repaint posts per put (coalescing) and
// buffer growths (allocations: three per pane at the most).
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/ui/core/ui_core.h"

namespace {

class CPane : public CCmdTarget {
public:
    CPane() : m_hWnd(ui::RegisterWindow(this)) {}
    ~CPane() override { ui::UnregisterWindow(m_hWnd); }
    HWND m_hWnd;
};

void BM_PutFrame(benchmark::State& state)
{
    ui::SetGuiThread();
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<std::uint32_t> frame(static_cast<std::size_t>(w * h), 0xFF336699u);
    CPane pane;
    for (auto _ : state) {
        ui::PutVideoFrame(pane.m_hWnd, frame.data(), w, h, w * 4);
        ui::ProcessPending();
    }
    ui::VideoSurfaceStats st{};
    ui::GetVideoStats(pane.m_hWnd, &st);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * w * h * 4);
    state.counters["growths"] = static_cast<double>(st.bufferGrowths);
}
BENCHMARK(BM_PutFrame)->Args({352, 288})->Args({704, 576})->Args({1920, 1080});

void BM_SeventyTwoPanes(benchmark::State& state)
{
    ui::SetGuiThread();
    constexpr int kPanes = 72, kW = 352, kH = 288;
    std::vector<std::unique_ptr<CPane>> panes;
    for (int i = 0; i < kPanes; ++i)
        panes.push_back(std::make_unique<CPane>());
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::vector<std::thread> workers;
        for (auto& p : panes)
            workers.emplace_back([&stop, h = p->m_hWnd] {
                std::vector<std::uint32_t> frame(kW * kH, 0xFF112233u);
                while (!stop)
                    ui::PutVideoFrame(h, frame.data(), kW, kH, kW * 4);
            });
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < end) {
            ui::ProcessPending();
            for (auto& p : panes) {
                ui::VideoPicture pic{};
                ui::AcquireVideoPicture(p->m_hWnd, &pic);
            }
        }
        stop = true;
        for (auto& t : workers)
            t.join();
        ui::ProcessPending();
    }
    std::uint64_t puts = 0, posts = 0, growths = 0;
    for (auto& p : panes) {
        ui::VideoSurfaceStats st{};
        ui::GetVideoStats(p->m_hWnd, &st);
        puts += st.puts;
        posts += st.repaintPosts;
        growths += st.bufferGrowths;
    }
    state.counters["puts/s"] = benchmark::Counter(static_cast<double>(puts), benchmark::Counter::kIsRate);
    state.counters["posts/put"] = puts ? static_cast<double>(posts) / static_cast<double>(puts) : 0;
    state.counters["growths/pane"] = static_cast<double>(growths) / kPanes;
}
BENCHMARK(BM_SeventyTwoPanes)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
