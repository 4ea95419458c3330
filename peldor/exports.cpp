#include <cstring>
#include <mutex>

#include "peldor/check_engine.h"
#include "peldor/debug_sink.h"
#include "peldor/peldor.h"
#include "peldor/query_service.h"
#include "peldor/upnp_mapping.h"
#include "platform/win/module_path.h"
#include "util/log.h"
#include "util/str_helpers.h"

namespace {
// Start and stop are made one at a time, so their threads are started and
// joined by one caller.
std::mutex g_startStop;

void StopSequence()
{
    NatCheckState& s = NatState();
    QoWriteLog(QoLogI, "Stop.");
    UpnpSetIAmWorking(0);
    s.started = false;
    s.running = false; // also ends a Peldor_GetNatInfo check in progress
    Stop_TcpListen();
    if (s.checkThread.joinable())
        s.checkThread.join();
    {
        std::lock_guard<std::mutex> hold(s.passMutex);
        JoinPassThreads();
    }
}

// Unloading the library while it runs: the threads use this library's code and
// state, so they end first. An in-process check without a start leaves its
// server threads behind too (a slow server's answer was not waited for).
struct UnloadGuard {
    ~UnloadGuard()
    {
        NatCheckState& s = NatState();
        if (s.started.load() || s.checkThread.joinable()) {
            s.started = false;
            s.running = false;
            Stop_TcpListen();
            if (s.checkThread.joinable())
                s.checkThread.join();
        }
        s.running = false;
        JoinPassThreads();
    }
} g_unloadGuard;
}

S_NatInfo Peldor_GetNatInfo()
{
    QoWriteLog(QoLogI, "\r\n\r\n");
    EnsureConfig();
    {
        // Set only between starts and stops: a stop in progress clears it after
        // this, never before, so its wait for the check is short.
        std::lock_guard<std::mutex> hold(g_startStop);
        NatState().running = true;
    }
    UpnpSetIAmWorking(1);
    return RunCheckPass();
}

bool Peldor_GetNatInfo2(S_NatInfo* out)
{
    S_NatInfo cached = CachedNatInfo();
    QoWriteLog(QoLogI, "In.  GetNatInfo2 &S_NatInfo=0x%08X L:%.31s P:%.31s T:%d UPNP:%d",
               static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(out)), cached.LIP, cached.GIP, cached.TYPE,
               cached.UPNP);
    if (!out || !cached.GIP[0] || !cached.LIP[0])
        return false;
    *out = cached;
    return true;
}

bool Peldor_GetNatInfoBySock(S_NatInfo* out) { return QueryNatInfoBySock(out); }

int Peldor_GetUdpPortMap(const char* host, int port, int udpSocket)
{
    NatCheckState& s = NatState();
    char useHost[32] = "";
    int index = s.currentIndex.load();
    if (!host || std::strlen(host) < 7 || port <= 0) {
        EnsureConfig();
        const PeldorConfig config = ConfigSnapshot();
        if (index < 0 || index >= config.stunCount)
            index = 0;
        if (config.stunCount <= 0) {
            s.currentIndex = index + 1;
            return -1;
        }
        QoStrCopy(useHost, sizeof useHost, config.servers[index].host);
        port = config.servers[index].port;
    } else {
        QoStrCopy(useHost, sizeof useHost, host);
    }
    StunClient client(useHost, port, NatSettings().stun);
    sockaddr_in mapped{};
    if (client.StunPortTest(udpSocket, &mapped) && ntohs(mapped.sin_port) > 0)
        return ntohs(mapped.sin_port);
    s.currentIndex = index + 1;
    return -1;
}

int Peldor_SetLogFile(const char* path, int stamps, int daily)
{
    QoSetLogFile(path, stamps != 0, daily != 0, 0, 0);
    QoGlobalLog().SetLineHook(DebugOutputSink, &NatState());
    return 0;
}

int Peldor_Start()
{
    std::lock_guard<std::mutex> hold(g_startStop);
    NatCheckState& s = NatState();
    s.liveness++;
    if (s.started.load()) {
        // The running engine is left as it is (its query port is taken anyway).
        QoWriteLog(QoLogE, "Peldor_Start: already started");
        return -5;
    }
    std::string folder = GetProgramFolder();
    if (folder.size() <= 3)
        return -1;
    QoSetLogFile((folder + "Logs/Peldor").c_str(), true, false, 0, 0);
    QoWriteLog(QoLogI, " ");
    QoWriteLog(QoLogI, " ");
    QoWriteLog(QoLogI, "Start. V11.08.18.001");
    QoWriteLog(QoLogI, "PATH = %s", folder.c_str());

    if (!LoadConfig()) {
        StopSequence();
        return -2;
    }
    const PeldorConfig config = ConfigSnapshot();
    QoWriteLog(QoLogI, "Check Period = %dm,  Stun Count = %d", config.checkPeriod, config.stunCount);
    for (int i = 0; i < config.stunCount; ++i)
        QoWriteLog(QoLogI, "STUN[%d] = %s:%d", i, config.servers[i].host, config.servers[i].port);

    s.started = true;
    s.running = true;
    UpnpSetIAmWorking(1);
    try {
        s.checkThread = std::thread(StartProcess);
    } catch (const std::system_error&) {
        QoWriteLog(QoLogE, "_beginthreadex(. &StartProcess .) == NULL !");
        StopSequence();
        return -4;
    }
    int rc = Start_TcpListen();
    if (rc != 0) {
        QoWriteLog(QoLogE, "Start_TcpListen() = %d  LastError=%d!", rc, errno);
        StopSequence();
        return -5;
    }
    return 0;
}

int Peldor_Stop()
{
    std::lock_guard<std::mutex> hold(g_startStop);
    StopSequence();
    return 0;
}

int Peldor_Test() { return NatState().liveness.load(); }

bool Peldor_UpnpAvailable(const char* gip) { return UpnpAvailable(gip); }

// Whether a port may be mapped is left to the router; the mapping call says.
bool Peldor_UpnpCanTcpPortMap(const char*, int, int) { return true; }

void Peldor_UpnpClearController() { UpnpClearController(); }

bool Peldor_UpnpRemoveTcpPortMap(int port) { return UpnpRemoveTcpPortMap(port); }

int Peldor_UpnpSetIAmWorking(int working) { return UpnpSetIAmWorking(working); }

bool Peldor_UpnpSetTcpPortMap(int portA, int portB) { return UpnpSetTcpPortMap(portA, portB); }
