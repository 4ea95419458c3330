// sim_signal_server: the simulated signalling server as a program.
//
//   sim_signal_server [-a ADDRESS] -p PORT [-s SCRIPT]
//
// Listens on ADDRESS (default 127.0.0.1; loopback only) and PORT, prints every
// frame that passes, and runs until SIGINT or SIGTERM. Script lines:
//   login_error CODE
//   puc_id ID
//   device ID [online=0|1] [type=N] [chn=N] [net=N] [gip=A] [lip=A] [p2psvr=A]
//             [stream=a;b;c] [vtcp=P] [vudp=P]
//   channel ID [stream=a;b] [locate=TEXT]          (one line per channel, in order)
//   body ID REQUEST_TYPE TEXT...                  (extra answer text)
//   media ID [frames=N | file=H264] [puc=N] [gap=MS] [loop=0|1]
//                                                 (the device streams N small frames,
//                                                 or the pictures of an Annex-B file;
//                                                 loop=1: again and again)
//   fault REQUEST_TYPE [error=N] [delay=MS] [drop] [close] [unknown] [no_pua_id]
//                      [zero_frame] [cut] [close_mid] [size=N]
// REQUEST_TYPE is a request's MessageType (the inner one for wrapped requests)
// or HEARTBEAT; '#' starts a comment line.
#include <arpa/inet.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/signal_server.h"

int main(int argc, char** argv)
{
    std::string address = "127.0.0.1", script;
    int port = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "-a"))
            address = argv[i + 1];
        else if (!std::strcmp(argv[i], "-p"))
            port = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "-s"))
            script = argv[i + 1];
    }
    in_addr a{};
    if (port < 0 || port > 65535 || inet_pton(AF_INET, address.c_str(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127) {
        std::fprintf(stderr, "usage: %s [-a 127.x.y.z] -p PORT [-s SCRIPT]\n", argv[0]);
        return 2;
    }

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr); // the server's threads inherit the mask

    sim::SignalServer server;
    std::string error;
    if (!script.empty() && !server.LoadScriptFile(script, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    server.SetEcho(true);
    if (!server.Start(address.c_str(), port)) {
        std::fprintf(stderr, "cannot listen on %s:%d\n", address.c_str(), port);
        return 1;
    }
    std::printf("listening %s:%d\n", address.c_str(), server.Port());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    server.Stop();
    return 0;
}
