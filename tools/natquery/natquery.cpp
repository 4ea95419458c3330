// Asks the local NAT query service for its record and prints it:
//   GIP=... LIP=... TYPE=T UPNP=U valid=0|1
// Usage: natquery [PORT]   (default: PELDOR_QUERY_PORT, else 17158)
#include <cstdio>
#include <cstdlib>

#include "peldor/peldor.h"

int main(int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && (std::atoi(argv[1]) <= 0 || std::atoi(argv[1]) > 65535))) {
        std::fprintf(stderr, "usage: %s [PORT]\n", argv[0]);
        return 2;
    }
    if (argc == 2)
        setenv("PELDOR_QUERY_PORT", argv[1], 1);
    S_NatInfo info{};
    if (!Peldor_GetNatInfoBySock(&info)) {
        std::fprintf(stderr, "no answer on the NAT query port\n");
        return 1;
    }
    // The texts were terminated inside their fields by the query.
    std::printf("GIP=%s LIP=%s TYPE=%d UPNP=%d valid=%d\n", info.GIP, info.LIP, static_cast<int>(info.TYPE), info.UPNP,
                IsValidNatInfo(info) ? 1 : 0);
    return 0;
}
