// Drives Peldor's UPnP exports from a shell. Peldor is started first (its
// configuration comes from PELDOR_HOME as usual) and stopped at the end.
//   upnpprobe available GIP      prints 1 when a router with public address GIP is found
//   upnpprobe map PORT           maps TCP PORT on the router to PORT here; prints 1 on success
//   upnpprobe unmap PORT         removes that mapping; prints 1 on success
//   upnpprobe serve PORT MS      accepts one TCP connection within MS ms, sends "hello\n"
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "peldor/peldor.h"

namespace {
int Serve(int port, int ms)
{
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    pollfd p{l, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
        return 1;
    int c = accept(l, nullptr, nullptr);
    const char hello[] = "hello\n";
    send(c, hello, sizeof hello - 1, MSG_NOSIGNAL);
    shutdown(c, SHUT_RDWR);
    close(c);
    close(l);
    return 0;
}
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s available GIP | map PORT | unmap PORT | serve PORT MS\n", argv[0]);
        return 2;
    }
    const char* what = argv[1];
    if (std::strcmp(what, "serve") == 0)
        return Serve(std::atoi(argv[2]), argc > 3 ? std::atoi(argv[3]) : 5000);
    int rc = Peldor_Start();
    if (rc != 0) {
        std::fprintf(stderr, "Peldor_Start() == %d\n", rc);
        return 1;
    }
    bool ok = false;
    if (std::strcmp(what, "available") == 0)
        ok = Peldor_UpnpAvailable(argv[2]);
    else if (std::strcmp(what, "map") == 0)
        ok = Peldor_UpnpSetTcpPortMap(std::atoi(argv[2]), std::atoi(argv[2]));
    else if (std::strcmp(what, "unmap") == 0)
        ok = Peldor_UpnpRemoveTcpPortMap(std::atoi(argv[2]));
    else
        std::fprintf(stderr, "unknown operation %s\n", what);
    Peldor_UpnpClearController();
    Peldor_Stop();
    std::printf("%d\n", ok ? 1 : 0);
    return 0;
}
