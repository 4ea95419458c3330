/*
 * Relays UDP datagrams between any number of clients and one target, and drops, duplicates or
 * delays some of them on the way. Start binds the listening socket and runs Loop on one thread,
 * which alone touches the sessions, the held datagrams and the random numbers until Stop has
 * joined it. Each client address gets a session with its own socket, so a reply's socket tells
 * which client it is for. Both directions go through Forward, each with its own lane of held
 * datagrams, and FlushDue sends those whose time runs out. Other threads only set rates and read
 * counters.
 */
#include "sim/impair/impair_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace sim {
namespace {
// More than the largest UDP payload over IPv4 (65507 bytes), so recvfrom does not cut a datagram
// short.
constexpr std::size_t kMaxDatagram = 65536;
constexpr int kBufferBytes = 4 << 20;

// The steady clock keeps due times right when the wall clock is set.
std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Port 0 is accepted here because it lets the system choose a listening port; Start refuses it for
// the target.
bool MakeAddress(const char* ip, int port, sockaddr_in* out)
{
    std::memset(out, 0, sizeof(*out));
    out->sin_family = AF_INET;
    out->sin_port = htons(static_cast<std::uint16_t>(port));
    return port >= 0 && port <= 65535 && inet_pton(AF_INET, ip, &out->sin_addr) == 1;
}

// Large buffers: a burst must not be lost in the relay's own sockets, or the
// damage measured would be more than the damage asked for.
void Enlarge(int fd)
{
    int size = kBufferBytes;
    // The FORCE options pass the system's limit but need a privilege; without it the plain option
    // is used, which the kernel caps at that limit.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

// The 32-bit address sits above the 16-bit port, so two peers never share a key. Both stay in
// network byte order, as the key is only compared.
std::uint64_t PeerKey(const sockaddr_in& a)
{
    return (static_cast<std::uint64_t>(a.sin_addr.s_addr) << 16) | a.sin_port;
}
} // namespace

// Turns a percentage into tenths of a percent: 2.5 becomes 25, and 0.04 rounds to 0. The negated
// test also sends NaN to 0.
int ImpairRelay::Permille(double percent)
{
    if (!(percent > 0))
        return 0;
    if (percent >= 100)
        return 1000;
    return static_cast<int>(std::lround(percent * 10));
}

void ImpairRelay::SetRates(const ImpairRates& rates)
{
    SetDrop(rates.drop);
    SetReorder(rates.reorder);
    SetDuplicate(rates.duplicate);
    SetDepth(rates.depth);
}

// The values are loaded one by one, so a call made during SetRates can return a mix of old and new
// rates.
ImpairRates ImpairRelay::Rates() const
{
    ImpairRates r;
    r.drop = m_drop.load() / 10.0;
    r.reorder = m_reorder.load() / 10.0;
    r.duplicate = m_duplicate.load() / 10.0;
    r.depth = m_depth.load();
    return r;
}

ImpairCounts ImpairRelay::Counts() const
{
    ImpairCounts c;
    c.received = m_received.load();
    c.sent = m_sent.load();
    c.dropped = m_dropped.load();
    c.reordered = m_reordered.load();
    c.duplicated = m_duplicated.load();
    return c;
}

bool ImpairRelay::Start(const char* listenIp, int listenPort, const char* targetIp, int targetPort,
                        std::string* error, std::uint32_t seed)
{
    // Makes Start work as a restart: the old thread is joined and its sockets are closed before
    // the same port is bound again. The counters carry on from the earlier run.
    Stop();
    sockaddr_in local{};
    if (!MakeAddress(listenIp, listenPort, &local) || !MakeAddress(targetIp, targetPort, &m_target) ||
        targetPort == 0) {
        *error = "bad listen or target address";
        return false;
    }
    m_listen = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        *error = std::string("bind: ") + std::strerror(errno);
        // The error text is built before this call because closing sockets can change errno.
        Stop();
        return false;
    }
    Enlarge(m_listen);
    socklen_t len = sizeof local;
    // Reads the bound address back, which gives the port the system picked when listenPort is 0.
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&local), &len);
    m_port = ntohs(local.sin_port);
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = "pipe";
        Stop();
        return false;
    }
    // Seed 0 is replaced by 1, so both give the same sequence of rolls.
    m_random.seed(seed ? seed : 1);
    m_run = true;
    m_thread = std::thread([this] { Loop(); });
    return true;
}

// Also cleans up after a Start that failed half-way and may be called repeatedly: closed
// descriptors become -1 and the sessions are cleared. The join has to come before the closes,
// since Loop uses these descriptors.
void ImpairRelay::Stop()
{
    m_run = false;
    if (m_thread.joinable()) {
        // Ends a poll that could otherwise sleep for up to 200 ms; Loop then sees m_run false and
        // leaves.
        const char b = 1;
        (void)!write(m_wake[1], &b, 1);
        m_thread.join();
    }
    for (auto& entry : m_sessions)
        close(entry.second->fd);
    m_sessions.clear();
    m_sessionCount = 0;
    for (int& fd : m_wake) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    if (m_listen >= 0)
        close(m_listen);
    m_listen = -1;
}

// Draws 0 to 999, so 25 hits on 0 to 24 and 1000 hits every time. A rate of 0 draws nothing and
// leaves the random sequence where it was.
bool ImpairRelay::Roll(int permille)
{
    if (permille <= 0)
        return false;
    return static_cast<int>(m_random() % 1000) < permille;
}

void ImpairRelay::Send(int fd, const sockaddr_in& to, const std::string& bytes)
{
    // A full buffer is the network's loss, not ours to hide: count and go on.
    if (sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) == static_cast<ssize_t>(bytes.size()))
        ++m_sent;
}

// Handles one arrival in either direction: first the countdown of the held datagrams, then the new
// one's fate, then the released ones. With A held for one arrival, B's coming sends B and then A.
void ImpairRelay::Forward(Lane& lane, int fd, const sockaddr_in& to, const char* data, std::size_t length)
{
    ++m_received;
    // Every arrival, whatever becomes of it, is one later datagram for those held.
    std::vector<std::string> released;
    for (auto it = lane.held.begin(); it != lane.held.end();) {
        if (--it->after <= 0) {
            released.push_back(std::move(it->bytes));
            it = lane.held.erase(it);
        } else {
            ++it;
        }
    }
    if (Roll(m_drop.load())) {
        ++m_dropped;
    } else {
        std::string bytes(data, length);
        const bool twice = Roll(m_duplicate.load());
        if (twice)
            ++m_duplicated;
        if (Roll(m_reorder.load())) {
            ++m_reordered;
            Held h;
            // A depth of 3 holds the datagram for 1, 2 or 3 later arrivals in its lane. The depth
            // is a divisor here, so it must be at least 1.
            h.after = 1 + static_cast<int>(m_random() % static_cast<unsigned>(m_depth.load()));
            // The time limit covers a lane that goes quiet before enough later datagrams come;
            // FlushDue applies it.
            h.dueMs = NowMs() + m_holdMs.load();
            if (twice)
                Send(fd, to, bytes); // the copy goes now, the original later
            h.bytes = std::move(bytes);
            // Added after the countdown above, so a datagram does not count its own arrival.
            lane.held.push_back(std::move(h));
        } else {
            Send(fd, to, bytes);
            if (twice)
                Send(fd, to, bytes);
        }
    }
    // Sent last, so that the arrival which released them really overtakes them.
    for (const std::string& b : released)
        Send(fd, to, b);
}

void ImpairRelay::FlushDue(Lane& lane, int fd, const sockaddr_in& to, std::int64_t now)
{
    for (auto it = lane.held.begin(); it != lane.held.end();) {
        if (it->dueMs <= now) {
            Send(fd, to, it->bytes);
            it = lane.held.erase(it);
        } else {
            ++it;
        }
    }
}

// The pointer stays valid until Stop, because the map owns sessions through unique_ptr and none is
// removed earlier. It is null when no socket can be made, and Loop then skips the datagram.
ImpairRelay::Session* ImpairRelay::SessionFor(const sockaddr_in& peer)
{
    auto found = m_sessions.find(PeerKey(peer));
    if (found != m_sessions.end())
        return found->second.get();
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    Enlarge(fd);
    auto s = std::make_unique<Session>();
    s->peer = peer;
    s->fd = fd;
    Session* raw = s.get();
    m_sessions.emplace(PeerKey(peer), std::move(s));
    m_sessionCount = static_cast<int>(m_sessions.size());
    return raw;
}

void ImpairRelay::Loop()
{
    std::vector<char> buffer(kMaxDatagram);
    std::vector<pollfd> fds;
    std::vector<Session*> owners;
    while (m_run) {
        fds.clear();
        owners.clear();
        // Slots 0 and 1 are the wake pipe and the listening socket, with null owners to keep both
        // lists in step; sessions start at index 2.
        fds.push_back({m_wake[0], POLLIN, 0});
        fds.push_back({m_listen, POLLIN, 0});
        owners.push_back(nullptr);
        owners.push_back(nullptr);
        bool holding = false;
        for (auto& entry : m_sessions) {
            fds.push_back({entry.second->fd, POLLIN, 0});
            owners.push_back(entry.second.get());
            holding = holding || !entry.second->out.held.empty() || !entry.second->back.held.empty();
        }
        // While anything is held, the short time-out lets due datagrams leave within about 5 ms of
        // their time.
        const int ready = poll(fds.data(), fds.size(), holding ? 5 : 200);
        if (ready < 0 && errno != EINTR)
            break;
        if (!m_run)
            break;
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            // Drain what is there, so one busy session cannot starve the others for long.
            for (int n = 0; n < 64; ++n) {
                sockaddr_in from{};
                socklen_t fromLen = sizeof from;
                const ssize_t got = recvfrom(m_listen, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                             reinterpret_cast<sockaddr*>(&from), &fromLen);
                // A result of 0 is an empty datagram, not an end of stream, and is forwarded like
                // the others.
                if (got < 0)
                    break;
                Session* s = SessionFor(from);
                if (s)
                    Forward(s->out, s->fd, m_target, buffer.data(), static_cast<std::size_t>(got));
            }
        }
        for (std::size_t i = 2; ready > 0 && i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            Session* s = owners[i];
            for (int n = 0; n < 64; ++n) {
                const ssize_t got = recv(s->fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (got < 0)
                    break;
                // Replies leave through the listening socket, so the client sees them come from
                // the address it sent to.
                Forward(s->back, m_listen, s->peer, buffer.data(), static_cast<std::size_t>(got));
            }
        }
        const std::int64_t now = NowMs();
        std::size_t held = 0;
        for (auto& entry : m_sessions) {
            FlushDue(entry.second->out, entry.second->fd, m_target, now);
            FlushDue(entry.second->back, m_listen, entry.second->peer, now);
            held += entry.second->out.held.size() + entry.second->back.held.size();
        }
        // The count is stored before m_passes goes up, so whoever sees the new pass number sees a
        // count at least as recent. WaitUntilNothingHeld relies on this order.
        m_heldCount = static_cast<int>(held);
        ++m_passes;
    }
}

bool ImpairRelay::WaitUntilNothingHeld(int timeoutMs) const
{
    // A pass that began before the caller changed the rates may still hold a
    // datagram back; the count of a pass that began after that one includes it.
    const std::uint64_t first = m_passes.load() + 2;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        // A relay that is not running has no pass to wait for, so this counts as success.
        if (!m_run.load())
            return true;
        if (m_passes.load() >= first && m_heldCount.load() == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace sim
