// --lab of p2p_first_frame_bench: time from KavexRuviru_PlayDevice to the first
// frame at the video library for each NAT pairing of the namespace lab, the
// mode decided by the stack itself (tests/ruviru/p2p/lab_play.h). Each pairing
// runs in a child process of its own (this program again, with --lab-child),
// because a process's Ruviru threads live in the client namespace they were
// started in. Each run opens the stack (not timed: Peldor's NAT check), plays,
// stops and logs out; a run counts only when the log names the pairing's mode.
#include "bench/p2p/p2p_lab_runs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ruviru/ruviru.h"
#include "tests/ruviru/p2p/lab_play.h"
#include "tests/ruviru/p2p/p2p_test_util.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 400;
constexpr int kPlayWaitMs = 60000;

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

const p2ptest::LabPairing* Find(const std::string& name)
{
    for (const p2ptest::LabPairing& p : p2ptest::LabPairings())
        if (name == p.name)
            return &p;
    return nullptr;
}

// Runs the child for one pairing; its "ms N" lines are the run times.
std::vector<double> ChildTimes(const std::string& self, const std::string& name, int runs)
{
    std::vector<double> times;
    int pipeFd[2];
    // Close-on-exec: only the child's stdout holds the pipe, not the servers the lab starts.
    if (pipe2(pipeFd, O_CLOEXEC) != 0)
        return times;
    const std::string n = std::to_string(runs);
    const char* argv[] = {self.c_str(), "--lab-child", name.c_str(), "--runs", n.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFd[1], 1);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFd[1]);
    if (rc != 0) {
        close(pipeFd[0]);
        std::fprintf(stderr, "%s: the child did not start\n", name.c_str());
        return times;
    }
    std::string out;
    char buffer[512];
    for (ssize_t got; (got = read(pipeFd[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(got));
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("ms ", 0) == 0)
            times.push_back(std::atof(line.c_str() + 3));
    return times;
}

void PrintRow(const p2ptest::LabPairing& p, std::vector<double> t, int asked)
{
    const std::string pair = std::string(p.client) + " / " + p.device;
    if (t.empty()) {
        std::printf("| %-27s | %-5s | %3d/%-3d | %8s | %8s | %8s |\n", pair.c_str(), p.mode, 0, asked, "-", "-", "-");
        return;
    }
    std::sort(t.begin(), t.end());
    const std::size_t n = t.size();
    const double median = n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
    std::printf("| %-27s | %-5s | %3zu/%-3d | %8.1f | %8.1f | %8.1f |\n", pair.c_str(), p.mode, n, asked, median,
                t.front(), t.back());
    std::fflush(stdout);
}

} // namespace

int RunLabTable(const std::string& self, int runs, const std::string& names)
{
    std::vector<const p2ptest::LabPairing*> chosen;
    if (names.empty()) {
        for (const p2ptest::LabPairing& p : p2ptest::LabPairings())
            chosen.push_back(&p);
    } else {
        std::stringstream list(names);
        for (std::string name; std::getline(list, name, ',');) {
            if (name.empty())
                continue;
            const p2ptest::LabPairing* p = Find(name);
            if (!p) {
                std::fprintf(stderr, "unknown pairing %s; the pairings:", name.c_str());
                for (const p2ptest::LabPairing& q : p2ptest::LabPairings())
                    std::fprintf(stderr, " %s", q.name);
                std::fprintf(stderr, "\n");
                return 2;
            }
            chosen.push_back(p);
        }
    }
    std::printf("PlayDevice to the first frame at the video library, ms (namespace lab, mode decided)\n");
    std::printf("| %-27s | %-5s | %7s | %8s | %8s | %8s |\n", "client NAT / device NAT", "mode", "runs", "median",
                "min", "max");
    std::printf("|-----------------------------|-------|---------|----------|----------|----------|\n");
    std::fflush(stdout);
    int failed = 0;
    for (const p2ptest::LabPairing* p : chosen) {
        const std::vector<double> t = ChildTimes(self, p->name, runs);
        failed += runs - static_cast<int>(t.size());
        PrintRow(*p, t, runs);
    }
    return failed ? 1 : 0;
}

int RunLabChild(const std::string& name, int runs)
{
    const p2ptest::LabPairing* p = Find(name);
    if (!p) {
        std::fprintf(stderr, "unknown pairing %s\n", name.c_str());
        return 2;
    }
    p2ptest::LabPlay play(*p, "pb" + std::to_string(getpid()), kFrames);
    const std::string error = play.Up();
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        return 1;
    }
    for (int run = 0; run < runs; ++run) {
        p2ptest::LogRecorder& log = p2ptest::FreshLog();
        const std::string init = play.Init();
        if (!init.empty()) {
            std::fprintf(stderr, "%s run %d: %s\n", name.c_str(), run + 1, init.c_str());
            KavexRuviru_LogoutServer();
            continue;
        }
        const auto start = Clock::now();
        const int screen = play.Play(false);
        double ms = -1;
        if (screen >= 0 && Until([&] { return play.FramesIn(screen) > 0; }, kPlayWaitMs))
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        else
            std::fprintf(stderr, "%s run %d: no frame\n", name.c_str(), run + 1);
        if (ms >= 0 && !log.Has(play.ModeLogText())) {
            std::fprintf(stderr, "%s run %d: the log does not name %s\n", name.c_str(), run + 1, p->mode);
            ms = -1;
        }
        if (ms >= 0 && play.RelayAnswered() != (std::string(p->mode) == "FWD")) {
            std::fprintf(stderr, "%s run %d: the relay %s\n", name.c_str(), run + 1,
                         play.RelayAnswered() ? "carried the play" : "was not used");
            ms = -1;
        }
        if (screen >= 0)
            play.Stop(screen);
        KavexRuviru_LogoutServer();
        if (ms >= 0)
            std::printf("ms %.3f\n", ms);
        std::fflush(stdout);
    }
    return 0;
}
