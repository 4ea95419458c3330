// The simulated account server as a program, for shell checks:
//   account_sim --keys FILE [--address A] [--port P] [--account NAME] [--password TEXT]
// Prints "listening on A:P" and serves until interrupted.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "sim/account/account_server.h"

namespace {
// A signal handler may portably write little more than a volatile sig_atomic_t, so OnSignal just
// sets this and main looks at it every 100 ms.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
} // namespace

int main(int argc, char** argv)
{
    sim::AccountServerConfig config;
    std::string keys, address = "127.0.0.1";
    int port = 7005;
    // Options come in pairs of name and value, hence the step of 2.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--keys") keys = argv[i + 1];
        else if (a == "--address") address = argv[i + 1];
        else if (a == "--port") port = std::atoi(argv[i + 1]);
        else if (a == "--account") config.account = argv[i + 1];
        else if (a == "--password") config.password = argv[i + 1];
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    // The key file is read after the loop, so --keys may stand anywhere among the options. Status
    // 2 means bad usage, 1 a port that could not be opened.
    if (keys.empty() || !sim::ReadKeyFile(keys, &config)) {
        std::fprintf(stderr, "usage: account_sim --keys FILE [--address A] [--port P] [--account NAME] [--password TEXT]\n"
                             "FILE needs [FIELD_KEYS] K1, K2 and K3 of 16 hexadecimal digits\n");
        return 2;
    }
    sim::AccountServer server(config);
    if (!server.Start(address.c_str(), port)) {
        std::fprintf(stderr, "cannot listen on %s:%d\n", address.c_str(), port);
        return 1;
    }
    std::printf("listening on %s:%d\n", address.c_str(), server.Port());
    // Output to a pipe is buffered in blocks, so without the flush a script waiting for this line
    // would not see it while the server runs.
    std::fflush(stdout);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.Stop();
    std::printf("served %d connections, %d logins\n", server.Accepted(), server.SuccessfulLogins());
    return 0;
}
