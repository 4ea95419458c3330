/*
 * Runs NAT checks against the configured STUN servers and keeps the latest record for readers.
 * StartProcess counts ticks on the check thread; when a check is due, RunCheckPass makes a pass,
 * looks for a UPnP router and hands the record to UpdateCachedNatInfo. A pass asks a single server
 * while currentIndex names a configured one; otherwise it starts a thread per server and takes a
 * valid answer from the slots. Those threads may outlive their pass, so they are joined before the
 * slots are used again.
 */
#include "peldor/check_engine.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "peldor/upnp_mapping.h"
#include "platform/win/module_path.h"
#include "platform/win/tick.h"
#include "util/log.h"
#include "util/str_helpers.h"

namespace {
void Dotted(const sockaddr_in& a, char* out, int size)
{
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    if (a.sin_addr.s_addr != 0)
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    QoStrCopy(out, size, text);
}

// Sleeps in steps of at most 10 ms so that clearing the running flag ends the wait early; 25 ms is
// slept as 10, 10 and 5.
void SleepWhileRunning(int ms)
{
    NatCheckState& s = NatState();
    for (int waited = 0; waited < ms && s.running.load(); waited += 10)
        Sleep(static_cast<DWORD>(ms - waited < 10 ? ms - waited : 10));
}
}

// Both live as long as the process: threads that are still ending while the
// program exits must not find them destroyed.
NatCheckState& NatState()
{
    static NatCheckState* state = new NatCheckState;
    return *state;
}

PeldorSettings& NatSettings()
{
    static PeldorSettings* settings = new PeldorSettings;
    return *settings;
}

std::string PeldorConfigPath()
{
    const PeldorSettings& s = NatSettings();
    if (!s.configPath.empty())
        return s.configPath;
    // The address of a function in this library identifies the module, which gives the library's
    // own folder even when the host program lives elsewhere.
    return GetModuleFolder(reinterpret_cast<const void*>(&PeldorConfigPath)) + "PeldorConfig.xml";
}

// An environment value that is unset, empty, not a number or out of range, such as 70000, falls
// back to the port in the settings.
int NatQueryPort()
{
    const char* text = std::getenv("PELDOR_QUERY_PORT");
    if (text && *text) {
        int port = std::atoi(text);
        if (port > 0 && port <= 65535)
            return port;
    }
    return NatSettings().queryPort;
}

// The mutex is held across the file read, so a snapshot sees either the old values or the new
// ones. A failed load keeps the old servers but clears the loaded flag, so the next EnsureConfig
// tries again.
bool LoadConfig()
{
    NatCheckState& s = NatState();
    std::lock_guard<std::mutex> hold(s.configMutex);
    s.liveness++;
    std::string path = PeldorConfigPath();
    PeldorConfig config;
    bool ok = ReadPeldorConfig(path, &config);
    if (!ok) {
        QoWriteLog(QoLogE, "LoadConfig(%s) Fail!", path.c_str());
    } else {
        s.stunCount = config.stunCount;
        s.checkPeriod = config.checkPeriod;
        for (int i = 0; i < kMaxStunServers; ++i)
            s.servers[i] = config.servers[i];
    }
    s.loaded = ok;
    return ok;
}

bool EnsureConfig()
{
    NatCheckState& s = NatState();
    if (s.loaded.load())
        return true;
    // One first load, however many threads ask at once.
    static std::mutex first;
    // A separate mutex is needed because LoadConfig locks configMutex itself, and a std::mutex
    // cannot be locked twice by one thread. The flag is tested again under the lock, since another
    // thread may have loaded meanwhile.
    std::lock_guard<std::mutex> hold(first);
    return s.loaded.load() || LoadConfig();
}

PeldorConfig ConfigSnapshot()
{
    NatCheckState& s = NatState();
    std::lock_guard<std::mutex> hold(s.configMutex);
    PeldorConfig c;
    c.stunCount = s.stunCount;
    c.checkPeriod = s.checkPeriod;
    for (int i = 0; i < kMaxStunServers; ++i)
        c.servers[i] = s.servers[i];
    return c;
}

void CheckOneServer(StunServerSlot* slot)
{
    slot->done.store(0);
    S_NatInfo result = UnknownNatInfo();
    auto start = std::chrono::steady_clock::now();
    StunTimings timings = NatSettings().stun;
    // The client gets a pointer to the running flag, so a stop can end a classification that is
    // already under way.
    timings.keepGoing = &NatState().running;
    StunClient client(slot->host, slot->port, timings);
    sockaddr_in mapped{}, local{};
    int nat = client.ClassifyNat(&mapped, &local);
    Dotted(mapped, result.GIP, sizeof result.GIP);
    Dotted(local, result.LIP, sizeof result.LIP);
    // Without a mapped address the type becomes 255, which makes IsValidNatInfo reject the result
    // whatever the classification was.
    result.TYPE = NatTypeFromResult(nat, mapped.sin_addr.s_addr != 0);
    result.UPNP = 0;
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    QoWriteLog(QoLogD, "Stun %s:%d Nat Check: L=%s G=%s T=%d(%d) Use=%dms", slot->host, slot->port, result.LIP,
               result.GIP, result.TYPE, nat, static_cast<int>(ms));
    slot->result = result;
    // The release store pairs with the acquire load in CheckPass: whoever sees done as 1 also sees
    // the complete result.
    slot->done.store(1, std::memory_order_release);
}

// Swapping the list out first leaves the shared one empty, so a repeated call finds nothing to
// join. The wait lasts until the slowest server thread ends.
void JoinPassThreads()
{
    NatCheckState& s = NatState();
    std::vector<std::thread> threads;
    threads.swap(s.passThreads);
    for (auto& t : threads)
        if (t.joinable())
            t.join();
}

// The caller holds passMutex, because slots and passThreads are shared between passes.
S_NatInfo CheckPass()
{
    NatCheckState& s = NatState();
    const PeldorSettings& settings = NatSettings();
    S_NatInfo result = UnknownNatInfo();
    const PeldorConfig config = ConfigSnapshot();
    int index = s.currentIndex.load();
    if (index >= 0 && index < config.stunCount) {
        s.passCounter++;
        // A local slot is used because threads left from an earlier all-server pass may still be
        // writing to the shared ones.
        StunServerSlot slot;
        QoStrCopy(slot.host, sizeof slot.host, config.servers[index].host);
        slot.port = config.servers[index].port;
        CheckOneServer(&slot);
        return slot.result;
    }

    s.passCounter += config.stunCount;
    // The slots are reused: the threads of the previous pass must be gone.
    JoinPassThreads();
    for (int i = 0; i < config.stunCount; ++i) {
        StunServerSlot& slot = s.slots[i];
        QoStrCopy(slot.host, sizeof slot.host, config.servers[i].host);
        slot.port = config.servers[i].port;
        slot.result = UnknownNatInfo();
        slot.done.store(0);
        try {
            s.passThreads.emplace_back(CheckOneServer, &slot);
        } catch (const std::system_error&) {
            QoWriteLog(QoLogE, "Stun thread %d start Fail!", i);
            // Marked done with its unknown result; otherwise the scan below would wait for a
            // thread that never started.
            slot.done.store(1, std::memory_order_release);
        }
        if (i + 1 < config.stunCount)
            SleepWhileRunning(settings.threadGapMs);
    }
    SleepWhileRunning(settings.threadGapMs);

    // Each scan goes in slot order, so the lower index wins when two valid answers are ready.
    // Slower servers are not waited for. With no servers configured the first scan ends the loop
    // with an unknown record.
    while (s.running.load()) {
        bool allDone = true;
        for (int i = 0; i < config.stunCount; ++i) {
            StunServerSlot& slot = s.slots[i];
            if (!slot.done.load(std::memory_order_acquire)) {
                allDone = false;
                continue;
            }
            if (IsValidNatInfo(slot.result)) {
                // Later passes ask just this server until it fails.
                s.currentIndex = i;
                return slot.result;
            }
        }
        if (allDone)
            break;
        Sleep(static_cast<DWORD>(settings.scanMs));
    }
    return result;
}

S_NatInfo RunCheckPass()
{
    NatCheckState& s = NatState();
    int second = 0;
    S_NatInfo result;
    {
        std::lock_guard<std::mutex> hold(s.passMutex);
        s.liveness++;
        result = CheckPass();
        if (!IsValidNatInfo(result)) {
            // An index outside the server list makes the second pass ask all servers; if server 2
            // was the current one and failed, the others get their turn at once.
            s.currentIndex = -100;
            second = 1;
            result = CheckPass();
        }
    }
    // Outside the pass lock, which a stop waits for: a router discovery takes
    // seconds and cannot be cut short. The controller has its own lock.
    if (s.running.load() && result.TYPE != 0) {
        UpnpClearController();
        result.UPNP = UpnpAvailable(result.GIP) ? 1 : 0;
    }
    QoWriteLog(QoLogI, "[%d].%d  STUN[%d] T=%d U=%d", s.passCounter.load(), second, s.currentIndex.load(), result.TYPE,
               result.UPNP);
    return result;
}

S_NatInfo CachedNatInfo()
{
    NatCheckState& s = NatState();
    QoSpinHold hold(&s.cacheLock);
    return s.cache;
}

// Returns true only when a record that already held an address is replaced by a different one. The
// first fill returns false, as does an unknown result, which never displaces a known type.
bool UpdateCachedNatInfo(const S_NatInfo& info)
{
    NatCheckState& s = NatState();
    s.liveness++;
    QoSpinHold hold(&s.cacheLock);
    S_NatInfo& c = s.cache;
    if (c.TYPE == info.TYPE && c.UPNP == info.UPNP && std::strncmp(c.GIP, info.GIP, sizeof c.GIP) == 0 &&
        std::strncmp(c.LIP, info.LIP, sizeof c.LIP) == 0)
        return false;
    QoWriteLog(QoLogD, "Change 0x%08X(S_NatInfo): (T,UPNP,L,G) %d,%d,%.31s,%.31s ==> %d,%d,%.31s,%.31s",
               static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&c)), c.TYPE, c.UPNP, c.LIP, c.GIP, info.TYPE,
               info.UPNP, info.LIP, info.GIP);
    if (c.GIP[0] || c.LIP[0]) {
        if (c.TYPE == 255 || info.TYPE != 255) {
            c = info;
            return true;
        }
        QoWriteLog(QoLogW, "Current Check Invalidation !");
        return false;
    }
    c = info;
    return false;
}

void StartProcess()
{
    NatCheckState& s = NatState();
    s.liveness++;
    // With the default tick of 200 ms, 300 ticks make one minute, so checkPeriod counts minutes.
    const int end = ConfigSnapshot().checkPeriod * 300;
    // Ten ticks pass before the counter exceeds end, which puts the first check about 2 s after
    // the start.
    int counter = end - 10;
    while (s.started.load()) {
        ++counter;
        // A changed record is checked again after 16 ticks, about 3.2 s; otherwise a full period
        // passes.
        if (counter > end)
            counter = UpdateCachedNatInfo(RunCheckPass()) ? end - 15 : 0;
        Sleep(static_cast<DWORD>(NatSettings().tickMs));
    }
    QoWriteLog(QoLogI, " ========== Over ========== ");
}

// The liveness count is not reset. An index of -1 makes the next pass ask all servers.
void ResetNatState()
{
    NatCheckState& s = NatState();
    JoinPassThreads();
    s.passCounter = 0;
    s.running = false;
    s.started = false;
    s.currentIndex = -1;
    s.loaded = false;
    {
        std::lock_guard<std::mutex> hold(s.configMutex);
        s.checkPeriod = kDefaultCheckPeriod;
        s.stunCount = 0;
        for (auto& server : s.servers)
            server = PeldorServer{};
    }
    {
        QoSpinHold hold(&s.cacheLock);
        s.cache = S_NatInfo{};
    }
    UpnpClearController();
}
