// simcamera: a simulated camera's LAN side on one loopback address.
//
//   simcamera --address 127.0.0.2 --port 19000 --h264 FILE [--fps 25] [--audio]
//             [--card-dir DIR] [--safe-port N] [--seconds N]
//             [--control] [control-side flags: see ParseControlFlag]
//
// Runs until SIGINT or SIGTERM (or for --seconds), then prints what it served.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "sim/camera/control_camera.h"
#include "sim/camera/lan_camera.h"

namespace {
// The handler only sets a flag of the type that C and C++ allow a signal handler to write; main
// polls it and does the real shutdown outside the handler.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Usage()
{
    std::fprintf(stderr, "usage: simcamera --address A --port P --h264 FILE [--fps N] [--audio] [--card-dir DIR] "
                         "[--safe-port N] [--seconds N]\n");
    return 2;
}
}

// The exit status tells the causes apart: 2 for a bad command line, 1 when the stream file gives
// no frames or a side does not start, 0 after a normal run.
int main(int argc, char** argv)
{
    sim::LanCameraConfig config;
    sim::ControlCameraConfig control;
    bool controlOn = false;
    std::string controlError;
    std::string h264;
    int seconds = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves i on to the next word, so the loop does not read a flag's value as a flag; null
        // when the flag is the last word.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--audio") {
            config.audio = true;
            continue;
        }
        if (a == "--control") {
            controlOn = true;
            continue;
        }
        // The flags without a value have to be handled above this line, because from here on the
        // next word is consumed whatever the flag is.
        if (!(v = value()))
            return Usage();
        if (a == "--address")
            config.address = v;
        else if (a == "--port")
            config.videoPort = std::atoi(v);
        else if (a == "--h264")
            h264 = v;
        else if (a == "--fps")
            config.fps = std::atoi(v);
        else if (a == "--card-dir")
            config.cardDir = v;
        else if (a == "--safe-port")
            config.safeLoginPort = std::atoi(v);
        else if (a == "--seconds")
            seconds = std::atoi(v);
        else if (sim::ParseControlFlag(control, a, v, &controlError)) {
            // A recognised control flag can still carry a bad value, which shows as text in
            // controlError. A good one turns the control side on by itself, without --control.
            if (!controlError.empty()) {
                std::fprintf(stderr, "simcamera: %s\n", controlError.c_str());
                return 2;
            }
            controlOn = true;
        } else
            return Usage();
    }
    std::vector<std::uint8_t> bytes;
    if (h264.empty() || !sim::ReadFileBytes(h264, bytes)) {
        std::fprintf(stderr, "simcamera: cannot read the stream file '%s'\n", h264.c_str());
        return 1;
    }
    config.frames = sim::SplitAnnexB(bytes);
    if (config.frames.empty()) {
        std::fprintf(stderr, "simcamera: no frames in '%s'\n", h264.c_str());
        return 1;
    }
    sim::LanCamera camera(config);
    std::string error;
    if (!camera.Start(&error)) {
        std::fprintf(stderr, "simcamera: %s\n", error.c_str());
        return 1;
    }
    // Started after the camera because it needs the real video port, which is known only once
    // Start has bound it when --port is 0 or absent. The address and card directory are taken from
    // the camera, so both sides agree.
    std::unique_ptr<sim::ControlCamera> controlSide;
    if (controlOn) {
        control.address = config.address;
        control.cardDir = config.cardDir;
        control.videoPort = camera.VideoPort();
        controlSide = std::make_unique<sim::ControlCamera>(control);
        if (!controlSide->Start(&error)) {
            std::fprintf(stderr, "simcamera: %s\n", error.c_str());
            return 1;
        }
        std::printf("simcamera %s: control port %d, HTTP port %d\n", control.devId.c_str(), controlSide->ControlPort(),
                    controlSide->HttpPort());
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::printf("simcamera on %s: video port %d, safe-login port %d, %zu frames at %d fps\n", config.address.c_str(),
                camera.VideoPort(), camera.SafeLoginPort(), config.frames.size(), config.fps);
    // Output to a pipe is held in a buffer, so without the flush a program waiting to read the
    // ports would not see them while this one runs.
    std::fflush(stdout);
    // Counts in steps of 100 ms: --seconds 3 gives 30 passes, and 0 or less runs until a signal. A
    // signal is noticed within about one step.
    for (int t = 0; !g_stop && (seconds <= 0 || t < seconds * 10); ++t)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (controlSide) {
        controlSide->Stop();
        const sim::ControlCameraStats c = controlSide->Stats();
        std::printf("simcamera: %d announcements, %d probes, %d requests, %d bad, %d bad credentials, %d sets\n",
                    c.announcements, c.probes, c.requests, c.badRequests, c.badCredentials, c.sets);
    }
    // Stop joins the camera's threads, so the figures read after it are final.
    camera.Stop();
    sim::LanCameraStats s = camera.Stats();
    std::printf("simcamera: %d connections, %d safe logins, %ld frames, %ld bytes, %zu keep-alives, %ld talk bytes\n",
                s.connections, s.safeLogins, s.framesSent, s.bytesSent, s.keepAlives.size(), s.talkBytes);
    return 0;
}
