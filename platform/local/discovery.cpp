/*
 * Keeps a table of cameras from their multicast announcements and their answers to probes, all on
 * one thread. Each round of Loop sends a probe when one is due, marks silent cameras offline, then
 * waits up to 100 ms for datagrams, which Handle checks and enters in the table. Reports are made
 * from copies after m_mutex is released, so the receiver may call Lookup. Stop joins the thread
 * before it closes the sockets, and Start calls Stop first, so a restart begins with an empty
 * table.
 */
#include "platform/local/discovery.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/local/records/text_field.h"
#include "util/log.h"

namespace local {

namespace {

std::uint64_t NowMs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Three quick probes at the start, then one every third of the offline time:
// cameras that announce seldom stay online through their answers.
constexpr int kQuickProbeMs = 1000;
constexpr int kQuickProbes = 3;

// Compares the raw bytes of info, which works because the channels pointer in it is null on both
// sides; the channel lists are compared entry by entry.
bool SameDevice(const Announcement& a, const Announcement& b)
{
    LanDevInfo x = a.info, y = b.info;
    if (std::memcmp(&x, &y, sizeof x) != 0 || a.controlPort != b.controlPort || a.channels.size() != b.channels.size())
        return false;
    for (size_t i = 0; i < a.channels.size(); ++i)
        if (std::memcmp(&a.channels[i], &b.channels[i], sizeof a.channels[i]) != 0)
            return false;
    return true;
}

} // namespace

bool LanDiscovery::Start(const std::string& group, int port, int offlineMs, Report report, std::string* error)
{
    Stop();
    in_addr g{};
    if (inet_pton(AF_INET, group.c_str(), &g) != 1 || !IN_MULTICAST(ntohl(g.s_addr)) || port < 1 || port > 65535) {
        *error = "bad group or port";
        return false;
    }
    m_groupFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    m_probeFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ip_mreq mreq{};
    mreq.imr_multiaddr = g;
    // The address in a is left zero, so the socket takes datagrams on every interface.
    // SO_REUSEADDR must be set before bind for other programs to share the port.
    if (m_groupFd < 0 || m_probeFd < 0 || setsockopt(m_groupFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(m_groupFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        setsockopt(m_groupFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
        *error = std::string("discovery socket: ") + std::strerror(errno);
        Stop();
        return false;
    }
    // These members are set before the thread starts, so Loop can read them without a lock.
    m_groupAddr = a;
    m_groupAddr.sin_addr = g;
    m_offlineMs = offlineMs;
    m_report = std::move(report);
    m_running = true;
    m_thread = std::thread(&LanDiscovery::Loop, this);
    return true;
}

void LanDiscovery::Stop()
{
    // Loop sees the flag after its current round, whose poll lasts at most 100 ms. Cameras still
    // online are forgotten without a kind 1 report; the drop count carries on into the next Start.
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
    for (int* fd : {&m_groupFd, &m_probeFd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    std::lock_guard<std::mutex> hold(m_mutex);
    m_devices.clear();
}

bool LanDiscovery::Lookup(const std::string& devId, DeviceAddress* out)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    auto it = m_devices.find(devId);
    if (it == m_devices.end() || !it->second.online)
        return false;
    out->ip = std::string(FieldText(it->second.a.info.ip));
    out->controlPort = it->second.a.controlPort;
    return true;
}

long LanDiscovery::Dropped()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_dropped;
}

void LanDiscovery::Drop(const std::string& sender, const char* reason)
{
    bool log = false;
    long count = 0;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        count = ++m_dropped;
        // 0 marks a sender not logged before. The key holds address and port, so one camera
        // sending from two ports gets a log line a minute for each.
        std::uint64_t& last = m_lastDropLog[sender];
        const std::uint64_t now = NowMs();
        if (last == 0 || now - last >= 60000) {
            last = now;
            log = true;
        }
    }
    if (log)
        QoWriteLog(4, "discovery: dropped a datagram from %s: %s (%ld dropped)", sender.c_str(), reason, count);
}

// The channels pointer is set in the copy only, so the table's stays null as SameDevice needs. It
// points into a local vector and is valid only during the callback.
void LanDiscovery::ReportEntry(int kind, Entry& e)
{
    LanDevInfo info = e.a.info;
    std::vector<LanChannelEntry> channels = e.a.channels;
    info.channels = channels.empty() ? nullptr : channels.data();
    info.state = kind == 0 ? 0 : 1;
    if (m_report)
        m_report(kind, info);
}

void LanDiscovery::Handle(const char* data, size_t n, const sockaddr_in& from)
{
    char ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    const std::string sender = std::string(ip) + ":" + std::to_string(ntohs(from.sin_port));
    std::string_view text(data, n);
    if (IsProbe(text))
        return; // ours or another viewer's
    Announcement a;
    const DecodeError e = DecodeAnnouncement(text, &a);
    if (e != DecodeError::None)
        return Drop(sender, DecodeErrorText(e));
    // Lookup later gives out this address for connections, so an announcement that names another
    // host is refused.
    if (FieldText(a.info.ip) != ip)
        return Drop(sender, "address is not the sender's");
    const std::string id(FieldText(a.info.devId));
    Entry report;
    int kind = -1;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        auto it = m_devices.find(id);
        if (a.goodbye) {
            // A goodbye from an unknown or already offline camera is ignored, which keeps kind 1
            // to one report.
            if (it == m_devices.end() || !it->second.online)
                return;
            it->second.online = false;
            kind = 1;
            report = it->second;
        } else {
            Entry& entry = m_devices[id];
            // Compared before the move below replaces the old record. An unchanged announcement
            // from an online camera only renews lastSeen.
            const bool changed = !entry.online || !SameDevice(entry.a, a);
            entry.a = std::move(a);
            entry.lastSeen = NowMs();
            entry.online = true;
            if (changed) {
                kind = 0;
                report = entry;
            }
        }
    }
    if (kind >= 0)
        ReportEntry(kind, report);
}

void LanDiscovery::Loop()
{
    const std::string probe = EncodeProbe();
    std::uint64_t nextProbe = 0;
    int probes = 0;
    while (m_running) {
        const std::uint64_t now = NowMs();
        if (now >= nextProbe) {
            sendto(m_probeFd, probe.data(), probe.size(), 0, reinterpret_cast<const sockaddr*>(&m_groupAddr),
                   sizeof m_groupAddr);
            ++probes;
            // probes is already raised here: with an offline time of 30000, probes go out at about
            // 0, 1000, 2000, 12000 and 22000 ms. The floor of 500 ms keeps a very short offline
            // time from flooding the group.
            nextProbe = now + static_cast<std::uint64_t>(probes < kQuickProbes ? kQuickProbeMs
                                                                                 : std::max(m_offlineMs / 3, 500));
        }
        // Offline time-outs.
        std::vector<Entry> gone;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            for (auto& [id, entry] : m_devices) {
                // lastSeen was written by this same thread in an earlier round, so it is never
                // above now and the subtraction cannot wrap.
                if (entry.online && now - entry.lastSeen > static_cast<std::uint64_t>(m_offlineMs)) {
                    entry.online = false;
                    gone.push_back(entry);
                }
            }
        }
        for (Entry& e : gone)
            ReportEntry(1, e);
        pollfd fds[2] = {{m_groupFd, POLLIN, 0}, {m_probeFd, POLLIN, 0}};
        if (poll(fds, 2, 100) <= 0)
            continue;
        for (const pollfd& p : fds) {
            if (!(p.revents & POLLIN))
                continue;
            // One byte more than the limit: a longer datagram is cut to 2049 bytes and so
            // recognised, while one of exactly 2048 passes.
            char buf[2049];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(p.fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
            if (n > 2048) {
                Drop("?", "datagram too long");
                continue;
            }
            if (n > 0)
                Handle(buf, static_cast<size_t>(n), from);
        }
    }
}

} // namespace local
