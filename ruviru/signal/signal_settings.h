// Time-outs and periods of the signalling side. The defaults are the protocol's;
// tests shorten them and bring their own clock.
#pragma once

#include <cstdint>

struct P2pSignalSettings {
    int connectTimeoutMs = 10000;   // each TCP connect to a server (a blackholed host)
    int loginRecvTimeoutMs = 30000; // the synchronous login reply
    int recvTimeoutMs = 180000;     // the receive thread, once logged in
    int heartbeatIdleSec = 52;      // a heartbeat goes out only after this long without a send
    int tickMs = 10000;             // the keep-alive loop's tick
    int loginRetryMs = 1700;        // pause between failed stack opens
    std::int64_t (*clock)() = nullptr; // calendar seconds; null = time()
};

std::int64_t P2pNow(const P2pSignalSettings& settings);
