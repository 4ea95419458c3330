// video_bench: the 1080p25 stream fed at 25 fps into N offscreen panes of
// 318 x 178 (a 36-pane layout of a 1920 x 1080 grid; 72: two grids) through the
// media layer and the window core's video surfaces, painted 1:1 by this
// program's GUI thread; then the same N streams decoded by N processes of
// `ffmpeg -threads 1 -re -i FILE -f null -`. Prints CPU per displayed frame over
// ffmpeg's CPU per decoded frame, frames dropped, decode-to-paint latency and
// the core count.
//
//   video_bench [--streams 36,72] [--seconds 10] [--file hd.h264]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/core/messages.h"
#include "platform/ui/core/ui_core.h"
#include "platform/ui/core/video_surface.h"
#include "platform/ui/core/window_table.h"
#include "platform/video/decoding_media.h"
#include "platform/video/ui_video_target.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Two pixels short of the 320 x 180 cell RunOurs steps by: six columns fill 1920 and six rows fill
// 1080, so neighbouring panes never touch.
constexpr int kPaneW = 318, kPaneH = 178;

// User plus system time. With RUSAGE_SELF it covers every thread of this process, so feeding,
// decoding and painting all count, while ffmpeg children, already waited for, do not.
double CpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Splits an H.264 Annex B file into one buffer per picture, with the parameter sets and other
// units that precede the picture at its front. A file that can't be opened gives an empty list,
// which main checks.
std::vector<Bytes> Frames(const std::string& file)
{
    FILE* f = std::fopen(file.c_str(), "rb");
    Bytes s;
    if (f) {
        std::uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            s.insert(s.end(), buf, buf + n);
        std::fclose(f);
    }
    std::vector<Bytes> frames;
    Bytes cur;
    bool picture = false;
    // The bound keeps one byte beyond the three-byte start code readable, so s[h] is there when
    // the unit's type is taken.
    for (size_t i = 0; i + 3 < s.size();) {
        if (!(s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1)) {
            ++i;
            continue;
        }
        size_t h = i + 3, next = h;
        while (next + 2 < s.size() && !(s[next] == 0 && s[next + 1] == 0 && s[next + 2] == 1))
            ++next;
        // Without a further start code the last unit runs to the end of the file.
        size_t end = next + 2 < s.size() ? next : s.size();
        // Zeros before the next start code aren't part of the unit: for 65 88 00 00 00 01 the scan
        // stops at the second zero, and this trims the first, leaving 65 88.
        while (end > h && s[end - 1] == 0)
            --end;
        const int type = s[h] & 0x1F;
        // The byte after the header opens with first_mb_in_slice, whose value 0 is coded as a
        // single 1 bit. A set top bit thus marks a picture's first slice; later slices of the same
        // picture stay with it.
        const bool slice = type >= 1 && type <= 5, first = slice && h + 1 < s.size() && (s[h + 1] & 0x80);
        // A new picture, or a unit that can only precede one, closes the current buffer once that
        // holds a slice. For units 7, 8, 5, 1 the 7 and 8 gather with the 5, and the 1 starts the
        // second buffer.
        if ((first || type == 6 || type == 7 || type == 8 || type == 9) && picture) {
            frames.push_back(std::move(cur));
            cur.clear();
            picture = false;
        }
        picture |= slice;
        static const std::uint8_t kStart[4] = {0, 0, 0, 1};
        cur.insert(cur.end(), kStart, kStart + 4);
        cur.insert(cur.end(), s.begin() + static_cast<long>(h), s.begin() + static_cast<long>(end));
        i = next;
    }
    // Units left over with no slice after them are dropped.
    if (picture)
        frames.push_back(std::move(cur));
    return frames;
}

// When each pane's pictures were committed, by the surface's put serial.
struct Stamps {
    std::mutex lock;
    std::map<std::uint32_t, std::map<std::uint64_t, Clock::time_point>> commits;
    // Commits counted per window. The count has to run in step with the surface's serial, since
    // Pane looks its stamp up by pic.serial.
    std::map<std::uint32_t, std::uint64_t> puts;
};
Stamps g_stamps;

// The window layer's target, with the time of each commit kept for the latency.
class StampedTarget final : public CVideoTarget {
public:
    // The id taken here must equal ui::HandleId of the same window, the key Pane uses.
    explicit StampedTarget(KAVEX_HWND w) : m_inner(MakeWindowTarget(w)), m_id(WindowHandleOf(w)) {}
    bool Size(int* w, int* h) override { return m_inner->Size(w, h); }
    std::uint32_t* Begin(int w, int h, int* stride) override { return m_inner->Begin(w, h, stride); }
    void Commit() override
    {
        m_inner->Commit();
        std::lock_guard<std::mutex> hold(g_stamps.lock);
        g_stamps.commits[m_id][++g_stamps.puts[m_id]] = Clock::now();
    }
    void SetText(const std::string& t) override { m_inner->SetText(t); }

private:
    std::unique_ptr<CVideoTarget> m_inner;
    std::uint32_t m_id;
};

// A pane: paints its newest picture 1:1 into the grid's frame buffer.
class Pane : public CCmdTarget {
public:
    Pane(std::vector<std::uint32_t>* screen, int x, int y)
        : m_hWnd(ui::RegisterWindow(this)), m_screen(screen), m_x(x), m_y(y)
    {
        ui::SetHandleClientSize(m_hWnd, kPaneW, kPaneH);
    }
    ~Pane() override { ui::UnregisterWindow(m_hWnd); }
    LRESULT DefWindowProc(UINT message, WPARAM, LPARAM) override
    {
        if (message != WM_UI_VIDEO_REPAINT)
            return 0;
        ui::VideoPicture pic{};
        // A repaint that brings no new picture isn't counted as painted.
        if (!ui::AcquireVideoPicture(m_hWnd, &pic) || pic.serial == m_lastSerial)
            return 0;
        // Rows stop at the end of the shared buffer and columns at its right edge, so a picture
        // larger than its pane can't write past the buffer.
        for (int row = 0; row < pic.height && static_cast<size_t>(m_y + row + 1) * 1920 <= m_screen->size(); ++row)
            std::memcpy(m_screen->data() + static_cast<size_t>(m_y + row) * 1920 + m_x, pic.data + row * pic.stride,
                        static_cast<size_t>(std::min(pic.width, 1920 - m_x)) * 4);
        // Taken after the copy, so the latency includes painting.
        const auto now = Clock::now();
        {
            std::lock_guard<std::mutex> hold(g_stamps.lock);
            auto& mine = g_stamps.commits[ui::HandleId(m_hWnd)];
            auto it = mine.find(pic.serial);
            if (it != mine.end())
                latencies.push_back(std::chrono::duration<double, std::milli>(now - it->second).count());
            // Also drops stamps of pictures that were replaced before being painted: going from
            // serial 5 to 8 removes 6, 7 and 8.
            mine.erase(mine.begin(), mine.upper_bound(pic.serial));
        }
        painted += 1;
        m_lastSerial = pic.serial;
        return 0;
    }
    HWND m_hWnd;
    long painted = 0;
    std::vector<double> latencies;

private:
    std::vector<std::uint32_t>* m_screen;
    int m_x, m_y;
    std::uint64_t m_lastSerial = 0;
};

struct Result {
    double cpuPerFrame = 0;
    // Coalesced pictures were drawn into the surface but replaced by a newer one before the GUI
    // thread painted them.
    long frames = 0, dropped = 0, coalesced = 0;
    double p50 = 0, p99 = 0;
};

Result RunOurs(int streams, double seconds, const std::vector<Bytes>& frames)
{
    ui::SetGuiThread();
    ui::BeginMessageLoop();
    VideoTargets() = [](KAVEX_HWND w) -> std::unique_ptr<CVideoTarget> { return std::make_unique<StampedTarget>(w); };
    // One 1920 x 1080 area per 36 panes, rounded up and stacked vertically: 36 streams give 1, 72
    // give 2.
    std::vector<std::uint32_t> screen(1920 * 1080 * ((streams + 35) / 36));
    std::vector<std::unique_ptr<Pane>> panes;
    auto media = std::make_unique<CDecodingMedia>();
    for (int i = 0; i < streams; ++i) {
        const int grid = i / 36, k = i % 36;
        // Stream 43 is grid 1, k 7: x 320, y 180 + 1080 = 1260.
        panes.push_back(std::make_unique<Pane>(&screen, (k % 6) * 320, (k / 6) * 180 + grid * 1080));
        media->OpenDisplay(i, reinterpret_cast<KAVEX_HWND>(panes.back()->m_hWnd));
    }
    // Read after the displays are open, so set-up isn't charged to the frames.
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    std::atomic<bool> done{false};
    // The feeder plays every stream at 25 fps, as Ruviru's play threads do.
    std::thread feeder([&] {
        const auto start = Clock::now();
        for (long n = 0; std::chrono::duration<double>(Clock::now() - start).count() < seconds; ++n) {
            // Deadlines count from the start, not from the previous frame, so a late round doesn't
            // shift later ones; the feeder catches up without sleeping.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * n));
            // The clip loops when the run outlasts it.
            const Bytes& f = frames[static_cast<size_t>(n) % frames.size()];
            for (int i = 0; i < streams; ++i)
                media->VideoFrame(i, f.data(), static_cast<int>(f.size()));
        }
        done = true;
    });
    ui::PumpUntil([&] { return done.load(); }, static_cast<DWORD>(seconds * 1000 + 30000));
    // The feeder uses media and frames by reference, so it must end before media is reset.
    feeder.join();
    ui::PumpUntil([] { return false; }, 300); // the last pictures
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    Result r;
    std::vector<double> lat;
    for (int i = 0; i < streams; ++i) {
        KavexVideoJournal j{};
        media->FillJournal(i, &j);
        r.dropped += j.dropped;
        r.coalesced += j.drawn - panes[static_cast<size_t>(i)]->painted;
        r.frames += panes[static_cast<size_t>(i)]->painted;
        lat.insert(lat.end(), panes[static_cast<size_t>(i)]->latencies.begin(), panes[static_cast<size_t>(i)]->latencies.end());
    }
    // The media goes before the panes, whose windows its targets write to; then the plain window
    // target is put back.
    media.reset();
    panes.clear();
    VideoTargets() = MakeWindowTarget;
    std::sort(lat.begin(), lat.end());
    if (!lat.empty()) {
        r.p50 = lat[lat.size() / 2];
        // With 200 samples this is index 198; with one sample, index 0.
        r.p99 = lat[std::min(lat.size() - 1, lat.size() * 99 / 100)];
    }
    r.cpuPerFrame = r.frames ? cpu / r.frames : 0;
    return r;
}

// All processes start before the first wait, so they decode side by side, and -re holds each to
// the clip's own rate.
Result RunFfmpeg(int streams, const std::string& file, long framesEach)
{
    std::vector<pid_t> pids;
    for (int i = 0; i < streams; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-re", "-i", file.c_str(), "-f",
                   "null", "-", static_cast<char*>(nullptr));
            // Reached only if exec fails. Unlike exit, _exit doesn't flush the child's copy of
            // buffered output, which would print the table header again.
            _exit(127);
        }
        pids.push_back(pid);
    }
    double cpu = 0;
    for (pid_t pid : pids) {
        int status = 0;
        rusage u{};
        // wait4 gives the usage of this one child, so each is added once.
        wait4(pid, &status, 0, &u);
        cpu += u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    Result r;
    r.frames = framesEach * streams;
    r.cpuPerFrame = r.frames ? cpu / r.frames : 0;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> counts = {36, 72};
    double seconds = 10;
    std::string file = std::string(std::getenv("CAMC_MEDIA") ? std::getenv("CAMC_MEDIA") : "build/release/media") +
                       "/hd.h264";
    // Options come in pairs; a last option without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--streams") {
            counts.clear();
            std::stringstream ss(argv[i + 1]);
            for (std::string n; std::getline(ss, n, ',');)
                counts.push_back(std::atoi(n.c_str()));
        } else if (a == "--seconds") {
            seconds = std::atof(argv[i + 1]);
        } else if (a == "--file") {
            file = argv[i + 1];
        }
    }
    const auto frames = Frames(file);
    if (frames.empty()) {
        std::fprintf(stderr, "video_bench: no frames in %s (scripts/make-test-media makes it)\n", file.c_str());
        return 1;
    }
    std::printf("cores %u, %zu frames of %s, panes %dx%d, %.0f s a run\n", std::thread::hardware_concurrency(),
                frames.size(), file.c_str(), kPaneW, kPaneH, seconds);
    std::printf("| streams | ours CPU ms/frame | ffmpeg CPU ms/frame | ratio | painted | dropped | coalesced | p50 ms | p99 ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (int n : counts) {
        // The two runs follow one another so that they don't compete for the cores.
        Result ff = RunFfmpeg(n, file, static_cast<long>(frames.size()));
        Result ours = RunOurs(n, seconds, frames);
        std::printf("| %d | %.2f | %.2f | %.2f | %ld | %ld | %ld | %.1f | %.1f |\n", n, ours.cpuPerFrame * 1000,
                    ff.cpuPerFrame * 1000, ff.cpuPerFrame > 0 ? ours.cpuPerFrame / ff.cpuPerFrame : 0, ours.frames,
                    ours.dropped, ours.coalesced, ours.p50, ours.p99);
        // Shows the row at once and leaves nothing buffered for the next round's forked children
        // to inherit.
        std::fflush(stdout);
    }
    return 0;
}
