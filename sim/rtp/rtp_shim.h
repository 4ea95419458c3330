// The RTP sender of the LAN tests: takes the RTP packets of a real packetiser
// (GStreamer's rtph264pay sending to a loopback port) and passes them on to a
// multicast group, each with the header extension that carries the camera's
// stream key (device id text, NUL padded, and the channel byte 30 bytes in).
// Written apart from the client's RTP code on purpose.
//
// Threads: Run belongs to one thread; Stop may come from another (atomic flag,
// the poll time-out bounds the wait). Stats are read under m_mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct RtpShimConfig {
    std::string listenAddress = "127.0.0.1";
    int listenPort = 0;      // 0: any free port (ListenPort() tells which)
    std::string group = "234.10.10.1";
    int groupPort = 13001;
    std::string deviceId = "SIMCAM0001";
    int channel = 0;
    bool addKey = true;      // false: packets go on unchanged
    int idleExitMs = 0;      // > 0: Run ends this long after the last packet
    int ttl = 1;
};

struct RtpShimStats {
    std::uint64_t packets = 0;
    std::uint64_t bytesOut = 0;    // datagram bytes sent to the group
    std::uint64_t firstSendMs = 0; // monotonic clock
    std::uint64_t lastSendMs = 0;
    std::uint64_t tooLong = 0;     // packets that could not take the extension
    std::uint64_t sendErrors = 0;
};

class RtpShim {
public:
    explicit RtpShim(RtpShimConfig config) : m_config(std::move(config)) {}
    ~RtpShim();
    RtpShim(const RtpShim&) = delete;
    RtpShim& operator=(const RtpShim&) = delete;

    bool Open(std::string* error);
    int ListenPort() const { return m_listenPort; }
    // Receives and forwards until Stop (or the idle time after the last packet).
    void Run();
    void Stop() { m_running.store(false); }
    RtpShimStats Stats();
    // Every datagram sent: {monotonic ms, bytes}, in order.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> Sends();

    // The packet with the key extension added (or an existing one replaced);
    // empty when the input is no RTP packet.
    static std::vector<std::uint8_t> AddKey(const std::uint8_t* data, size_t len, const std::string& deviceId,
                                            int channel);

private:
    RtpShimConfig m_config;
    int m_in = -1;
    int m_out = -1;
    int m_listenPort = 0;
    std::atomic<bool> m_running{true};
    std::mutex m_mutex;
    RtpShimStats m_stats;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> m_sends;
};

} // namespace sim
