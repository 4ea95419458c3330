// The NAT check engine: one global state, refreshed by a check thread that
// classifies the NAT against up to 8 configured STUN servers, and the cached
// NAT record it publishes.
//
// Threads: the check thread runs StartProcess; each all-server pass starts one
// thread per server, each writing only its own slot (result first, done flag
// last, with release order). Passes are serialised by the pass mutex, and a pass
// joins the previous pass's server threads before it reuses the slots. The
// cached record is guarded by its spin word; the current index, the counters and
// the flags are atomics. The configuration is loaded and read under the config
// mutex (a pass works on a copy), so a first use on two threads loads it once
// and a load on start cannot change it under a running pass.
//
// Two flags: "started" is the engine's (a successful Peldor_Start until
// Peldor_Stop; the check thread and the query service run while it is set);
// "running" lets checks go on (set by start and by Peldor_GetNatInfo, cleared by
// stop, which so ends any check in progress), so an in-process check never keeps
// the engine's threads alive.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peldor/nat_info.h"
#include "peldor/peldor_config.h"
#include "peldor/stun_client.h"
#include "util/spin_lock.h"

struct StunServerSlot {
    char host[32] = "";
    int port = 0;
    S_NatInfo result = UnknownNatInfo();
    std::atomic<std::uint8_t> done{0};
};

// Time-outs and places, with the system's values as defaults (tests shorten them).
struct PeldorSettings {
    std::string configPath;  // empty: "PeldorConfig.xml" in the library's folder
    int queryPort = 17158;   // PELDOR_QUERY_PORT overrides
    int tickMs = 200;
    int threadGapMs = 150;
    int scanMs = 79;
    StunTimings stun;
};

struct NatCheckState {
    std::atomic<int> passCounter{0};
    std::atomic<bool> running{false}; // checks go on
    std::atomic<bool> started{false}; // the engine runs
    PeldorServer servers[kMaxStunServers] = {};
    std::atomic<int> currentIndex{-1};
    std::atomic<bool> loaded{false};
    std::mutex configMutex; // servers, checkPeriod, stunCount and their load
    StunServerSlot slots[kMaxStunServers];
    int checkPeriod = kDefaultCheckPeriod;
    int stunCount = 0;

    S_NatInfo cache = S_NatInfo{};
    volatile QoSpinWord cacheLock = 0;
    std::atomic<int> liveness{0};

    std::mutex passMutex;                 // one pass at a time
    std::vector<std::thread> passThreads; // under passMutex
    std::thread checkThread;              // owned by start and stop
};

NatCheckState& NatState();
PeldorSettings& NatSettings();
std::string PeldorConfigPath();
int NatQueryPort();

// Loads "PeldorConfig.xml" into the state; logs and returns false on failure.
bool LoadConfig();
// Loads the configuration unless it is loaded; true when it is.
bool EnsureConfig();
// A copy of the loaded configuration.
PeldorConfig ConfigSnapshot();
void CheckOneServer(StunServerSlot* slot);
S_NatInfo CheckPass();
S_NatInfo RunCheckPass();
bool UpdateCachedNatInfo(const S_NatInfo& info);
S_NatInfo CachedNatInfo();
// The check thread's body: one pass about 2 s after start, then every period.
void StartProcess();
// Joins the server threads of the last pass (the caller has dropped the running flag
// or is about to reuse the slots).
void JoinPassThreads();
// Back to the load-time state (tests; nothing may be running).
void ResetNatState();
