// A peer that sends exactly the bytes a test gives it, faults included: over a
// TCP connection it accepted or made (in chunks, so that headers arrive split),
// or as UDP datagrams. It builds its bytes by hand, apart from the client's
// framing code, and records what the client sends back.
//
// Threads: one worker per connection; the record is guarded by one mutex; the
// destructor shuts the socket down and joins the worker before closing it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace peertest {

inline std::string Le32(std::uint32_t v)
{
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    return b;
}

// [u8 0][u16 L][L bytes][u8 0]
inline std::string SignalFrame(const std::string& xml)
{
    return std::string(1, '\0') + static_cast<char>(xml.size() & 0xFF) + static_cast<char>(xml.size() >> 8 & 0xFF) +
           xml + std::string(1, '\0');
}

inline std::string ReportId(const std::string& id, int channel)
{
    return SignalFrame("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Message Version=\"1.0.0\"><QMX_HEADER><MessageType>"
                       "MSG_P2P_REPORTID_REQ</MessageType></QMX_HEADER><PUA_ID>" +
                       id + "</PUA_ID><CHN>" + std::to_string(channel) + "</CHN></Message>");
}

// [u32 N][N bytes]
inline std::string VideoFrame(const std::string& frame)
{
    return Le32(static_cast<std::uint32_t>(frame.size())) + frame;
}

// [u8 type][u32 N][N bytes]
inline std::string RelayFrame(std::uint8_t type, const std::string& body)
{
    return std::string(1, static_cast<char>(type)) + Le32(static_cast<std::uint32_t>(body.size())) + body;
}

// An RTP packet with the stream key in a 32-byte header extension: the id in the
// first 30 bytes, the channel in byte 30; the payload is the frame after its start code.
inline std::string RtpPacket(const std::string& id, int channel, std::uint16_t seq, const std::string& frame)
{
    std::string p(12, '\0');
    p[0] = static_cast<char>(0x90);
    p[1] = static_cast<char>(96 | 0x80);
    p[2] = static_cast<char>(seq >> 8);
    p[3] = static_cast<char>(seq);
    p[7] = static_cast<char>(seq);
    p[11] = 7;
    p += std::string{'\xBE', '\xDE', '\0', '\x08'};
    std::string key(32, '\0');
    key.replace(0, id.size() < 30 ? id.size() : 30, id.substr(0, 30));
    key[30] = static_cast<char>(channel);
    return p + key + (frame.size() > 4 ? frame.substr(4) : std::string());
}

inline bool SendDatagram(const char* bindIp, int bindPort, int toPort, const std::string& bytes, int* boundPort = nullptr)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(bindPort));
    inet_pton(AF_INET, bindIp, &a.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(toPort));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    socklen_t n = sizeof a;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0 &&
                    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                        static_cast<ssize_t>(bytes.size());
    if (boundPort)
        *boundPort = ntohs(a.sin_port);
    close(fd);
    return ok;
}

struct PeerScript {
    std::string bytes;
    std::size_t chunk = 0;   // bytes per send, 1 ms apart; 0: all at once
    bool closeAfter = false; // end the stream once sent
};

class ScriptedPeer {
public:
    ScriptedPeer() = default;
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;
    ~ScriptedPeer()
    {
        m_run = false;
        if (m_fd >= 0)
            shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
        if (m_listen >= 0)
            close(m_listen);
    }

    // Listens on 127.0.0.1; the first connection gets the script.
    bool Listen(const PeerScript& script)
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Address("127.0.0.1", 0);
        socklen_t n = sizeof a;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 4) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return false;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this, script] {
            pollfd p{m_listen, POLLIN, 0};
            for (int waited = 0; m_run.load() && waited < 30000; waited += 50)
                if (poll(&p, 1, 50) > 0) {
                    m_fd = accept(m_listen, nullptr, nullptr);
                    break;
                }
            if (m_fd >= 0)
                Serve(script);
        });
        return true;
    }

    // Connects from bindIp to the client and sends the script.
    bool Connect(const char* bindIp, int port, const PeerScript& script)
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        m_fd = fd;
        sockaddr_in from = Address(bindIp, 0);
        sockaddr_in to = Address("127.0.0.1", port);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            return false;
        m_thread = std::thread([this, script] { Serve(script); });
        return true;
    }

    int Port() const { return m_port; }
    std::string Received() const
    {
        std::lock_guard<std::mutex> hold(m_m);
        return m_received;
    }
    // The client closed the connection.
    bool Closed() const { return m_closed.load(); }

private:
    static sockaddr_in Address(const char* ip, int port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, ip, &a.sin_addr);
        return a;
    }

    void Serve(const PeerScript& script)
    {
        const int on = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const std::size_t chunk = script.chunk ? script.chunk : script.bytes.size();
        for (std::size_t at = 0; at < script.bytes.size() && m_run.load(); at += chunk) {
            const std::string part = script.bytes.substr(at, chunk);
            if (send(m_fd, part.data(), part.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(part.size()))
                break;
            if (script.chunk)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (script.closeAfter)
            shutdown(m_fd, SHUT_WR);
        char buffer[4096];
        while (m_run.load()) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t r = recv(m_fd, buffer, sizeof buffer, 0);
            if (r <= 0) {
                m_closed = true;
                break;
            }
            std::lock_guard<std::mutex> hold(m_m);
            m_received.append(buffer, static_cast<std::size_t>(r));
        }
    }

    int m_listen = -1;
    std::atomic<int> m_fd{-1};
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_run{true};
    std::atomic<bool> m_closed{false};
    mutable std::mutex m_m;
    std::string m_received;
};

} // namespace peertest
