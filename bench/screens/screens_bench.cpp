// screens_bench: the screen grid at 1920 x 1080 on a real X server, fed by N
// simulated LAN cameras streaming the 1080p25 fixture through their cameras and
// Ruviru's LAN play (36: one page of 36 screens; 72: 36 screens paged with
// WM_ROLLPLAY_NEXT). Runs in a network namespace of its own; the cameras live in
// a child process so that this program's CPU is the viewer's alone (the X
// server's apart). Over the measured window it prints this program's CPU per
// decoded and per drawn frame against `ffmpeg -threads 1 -i FILE -f null -`'s
// CPU per frame of the same file, frames sent, decoded, drawn, dropped, and the
// core count. Needs root (the namespace) and a display:
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" screens_bench [--streams 36,72] [--seconds 30] [--file hd.h264]
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/controls/control_factory.h"
#include "platform/ui/qt/ui.h"
#include "platform/ui/qt/win_app.h"
#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "platform/win/message_box.h"
#include "ruviru/ruviru.h"
#include "sim/camera/annexb.h"
#include "sim/camera/lan_camera.h"
#include "zelvaro/app/zelvaro_app.h"
#include "zelvaro/camera/common_camera.h"
#include "zelvaro/res/templates.h"
#include "zelvaro/screens/video_screen.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds(const rusage& u)
{
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double SelfCpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return CpuSeconds(u);
}

int Run(const std::vector<std::string>& args)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The cameras' process: n sim cameras on 127.0.0.2 onwards. It writes their
// video ports, then answers each byte read with the frames sent so far, and
// ends when its input closes.
struct SimProcess {
    pid_t pid = -1;
    int toChild = -1, fromChild = -1;
    std::vector<int> ports;

    bool Start(int n, const std::vector<sim::Frame>& frames)
    {
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            close(down[1]);
            close(up[0]);
            std::vector<std::unique_ptr<sim::LanCamera>> sims;
            for (int i = 0; i < n; ++i) {
                sim::LanCameraConfig c;
                c.address = "127.0.0." + std::to_string(2 + i);
                c.safeLoginPort = 0;
                c.puaId = "BENCH" + std::to_string(i);
                c.frames = frames;
                sims.push_back(std::make_unique<sim::LanCamera>(c));
                std::string error;
                int port = sims.back()->Start(&error) ? sims.back()->VideoPort() : -1;
                if (write(up[1], &port, sizeof port) != sizeof port)
                    _exit(1);
            }
            char b;
            while (read(down[0], &b, 1) == 1) {
                long sent = 0;
                for (auto& s : sims)
                    sent += s->Stats().framesSent;
                if (write(up[1], &sent, sizeof sent) != sizeof sent)
                    break;
            }
            for (auto& s : sims)
                s->Stop();
            _exit(0);
        }
        close(down[0]);
        close(up[1]);
        toChild = down[1];
        fromChild = up[0];
        for (int i = 0; i < n; ++i) {
            int port = -1;
            if (read(fromChild, &port, sizeof port) != sizeof port || port <= 0)
                return false;
            ports.push_back(port);
        }
        return true;
    }
    long Sent()
    {
        long sent = 0;
        char b = 's';
        if (write(toChild, &b, 1) != 1 || read(fromChild, &sent, sizeof sent) != sizeof sent)
            return -1;
        return sent;
    }
    void Stop()
    {
        if (toChild >= 0)
            close(toChild);
        if (fromChild >= 0)
            close(fromChild);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        toChild = fromChild = pid = -1;
    }
};

class COwner : public CWnd, public IRollPlayFlag {
public:
    BOOL IsRollPlay() const override { return m_bRollPlay; }
    BOOL m_bRollPlay = FALSE;
};

void Pump(int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

struct Counts {
    long decoded = 0, drawn = 0, dropped = 0;
};
Counts Sum(const std::vector<int>& ids)
{
    Counts c;
    for (int id : ids) {
        KavexVideoJournal j{};
        if (KavexVideoTest_GetJournal(id, &j)) {
            c.decoded += static_cast<long>(j.decoded);
            c.drawn += static_cast<long>(j.drawn);
            c.dropped += static_cast<long>(j.dropped);
        }
    }
    return c;
}

struct Row {
    int streams = 0;
    double cpu = 0;
    long sent = 0;
    Counts counts;
    bool ok = false;
};

// Plays cameras first .. first + n - 1 (each run its own: the LAN library keeps
// a stopped device's node a while).
Row RunGrid(int n, double seconds, SimProcess& sims, int first)
{
    Row row;
    row.streams = n;
    if (static_cast<size_t>(first + n) > sims.ports.size())
        return row;
    KavexVideoTest_Reset();
    if (Kavex_Multicast_Init("234.10.10.74", 13074) != 1)
        std::fprintf(stderr, "screens_bench: Kavex_Multicast_Init failed\n");
    CZelvaroApp app;
    COwner owner;
    owner.Create(nullptr, "bench", WS_POPUP | WS_VISIBLE, CRect(0, 0, 1920, 1080), nullptr, 0);
    app.m_pMainWnd = &owner;
    app.m_nLoginMode = 0;
    CCamera::SetMainWindow(owner.m_hWnd);
    auto grid = std::make_unique<CDlgVideoScreen>();
    grid->Create(IDD_DLG_VIDEO_SCREEN, &owner);
    grid->MoveWindow(0, 0, 1920, 1080);
    grid->ShowWindow(SW_SHOW);
    Pump(100);
    std::vector<std::unique_ptr<CCommonCamera>> cameras;
    std::vector<int> ids;
    owner.m_bRollPlay = n > 36;
    for (int i = 0; i < n; ++i) {
        auto camera = std::make_unique<CCommonCamera>();
        camera->SetOwner(owner.m_hWnd);
        LanDevInfo info{};
        std::snprintf(info.devId, sizeof info.devId, "BENCH%d", first + i);
        info.type = 0x10101;
        std::snprintf(info.ip, sizeof info.ip, "127.0.0.%d", 2 + first + i);
        info.videoPort = static_cast<std::uint32_t>(sims.ports[static_cast<size_t>(first + i)]);
        std::snprintf(info.user, sizeof info.user, "admin");
        std::snprintf(info.password, sizeof info.password, "secret");
        camera->InitFromLanInfo(&info);
        // The first 36 grow the layout; the rest take hidden panes for the later page.
        CWndVideoPanel* pane = i < 36 ? grid->GetAFreeScreen() : grid->GetAnyFreeScreen();
        if (!pane || camera->Play(pane->m_hWnd, 0, 1) != 1) {
            std::fprintf(stderr, "screens_bench: camera %d did not play\n", i);
            continue;
        }
        ids.push_back(pane->m_nPlayId);
        cameras.push_back(std::move(camera));
    }
    // Every shown pane has a picture before the window starts.
    const auto limit = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        int waiting = 0;
        for (int k = 0; k < grid->m_nScreenNum; ++k) {
            CWndVideoPanel* p = grid->PaneAt(k);
            KavexVideoJournal j{};
            if (p && p->m_bUsed && (!KavexVideoTest_GetJournal(p->m_nPlayId, &j) || j.drawn == 0))
                ++waiting;
        }
        if (waiting == 0 || Clock::now() > limit)
            break;
        Pump(50);
    }
    const Counts before = Sum(ids);
    const long sentBefore = sims.Sent();
    const double cpuBefore = SelfCpu();
    // The window: the event loop sleeps between events, as the viewer's does.
    QEventLoop loop;
    QTimer page;
    QObject::connect(&page, &QTimer::timeout, [&] { grid->SendMessage(WM_ROLLPLAY_NEXT); });
    if (n > 36)
        page.start(5000);
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    page.stop();
    row.cpu = SelfCpu() - cpuBefore;
    const Counts after = Sum(ids);
    row.sent = sims.Sent() - sentBefore;
    row.counts = {after.decoded - before.decoded, after.drawn - before.drawn, after.dropped - before.dropped};
    row.ok = ids.size() == static_cast<size_t>(n);
    if (std::getenv("SCREENS_BENCH_DEBUG") && !ids.empty()) {
        KavexVideoJournal j{};
        KavexVideoTest_GetJournal(ids[0], &j);
        std::fprintf(stderr, "id %d state %d inputs %ld whole %ld decoded %ld drawn %ld errors %ld\n", ids[0], j.state,
                     static_cast<long>(j.inputs), static_cast<long>(j.wholeFrames), static_cast<long>(j.decoded),
                     static_cast<long>(j.drawn), static_cast<long>(j.errors));
    }

    cameras.clear();
    grid->DestroyWindow();
    grid.reset();
    Kavex_Multicast_Terminal();
    CCamera::SetMainWindow(nullptr);
    owner.DestroyWindow();
    app.m_pMainWnd = nullptr;
    ui::ProcessPending();
    return row;
}

// ffmpeg decoding the file once on one thread: CPU seconds.
double FfmpegCpu(const std::string& file)
{
    pid_t pid = fork();
    if (pid == 0) {
        execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", file.c_str(), "-f", "null", "-",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? CpuSeconds(u) : -1;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> counts = {36, 72};
    double seconds = 30;
    std::string file = std::string(std::getenv("CAMC_MEDIA") ? std::getenv("CAMC_MEDIA") : "build/release/media") +
                       "/hd.h264";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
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
    std::vector<std::uint8_t> bytes;
    sim::ReadFileBytes(file, bytes);
    const std::vector<sim::Frame> frames = sim::SplitAnnexB(bytes);
    if (frames.empty()) {
        std::fprintf(stderr, "screens_bench: no frames in %s (scripts/make-test-media makes it)\n", file.c_str());
        return 1;
    }
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "screens_bench: no display (run it under xvfb-run)\n");
        return 1;
    }
    // A network namespace of our own with lo up and multicast routed on it: the cameras' addresses are ours alone.
    if (unshare(CLONE_NEWNET) != 0 || Run({"ip", "link", "set", "lo", "up", "multicast", "on"}) != 0 ||
        Run({"ip", "route", "add", "224.0.0.0/4", "dev", "lo"}) != 0) {
        std::fprintf(stderr, "screens_bench: no network namespace (needs root)\n");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    const double ffCpu = FfmpegCpu(file);
    const double ffPerFrame = ffCpu > 0 ? ffCpu / static_cast<double>(frames.size()) : 0;
    // The cameras' process is forked before this one starts any thread.
    SimProcess sims;
    int total = 0;
    for (int n : counts)
        total += n;
    if (total > 250 || !sims.Start(total, frames)) {
        std::fprintf(stderr, "screens_bench: the cameras did not start\n");
        sims.Stop();
        return 1;
    }

    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication qapp(argc, argv);
    ui::SetGuiThread();
    ui::qt::StartWindowSystem();
    ui::InstallResources();
    RegisterViewerTemplates();
    SetMessageBoxHook([](const MessageBoxCall&) { return IDOK; });

    std::printf("cores %u; %zu frames of %s; ffmpeg -threads 1: %.2f ms CPU a frame; %.0f s a run\n",
                std::thread::hardware_concurrency(), frames.size(), file.c_str(), ffPerFrame * 1000, seconds);
    std::printf("| streams | CPU s | sent | decoded | drawn | dropped | ms CPU/decoded | ms CPU/drawn | ffmpeg ms/frame | ratio |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    int rc = 0;
    int first = 0;
    for (int n : counts) {
        const Row r = RunGrid(n, seconds, sims, first);
        first += n;
        rc |= r.ok ? 0 : 1;
        const double perDecoded = r.counts.decoded ? r.cpu / static_cast<double>(r.counts.decoded) : 0;
        const double perDrawn = r.counts.drawn ? r.cpu / static_cast<double>(r.counts.drawn) : 0;
        std::printf("| %d | %.1f | %ld | %ld | %ld | %ld | %.2f | %.2f | %.2f | %.2f |\n", n, r.cpu, r.sent,
                    r.counts.decoded, r.counts.drawn, r.counts.dropped, perDecoded * 1000, perDrawn * 1000,
                    ffPerFrame * 1000, ffPerFrame > 0 ? perDecoded / ffPerFrame : 0);
        std::fflush(stdout);
    }
    SetMessageBoxHook({});
    ui::qt::StopWindowSystem();
    sims.Stop();
    return rc;
}
