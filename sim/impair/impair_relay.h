// A UDP relay that impairs what it forwards: it drops, reorders and duplicates
// datagrams at given rates, each settable while it runs. The kernel of the test
// machines has no netem, so the damage is done here, in user space.
//
// A peer that sends to the listening address gets a session of its own: an
// outbound socket towards the target, so several streams pass side by side and
// the target's answers return to the peer they belong to (like a NAT's mapping).
// Both directions are impaired alike.
//
// Reordering holds a datagram back behind 1..depth later datagrams of the same
// direction of the same session; a held datagram whose followers do not come is
// sent after holdMs anyway, so nothing is kept for ever.
//
// Threads: one relay thread owns the sockets and sessions; the rates are atomics
// any thread may set; the counters are atomics. Stop wakes the thread through a
// pipe, joins it and only then closes the sockets.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace sim {

struct ImpairRates {
    double drop = 0;      // percent of datagrams dropped
    double reorder = 0;   // percent held back behind later ones
    double duplicate = 0; // percent sent twice
    int depth = 3;        // a held datagram waits behind up to this many later ones
};

struct ImpairCounts {
    std::uint64_t received = 0;
    std::uint64_t sent = 0; // datagrams written, duplicates included
    std::uint64_t dropped = 0;
    std::uint64_t reordered = 0;
    std::uint64_t duplicated = 0;
};

class ImpairRelay {
public:
    ImpairRelay() = default;
    ~ImpairRelay() { Stop(); }
    ImpairRelay(const ImpairRelay&) = delete;
    ImpairRelay& operator=(const ImpairRelay&) = delete;

    // Listens on listenIp:listenPort (0: a free port) and forwards to targetIp:targetPort.
    bool Start(const char* listenIp, int listenPort, const char* targetIp, int targetPort, std::string* error,
               std::uint32_t seed = 1);
    void Stop();
    int Port() const { return m_port; }

    void SetRates(const ImpairRates& rates);
    void SetDrop(double percent) { m_drop = Permille(percent); }
    void SetReorder(double percent) { m_reorder = Permille(percent); }
    void SetDuplicate(double percent) { m_duplicate = Permille(percent); }
    void SetDepth(int depth) { m_depth = depth < 1 ? 1 : depth; }
    void SetHoldMs(int ms) { m_holdMs = ms < 1 ? 1 : ms; }
    ImpairRates Rates() const;
    ImpairCounts Counts() const;
    int Sessions() const { return m_sessionCount.load(); }
    // Waits until the relay holds nothing back (true), at most timeoutMs. After
    // the reorder rate went to 0, everything that passes from then on is fresh.
    bool WaitUntilNothingHeld(int timeoutMs) const;

private:
    struct Held {
        std::string bytes;
        int after = 0;           // later datagrams still to pass it
        std::int64_t dueMs = 0;  // sent then at the latest
    };
    struct Lane { // one direction of one session
        std::deque<Held> held;
    };
    struct Session {
        sockaddr_in peer{};
        int fd = -1; // towards the target
        Lane out;    // peer -> target
        Lane back;   // target -> peer
    };

    static int Permille(double percent);
    void Loop();
    void Forward(Lane& lane, int fd, const sockaddr_in& to, const char* data, std::size_t length);
    void Send(int fd, const sockaddr_in& to, const std::string& bytes);
    void FlushDue(Lane& lane, int fd, const sockaddr_in& to, std::int64_t now);
    Session* SessionFor(const sockaddr_in& peer);
    bool Roll(int permille);

    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    sockaddr_in m_target{};
    std::thread m_thread;
    std::atomic<bool> m_run{false};

    std::atomic<int> m_drop{0}, m_reorder{0}, m_duplicate{0}; // per mille
    std::atomic<int> m_depth{3};
    std::atomic<int> m_holdMs{100};

    // Relay thread only.
    std::minstd_rand m_random;
    std::map<std::uint64_t, std::unique_ptr<Session>> m_sessions;

    std::atomic<int> m_sessionCount{0};
    // Datagrams held back at the end of the last pass of the loop, and the passes.
    std::atomic<int> m_heldCount{0};
    std::atomic<std::uint64_t> m_passes{0};
    std::atomic<std::uint64_t> m_received{0}, m_sent{0}, m_dropped{0}, m_reordered{0}, m_duplicated{0};
};

} // namespace sim
