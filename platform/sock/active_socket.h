// The socket kit: a TCP client socket (CActiveSocket) and a listening socket
// (CPassiveSocket) over POSIX sockets.
//
// Threads: one owner connects, sends and receives. Shutdown may come from another
// thread to wake the owner; the descriptor is closed only by Close or the
// destructor, after the owner is done with it, so its number is never reused
// under a thread that still uses it.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CActiveSocket {
public:
    CActiveSocket() = default;
    explicit CActiveSocket(int handle) : m_socket(handle) {}
    ~CActiveSocket() { Close(); }
    CActiveSocket(const CActiveSocket&) = delete;
    CActiveSocket& operator=(const CActiveSocket&) = delete;

    // Connects to a dotted IPv4 address or a host name (first IPv4 address of the
    // name), waiting at most timeoutMs for the connect (<= 0: the kernel's own
    // limit). Closes any held socket first.
    bool Open(const char* host, int port, int timeoutMs);
    // Blocking (false) or non-blocking (true) receives; sends always finish.
    bool SetNonblocking(bool on);

    // Bytes that can be read now; -1 when the socket is closed by the peer, reset or
    // invalid. A peek tells a closed stream from an empty one, as FIONREAD alone
    // reports 0 in both cases.
    int BytesAvailable() const;
    // Up to length bytes; 0 when nothing is waiting (non-blocking), -1 on an error
    // or the end of the stream.
    int Receive(void* buffer, std::size_t length);
    // All bytes, waiting for room at most timeoutMs between progress; no SIGPIPE.
    bool Send(const void* data, std::size_t length, int timeoutMs = 10000);

    void Shutdown();
    void Close();
    bool IsValid() const { return m_socket.load() >= 0; }
    int GetHandle() const { return m_socket.load(); }

private:
    std::atomic<int> m_socket{-1};
};

class CPassiveSocket {
public:
    CPassiveSocket() = default;
    ~CPassiveSocket() { Close(); }
    CPassiveSocket(const CPassiveSocket&) = delete;
    CPassiveSocket& operator=(const CPassiveSocket&) = delete;

    // Listens on a dotted IPv4 address (SO_REUSEADDR); port 0 takes a free port.
    bool Listen(const char* address, int port, int backlog = 16);
    int LocalPort() const;
    // Waits at most timeoutMs (-1: no limit) for a connection; the accepted socket
    // is blocking. Null on a time-out, an error or after Shutdown.
    std::unique_ptr<CActiveSocket> Accept(int timeoutMs = -1);

    void Shutdown();
    void Close();
    bool IsValid() const { return m_socket.load() >= 0; }

private:
    std::atomic<int> m_socket{-1};
};

// A dotted IPv4 text, or the first IPv4 address of a host name; false when neither.
bool ResolveIpv4(const char* host, in_addr* out);
