// rtpshim: forwards a packetiser's RTP to a multicast group with the camera's
// stream key added. Prints the port it listens on, then, when it ends, what it sent.
//   rtpshim [--listen ADDR:PORT] [--group ADDR:PORT] [--device ID] [--channel N]
//           [--plain] [--idle-ms MS]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/rtp/rtp_shim.h"

namespace {
// A signal handler takes no context argument, so it reaches the shim through this pointer.
sim::RtpShim* g_shim = nullptr;
// Stop merely stores an atomic flag; Run notices it on its next pass, after a poll of at most 50
// ms.
void OnSignal(int)
{
    if (g_shim)
        g_shim->Stop();
}
// Splits at the last colon, so "ADDR:13001" gives ADDR and 13001. Port text that is no number
// becomes 0, which passes the range check and means any free port when listening.
bool SplitAddress(const char* text, std::string* address, int* port)
{
    const char* colon = std::strrchr(text, ':');
    if (!colon)
        return false;
    *address = std::string(text, colon);
    *port = std::atoi(colon + 1);
    return *port >= 0 && *port <= 65535;
}
} // namespace

int main(int argc, char** argv)
{
    sim::RtpShimConfig config;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        // A value that does not split falls through the chain to the usage message.
        if (a == "--listen" && next && SplitAddress(next, &config.listenAddress, &config.listenPort)) {
            ++i;
        } else if (a == "--group" && next && SplitAddress(next, &config.group, &config.groupPort)) {
            ++i;
        } else if (a == "--device" && next) {
            config.deviceId = argv[++i];
        } else if (a == "--channel" && next) {
            config.channel = std::atoi(argv[++i]);
        } else if (a == "--idle-ms" && next) {
            config.idleExitMs = std::atoi(argv[++i]);
        } else if (a == "--plain") {
            config.addKey = false;
        } else {
            std::fprintf(stderr, "usage: rtpshim [--listen ADDR:PORT] [--group ADDR:PORT] [--device ID] "
                                 "[--channel N] [--plain] [--idle-ms MS]\n");
            return 2;
        }
    }
    sim::RtpShim shim(config);
    std::string error;
    if (!shim.Open(&error)) {
        std::fprintf(stderr, "rtpshim: %s\n", error.c_str());
        return 1;
    }
    // Set before the handlers are installed, so that a signal finds the shim ready.
    g_shim = &shim;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::printf("listening %s:%d\n", config.listenAddress.c_str(), shim.ListenPort());
    // Run blocks until the end, and a piped stdout is buffered, so a reader would otherwise not
    // learn the port in time.
    std::fflush(stdout);
    shim.Run();
    const sim::RtpShimStats s = shim.Stats();
    // The time runs from the first to the last successful packet and is 0 when there were fewer
    // than two.
    std::printf("packets %llu bytes %llu ms %llu\n", static_cast<unsigned long long>(s.packets),
                static_cast<unsigned long long>(s.bytesOut),
                static_cast<unsigned long long>(s.lastSendMs - s.firstSendMs));
    return 0;
}
