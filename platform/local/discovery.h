// LAN discovery: joins the group on the shared port, probes from a socket of
// its own (answers come back to it), and keeps the device table. Reports kind 0
// when a camera is new, changed or back, kind 1 once on goodbye or after the
// offline time-out. Bad announcements are dropped, counted and logged with the
// sender and the reason, at most once a minute a sender.
//
// Threads: Start and Stop from the caller; the discovery thread reads the
// sockets and reports. m_mutex guards the table and the counters.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/local/codec.h"

namespace local {

struct DeviceAddress {
    std::string ip;
    int controlPort = 0;
};

class LanDiscovery {
public:
    // kind 0 or 1 with the device's record (channels filled in).
    using Report = std::function<void(int kind, LanDevInfo& info)>;

    ~LanDiscovery() { Stop(); }
    // false on a bad group or port, or when the sockets cannot be set up.
    bool Start(const std::string& group, int port, int offlineMs, Report report, std::string* error);
    void Stop();
    bool Running() const { return m_thread.joinable(); }
    bool Lookup(const std::string& devId, DeviceAddress* out);
    long Dropped();

private:
    struct Entry {
        Announcement a;
        std::uint64_t lastSeen = 0;
        bool online = false;
    };
    void Loop();
    void Handle(const char* data, size_t n, const sockaddr_in& from);
    void Drop(const std::string& sender, const char* reason);
    void ReportEntry(int kind, Entry& e);

    int m_groupFd = -1;
    int m_probeFd = -1;
    sockaddr_in m_groupAddr{};
    int m_offlineMs = 30000;
    Report m_report;
    std::atomic<bool> m_running{false};
    std::thread m_thread;

    std::mutex m_mutex; // guards the members below
    std::map<std::string, Entry> m_devices;
    std::map<std::string, std::uint64_t> m_lastDropLog;
    long m_dropped = 0;
};

} // namespace local
