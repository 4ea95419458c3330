// Time from KavexRuviru_PlayDevice to the first frame at the video library, for
// each connection mode that can be set up on loopback (forced TCP_C, TCP_S,
// UDP_S, UDP_C and FWD), and, behind --fallback, the time to the relay when UDP
// is decided but every datagram of the device is dropped on its way (Ruviru's
// own time-outs, about 90-105 s a run, so fewer runs by default). With --lab
// (root, the namespace lab of sim/natlab) it times every NAT pairing of the lab
// instead, the mode decided by the stack (p2p_lab_runs.cpp).
//
// The exports are driven in-process (the objects libruviru.so is made of), so
// that the NAT check goes to a fake Peldor that sends nothing at all and the
// modes can be forced without a ConnModeSet.Xml beside the library. Every
// address used is in 127.0.0.0/8. Each run opens the stack (not timed), plays,
// stops and logs out; the play's login to the device's server is in the time,
// as a user's first play has it.
//
//   p2p_first_frame_bench [--runs N] [--modes TCP_C,UDP_S,...] [--fallback] [--fallback-runs N]
//   p2p_first_frame_bench --lab [--runs N] [--pairings NAME,...]
#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/p2p/p2p_lab_runs.h"
#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "ruviru/ruviru.h"
#include "ruviru/ruviru_app.h"
#include "sim/impair/impair_relay.h"
#include "sim/media/device_media.h"
#include "sim/signal_server.h"
#include "tests/ruviru/p2p/p2p_test_util.h"

using p2ptest::FakePeldor;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFrames = 400;     // more than any run needs before its first frame
constexpr int kPlayWaitMs = 30000;
constexpr int kFallbackWaitMs = 200000;

struct Notes {
    std::mutex m;
    std::vector<std::string> all;
    static void Fn(const char* text, int code, int success, void* cookie)
    {
        auto* n = static_cast<Notes*>(cookie);
        std::lock_guard<std::mutex> hold(n->m);
        n->all.push_back(std::string(text) + " " + std::to_string(code) + " " + std::to_string(success & 0xFF));
    }
    bool Has(const std::string& note)
    {
        std::lock_guard<std::mutex> hold(m);
        return std::find(all.begin(), all.end(), note) != all.end();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(m);
        all.clear();
    }
};

std::vector<std::string> MakeFrames(int n)
{
    std::vector<std::string> frames;
    for (int i = 0; i < n; ++i) {
        std::string f("\0\0\0\x01", 4);
        f += static_cast<char>(i == 0 ? 0x67 : 0x41);
        f += "frame " + std::to_string(i) + ":";
        f.resize(180 + static_cast<std::size_t>(i % 7) * 40, static_cast<char>('a' + i % 26));
        frames.push_back(f);
    }
    return frames;
}

// Polls tighter than the tests' wait: what is measured here is the wait itself.
template <class F> bool Until(F done, int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
}

struct Scenario {
    std::string name;     // the forced mode, or "UDP->FWD"
    bool udp = false;     // the device sends UDP (from 127.0.0.2)
    bool relay = false;   // a relay server is offered
    bool fallback = false; // nothing forced, the device's datagrams all dropped
    std::string serverIp; // a host of its own: the stack keeps one server record per host
};

class Bench {
public:
    Bench()
    {
        FakePeldor::Get().Reset(2, "127.0.0.1", "127.0.0.1", 0); // a cone NAT on both sides
        CP2PClientStack& stack = RuviruApp().m_p2p.Stack();
        stack.SetPeldorCalls(FakePeldor::Calls());
        stack.SetConnModeForce(&m_forced);
    }

    // Milliseconds to the first frame of each run; a failed run is reported and left out.
    std::vector<double> Run(const Scenario& s, int runs)
    {
        std::vector<double> times;
        m_forced = ConnModeForce();
        if (!s.fallback) {
            const std::string text = "<Mode>" + s.name + "</Mode>";
            if (!ParseConnModeSet(text.c_str(), text.size(), &m_forced)) {
                std::fprintf(stderr, "%s: the mode does not parse\n", s.name.c_str());
                return times;
            }
        }
        const std::string id = "CAM" + std::to_string(++m_devices);
        const std::vector<std::string> frames = MakeFrames(kFrames);
        sim::SignalServer server;
        sim::SimDevice d;
        d.id = id;
        d.gip = d.lip = s.udp ? "127.0.0.2" : "127.0.0.1";
        d.media = true;
        if (!s.relay || s.fallback)
            d.mediaScript.frames = frames;
        server.AddDevice(d);
        if (!server.Start(s.serverIp.c_str())) {
            std::fprintf(stderr, "%s: the server does not start on %s\n", s.name.c_str(), s.serverIp.c_str());
            return times;
        }
        for (int run = 0; run < runs; ++run) {
            const double ms = OneRun(s, id, server, frames);
            if (ms >= 0)
                times.push_back(ms);
            if (s.fallback)
                std::fprintf(stderr, "%s run %d: %.0f ms\n", s.name.c_str(), run + 1, ms);
        }
        server.Stop();
        return times;
    }

private:
    double OneRun(const Scenario& s, const std::string& id, sim::SignalServer& server,
                  const std::vector<std::string>& frames)
    {
        const std::string key = id + ":0";
        sim::DeviceMedia relay; // serves one connection: one for each run
        if (s.relay) {
            sim::MediaScript script;
            script.deviceId = id;
            script.frames = frames;
            relay.SetScript(script);
            if (!relay.ListenRelay()) {
                std::fprintf(stderr, "%s: the relay does not listen\n", s.name.c_str());
                return -1;
            }
        }
        const int relayPort = s.relay ? relay.TcpPort() : 0;
        m_notes.Clear();
        KavexRuviru_SetP2pParameter("PUC-BENCH", &Notes::Fn, &m_notes);
        S_P2P_INIT_PARAM p{};
        std::snprintf(p.stunHost, sizeof p.stunHost, "127.0.0.1");
        p.stunPort = 3478;
        std::snprintf(p.serverHost, sizeof p.serverHost, "%s", s.serverIp.c_str());
        p.serverPort = server.Port();
        CP2PClientStack& stack = RuviruApp().m_p2p.Stack();
        if (KavexRuviru_InitP2p(p) != 1 || !Until([&] { return stack.IsOpen(); }, kPlayWaitMs)) {
            std::fprintf(stderr, "%s: the stack does not open\n", s.name.c_str());
            KavexRuviru_LogoutServer();
            return -1;
        }
        sim::ImpairRelay drop;
        if (s.udp) {
            // On loopback the client's public UDP port is its socket's own, or,
            // for the fallback, a relay in front of it that drops everything.
            S_PU_NAT_INFO nat = stack.ClientNat();
            sockaddr_in a{};
            socklen_t n = sizeof a;
            getsockname(stack.UdpSocket(), reinterpret_cast<sockaddr*>(&a), &n);
            nat.gvp_udp = ntohs(a.sin_port);
            if (s.fallback) {
                std::string error;
                if (!drop.Start("127.0.0.1", 0, "127.0.0.1", ntohs(a.sin_port), &error)) {
                    std::fprintf(stderr, "%s: %s\n", s.name.c_str(), error.c_str());
                    KavexRuviru_LogoutServer();
                    return -1;
                }
                drop.SetDrop(100);
                nat.gvp_udp = drop.Port();
            }
            stack.SetClientNat(nat);
        }
        const int screen = KavexVideo_GetFreeId(key.c_str());
        KavexVideo_PlayWaitInputStreamX(screen, nullptr);
        auto framesIn = [&] {
            KavexVideoJournal j{};
            KavexVideoTest_GetJournal(screen, &j);
            return j.wholeFrames + j.rtpPayloads;
        };
        const auto start = Clock::now();
        double ms = -1;
        if (KavexRuviru_PlayDevice(screen, nullptr, id.c_str(), s.serverIp.c_str(), server.Port(), "127.0.0.1",
                                   relayPort, 0, 1) == 1 &&
            Until([&] { return framesIn() > 0; }, s.fallback ? kFallbackWaitMs : kPlayWaitMs))
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        else
            std::fprintf(stderr, "%s: no frame\n", s.name.c_str());
        // A run counts only where the mode asked for is the one that played.
        const std::vector<std::string> media = server.MediaLog();
        const std::string kind = s.relay ? "" : s.udp ? " UDP" : s.name == "TCP_S" ? " TCP_S" : " TCP_C";
        if (ms >= 0 && !kind.empty() && (media.empty() || media.back().rfind(id + kind, 0) != 0)) {
            std::fprintf(stderr, "%s: the device was asked for %s\n", s.name.c_str(),
                         media.empty() ? "no media" : media.back().c_str());
            ms = -1;
        }
        if (s.fallback && ms >= 0) {
            // What took over once the dropped UDP gave up: the relay, or a mode the device also answers.
            const sim::ImpairCounts c = drop.Counts();
            std::fprintf(stderr, "%s: first frame through %s; UDP time-out notify %s; drop relay took %llu, passed %llu\n",
                         s.name.c_str(), relay.Answered() ? "the relay" : media.empty() ? "?" : media.back().c_str(),
                         m_notes.Has(key + " 11 0") ? "seen" : "not seen",
                         static_cast<unsigned long long>(c.received), static_cast<unsigned long long>(c.sent));
        }
        KavexRuviru_StopVideo(screen);
        KavexVideo_Stop(screen);
        KavexRuviru_LogoutServer();
        drop.Stop();
        relay.Stop();
        return ms;
    }

    ConnModeForce m_forced;
    Notes m_notes;
    int m_devices = 0;
};

void PrintRow(const std::string& name, std::vector<double> t, int asked)
{
    if (t.empty()) {
        std::printf("| %-9s | %3d/%-3d | %10s | %10s | %10s |\n", name.c_str(), 0, asked, "-", "-", "-");
        return;
    }
    std::sort(t.begin(), t.end());
    const std::size_t n = t.size();
    const double median = n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
    std::printf("| %-9s | %3zu/%-3d | %10.1f | %10.1f | %10.1f |\n", name.c_str(), n, asked, median, t.front(),
                t.back());
    std::fflush(stdout);
}

int Number(const char* text, const char* what)
{
    char* end = nullptr;
    const long v = std::strtol(text ? text : "", &end, 10);
    if (!text || *end || v < 1 || v > 1000) {
        std::fprintf(stderr, "%s takes a count from 1 to 1000\n", what);
        std::exit(2);
    }
    return static_cast<int>(v);
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 10, fallbackRuns = 3;
    bool fallback = false, lab = false;
    std::string modes = "TCP_C,TCP_S,UDP_S,UDP_C,FWD", pairings, labChild;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--runs") {
            runs = Number(next, "--runs");
            ++i;
        } else if (a == "--fallback-runs") {
            fallbackRuns = Number(next, "--fallback-runs");
            ++i;
        } else if (a == "--modes" && next) {
            modes = next;
            ++i;
        } else if (a == "--fallback") {
            fallback = true;
        } else if (a == "--lab") {
            lab = true;
        } else if (a == "--pairings" && next) {
            pairings = next;
            ++i;
        } else if (a == "--lab-child" && next) {
            labChild = next;
            ++i;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--runs N] [--modes TCP_C,TCP_S,UDP_S,UDP_C,FWD] [--fallback] "
                         "[--fallback-runs N]\n       %s --lab [--runs N] [--pairings NAME,...]\n",
                         argv[0], argv[0]);
            return 2;
        }
    }
    if (!labChild.empty())
        return RunLabChild(labChild, runs);
    if (lab)
        return RunLabTable("/proc/self/exe", runs, pairings);
    const std::vector<Scenario> all = {
        {"TCP_C", false, false, false, "127.0.0.21"}, {"TCP_S", false, false, false, "127.0.0.22"},
        {"UDP_S", true, false, false, "127.0.0.23"},  {"UDP_C", true, false, false, "127.0.0.24"},
        {"FWD", false, true, false, "127.0.0.25"},
    };
    std::vector<Scenario> chosen;
    std::stringstream list(modes);
    for (std::string m; std::getline(list, m, ',');) {
        if (m.empty())
            continue;
        auto it = std::find_if(all.begin(), all.end(), [&](const Scenario& s) { return s.name == m; });
        if (it == all.end()) {
            std::fprintf(stderr, "unknown mode %s\n", m.c_str());
            return 2;
        }
        chosen.push_back(*it);
    }
    if (fallback)
        chosen.push_back({"UDP->FWD", true, true, true, "127.0.0.26"});

    Bench bench;
    std::printf("PlayDevice to the first frame at the video library, ms (loopback)\n");
    std::printf("| %-9s | %7s | %10s | %10s | %10s |\n", "mode", "runs", "median", "min", "max");
    std::printf("|-----------|---------|------------|------------|------------|\n");
    int failed = 0;
    for (const Scenario& s : chosen) {
        const int asked = s.fallback ? fallbackRuns : runs;
        const std::vector<double> t = bench.Run(s, asked);
        failed += asked - static_cast<int>(t.size());
        PrintRow(s.name, t, asked);
    }
    return failed ? 1 : 0;
}
