// Shared pieces of the stack tests: a Peldor that plays a NAT and a router,
// counts of the process's threads and descriptors, a log recorder and a bounded wait.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ruviru/p2p/p2p_client_stack.h"
#include "util/log.h"
#include "util/str_helpers.h"

namespace p2ptest {

// One process-wide fake: the table holds plain functions.
struct FakePeldor {
    std::mutex m;
    S_NatInfo bySock{};  // under m
    bool bySockOk = true;
    S_NatInfo inProcess{};
    std::atomic<int> bySockCalls{0}, inProcessCalls{0}, canMapCalls{0}, setMapCalls{0}, removeCalls{0},
        clearCalls{0}, portMapCalls{0};
    std::atomic<int> refuseCanMap{0};  // refusals before the first yes
    std::atomic<int> failSetMap{0};    // failures before the first success (-1: always)
    std::atomic<int> udpPort{4321};
    std::atomic<int> lastRemoved{-1}, lastMapped{-1};

    static FakePeldor& Get()
    {
        static FakePeldor f;
        return f;
    }
    void Reset(int type, const char* gip, const char* lip, int upnp)
    {
        std::lock_guard<std::mutex> hold(m);
        bySock = S_NatInfo{};
        QoStrCopy(bySock.GIP, sizeof bySock.GIP, gip);
        QoStrCopy(bySock.LIP, sizeof bySock.LIP, lip);
        bySock.TYPE = type;
        bySock.UPNP = static_cast<std::uint8_t>(upnp);
        bySockOk = true;
        inProcess = bySock;
        for (auto* c : {&bySockCalls, &inProcessCalls, &canMapCalls, &setMapCalls, &removeCalls, &clearCalls,
                        &portMapCalls, &refuseCanMap, &failSetMap})
            *c = 0;
        udpPort = 4321;
        lastRemoved = lastMapped = -1;
    }
    static PeldorCalls Calls()
    {
        PeldorCalls c;
        c.UpnpSetIAmWorking = [](int) { return 0; };
        c.GetNatInfoBySock = [](S_NatInfo* out) {
            FakePeldor& f = Get();
            ++f.bySockCalls;
            std::lock_guard<std::mutex> hold(f.m);
            if (f.bySockOk)
                *out = f.bySock;
            return f.bySockOk;
        };
        c.GetNatInfo = [] {
            FakePeldor& f = Get();
            ++f.inProcessCalls;
            std::lock_guard<std::mutex> hold(f.m);
            return f.inProcess;
        };
        c.UpnpCanTcpPortMap = [](const char*, int, int) {
            FakePeldor& f = Get();
            ++f.canMapCalls;
            if (f.refuseCanMap > 0) {
                --f.refuseCanMap;
                return false;
            }
            return true;
        };
        c.UpnpSetTcpPortMap = [](int a, int) {
            FakePeldor& f = Get();
            ++f.setMapCalls;
            f.lastMapped = a;
            if (f.failSetMap < 0)
                return false;
            if (f.failSetMap > 0) {
                --f.failSetMap;
                return false;
            }
            return true;
        };
        c.UpnpRemoveTcpPortMap = [](int port) {
            ++Get().removeCalls;
            Get().lastRemoved = port;
            return true;
        };
        c.UpnpClearController = [] { ++Get().clearCalls; };
        c.GetUdpPortMap = [](const char*, int, int) {
            ++Get().portMapCalls;
            return Get().udpPort.load();
        };
        return c;
    }
};

inline int CountEntries(const char* folder)
{
    int n = 0;
    if (DIR* d = opendir(folder)) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}
inline int ThreadCount() { return CountEntries("/proc/self/task"); }
// The descriptor that reads the folder counts too, the same each time.
inline int DescriptorCount() { return CountEntries("/proc/self/fd"); }

inline bool WaitUntil(const std::function<bool()>& done, int ms = 10000)
{
    for (int waited = 0; waited < ms; waited += 5) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// Collects this binary's log lines. One for the process, installed before any
// stack thread logs (the log's set-up is not locked) and never removed.
class LogRecorder {
public:
    static LogRecorder& Get()
    {
        static LogRecorder* r = new LogRecorder;
        return *r;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(m_m);
        m_lines.clear();
    }
    bool Has(const std::string& part)
    {
        std::lock_guard<std::mutex> hold(m_m);
        for (const std::string& l : m_lines)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    // Every line since the last clear, for a failure's message.
    std::string Text()
    {
        std::lock_guard<std::mutex> hold(m_m);
        std::string all;
        for (const std::string& l : m_lines)
            all += l + "\n";
        return all;
    }

private:
    // Lines are written (and so hooked) only once the log has a file.
    LogRecorder()
    {
        QoSetLogFile((std::string("/tmp/ruviru_p2p_test_logs_") + std::to_string(getpid()) + "/Ruviru").c_str(), true,
                     true, 0, 0);
        QoGlobalLog().SetLineHook(&LogRecorder::Hook, this);
    }
    static void Hook(const char* line, void* self)
    {
        auto* r = static_cast<LogRecorder*>(self);
        std::lock_guard<std::mutex> hold(r->m_m);
        r->m_lines.emplace_back(line);
    }
    std::mutex m_m;
    std::vector<std::string> m_lines;
};

// The recorder, emptied.
inline LogRecorder& FreshLog()
{
    LogRecorder& r = LogRecorder::Get();
    r.Clear();
    return r;
}

} // namespace p2ptest
