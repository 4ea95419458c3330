// A private PulseAudio server for the sound tests (no sound card, no system
// server): a null sink "out" whose monitor tells what was played, and a 1 kHz
// sine source "mic" as the default source. Ends with the object.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/video/media_fixture.h"

namespace vtest {

inline pid_t Spawn(const std::vector<std::string>& args, const std::string& out = "")
{
    pid_t pid = fork();
    if (pid == 0) {
        // A test that dies leaves no server or recorder behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (!out.empty()) {
            FILE* f = std::fopen(out.c_str(), "wb");
            if (f)
                dup2(fileno(f), 1);
        }
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

inline void End(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// Frequency by zero crossings, and the RMS, of 16-bit samples.
inline double Frequency(const std::vector<std::int16_t>& s, size_t from, size_t n)
{
    int crossings = 0;
    for (size_t i = from + 1; i < from + n && i < s.size(); ++i)
        crossings += (s[i - 1] < 0) != (s[i] < 0);
    return crossings / 2.0 / (n / 8000.0);
}

inline double Rms(const std::vector<std::int16_t>& s, size_t from, size_t n)
{
    double sum = 0;
    size_t k = 0;
    for (size_t i = from; i < from + n && i < s.size(); ++i, ++k)
        sum += static_cast<double>(s[i]) * s[i];
    return k ? std::sqrt(sum / k) : 0;
}

class PulseServer {
public:
    PulseServer()
    {
        m_dir = std::filesystem::path(::testing::TempDir()) / ("pulse_" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
        setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
        setenv("HOME", m_dir.c_str(), 1);
        const std::string socket = (m_dir / "native").string();
        m_pid = Spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                       "--disable-shm=yes", "--log-level=error", "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
                       "--load=module-null-sink sink_name=out rate=8000 channels=1",
                       "--load=module-sine-source source_name=mic rate=8000 frequency=1000"});
        setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        m_ready = Eventually([&] { return Run({"pactl", "info"}) == 0; }, 15000) &&
                  Run({"pactl", "set-default-source", "mic"}) == 0 && Run({"pactl", "set-default-sink", "out"}) == 0;
    }
    ~PulseServer()
    {
        End(m_pid);
        unsetenv("PULSE_SERVER");
        std::filesystem::remove_all(m_dir);
    }
    bool Ready() const { return m_ready; }
    const std::filesystem::path& Dir() const { return m_dir; }

private:
    std::filesystem::path m_dir;
    pid_t m_pid = -1;
    bool m_ready = false;
};

} // namespace vtest
