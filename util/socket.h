// A blocking TCP client socket.
//
// Threads: one owner sends and receives; Close or Shutdown may come from another
// thread to wake the owner, so the handle and the last-send tick are atomic, and
// m_handleMutex orders closing against shutting down, so a shutdown never reaches
// a descriptor number that a close has already given back.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>

class QoSocket {
public:
    QoSocket() = default;
    ~QoSocket() = default; // does not close: the owner decides when
    QoSocket(const QoSocket&) = delete;
    QoSocket& operator=(const QoSocket&) = delete;

    // Shuts both directions down (which wakes a receive on another thread), closes.
    void Close();
    // Shuts both directions down without closing, for a wake-then-join-then-close stop.
    void Shutdown();

    // Closes any held socket, makes a new TCP socket and connects it, waiting at
    // most timeoutMs (<= 0: the kernel's own limit, about two minutes for a host
    // that drops every packet). The socket stays held after a failed connect.
    bool ConnectAddr(sockaddr_in address, int timeoutMs = kConnectTimeoutMs);
    // Dotted IPv4 text only; no name lookups.
    bool Connect(const char* ip, int port, int timeoutMs = kConnectTimeoutMs);

    static constexpr int kConnectTimeoutMs = 10000;

    bool SendAll(const void* data, int length);
    // Exactly length bytes, or false (no socket, the peer closed, an error).
    bool RecvAll(void* buffer, int length);

    int SetRecvTimeout(int ms);
    int SetSendTimeout(int ms);

    bool IsValid() const { return m_socket.load() >= 0; }
    bool Attach(int handle);
    int GetHandle() const { return m_socket.load(); }
    std::uint32_t LastSendTick() const { return m_lastSend.load(); }

private:
    int SetTimeout(int option, int ms);

    std::atomic<std::uint32_t> m_lastSend{0}; // GetTickCount of the last SendAll
    std::atomic<int> m_socket{-1};
    std::mutex m_handleMutex; // held across close, shutdown and a handle change
};
