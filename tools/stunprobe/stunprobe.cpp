// Classifies the NAT in front of this host against one STUN server and prints
//   result=R nat_type=T public=IP:PORT local=IP:PORT time_ms=MS
// Usage: stunprobe HOST PORT [--local IP]...   (--local replaces the interface list)
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "peldor/local_addresses.h"
#include "peldor/stun_client.h"

namespace {
// GivenLocals is installed as a plain function without arguments, so the addresses it hands out
// have to live at namespace scope.
std::vector<in_addr> g_locals;
std::vector<in_addr> GivenLocals() { return g_locals; }

void PrintEndpoint(const char* label, const sockaddr_in& a)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    std::printf(" %s=%s:%d", label, text, ntohs(a.sin_port));
}
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s HOST PORT [--local IP]...\n", argv[0]);
        return 2;
    }
    // Each turn must consume a "--local IP" pair, and the extra ++i steps over the address. A
    // trailing --local, an address that inet_pton refuses or any other word ends the run with code
    // 2.
    for (int i = 3; i < argc; ++i) {
        in_addr a{};
        if (std::strcmp(argv[i], "--local") == 0 && i + 1 < argc && inet_pton(AF_INET, argv[i + 1], &a) == 1) {
            g_locals.push_back(a);
            ++i;
        } else {
            std::fprintf(stderr, "bad argument: %s\n", argv[i]);
            return 2;
        }
    }
    // Without a --local the provider is left as it is. The call comes before the client is built,
    // so its constructor and ClassifyNat both run with the provider in place.
    if (!g_locals.empty())
        SetLocalAddressProvider(&GivenLocals);

    StunClient client(argv[1], std::atoi(argv[2]));
    if (!client.IsReady()) {
        std::fprintf(stderr, "cannot resolve %s\n", argv[1]);
        return 1;
    }
    sockaddr_in mapped{}, local{};
    auto start = std::chrono::steady_clock::now();
    int result = client.ClassifyNat(&mapped, &local);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("result=%d nat_type=%d", result, NatTypeFromResult(result, mapped.sin_addr.s_addr != 0));
    PrintEndpoint("public", mapped);
    PrintEndpoint("local", local);
    std::printf(" time_ms=%lld\n", static_cast<long long>(ms));
    // Code 0 only says that the probe ran; the verdict is in the printed fields.
    return 0;
}
