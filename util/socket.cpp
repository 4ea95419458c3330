/*
 * Connects a TCP socket and moves whole blocks over it. Connect parses the address and ConnectAddr
 * replaces the held descriptor; SendAll and RecvAll then loop until the full length is through. A
 * handle of -1 means no socket. The transfers read the handle without taking m_handleMutex, so
 * another thread can call Shutdown or Close while they block.
 */
#include "util/socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sock/connect_timeout.h"
#include "platform/win/tick.h"

void QoSocket::Close()
{
    std::lock_guard<std::mutex> hold(m_handleMutex);
    // The exchange leaves -1 behind, so a second Close finds nothing to do.
    int s = m_socket.exchange(-1);
    if (s < 0)
        return;
    shutdown(s, SHUT_RDWR);
    close(s);
}

void QoSocket::Shutdown()
{
    std::lock_guard<std::mutex> hold(m_handleMutex);
    // The handle stays in place: IsValid remains true and Close is still needed to free the
    // descriptor.
    int s = m_socket.load();
    if (s >= 0)
        shutdown(s, SHUT_RDWR);
}

bool QoSocket::ConnectAddr(sockaddr_in address, int timeoutMs)
{
    Close();
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0)
        return false;
    {
        // Stored before connecting, so that Close or Shutdown from another thread can reach the
        // socket while the connect is still waiting.
        std::lock_guard<std::mutex> hold(m_handleMutex);
        m_socket.store(s);
    }
    address.sin_family = AF_INET;
    return ConnectWithTimeout(s, address, timeoutMs);
}

bool QoSocket::Connect(const char* ip, int port, int timeoutMs)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (!ip || port < 0 || port > 65535 || inet_pton(AF_INET, ip, &address.sin_addr) != 1)
        return false;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return ConnectAddr(address, timeoutMs);
}

bool QoSocket::SendAll(const void* data, int length)
{
    // Taken before the checks, so it marks the last attempt, even a failed one.
    m_lastSend.store(GetTickCount());
    int s = m_socket.load();
    if (s < 0 || length < 0 || (!data && length > 0))
        return false;
    const char* p = static_cast<const char*>(data);
    int left = length;
    while (left > 0) {
        // send may accept only part: of 1000 bytes it may take 600, and the next turn offers the
        // other 400. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
        ssize_t n = send(s, p, static_cast<size_t>(left), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= static_cast<int>(n);
    }
    return true;
}

bool QoSocket::RecvAll(void* buffer, int length)
{
    int s = m_socket.load();
    if (s < 0 || length < 0 || (!buffer && length > 0))
        return false;
    char* p = static_cast<char*>(buffer);
    int left = length;
    while (left > 0) {
        ssize_t n = recv(s, p, static_cast<size_t>(left), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means that the peer closed; a receive timeout also ends here, as -1. Bytes already
        // received stay in the buffer, but their number is not reported.
        if (n <= 0)
            return false;
        p += n;
        left -= static_cast<int>(n);
    }
    return true;
}

int QoSocket::SetTimeout(int option, int ms)
{
    // 1500 ms becomes 1 s and 500000 us; zero or less leaves the zero value, which means no
    // timeout. It applies to the current descriptor only, so it has to be set again after a new
    // connect.
    timeval tv{};
    if (ms > 0) {
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
    }
    return setsockopt(m_socket.load(), SOL_SOCKET, option, &tv, sizeof tv);
}

int QoSocket::SetRecvTimeout(int ms)
{
    return SetTimeout(SO_RCVTIMEO, ms);
}

int QoSocket::SetSendTimeout(int ms)
{
    return SetTimeout(SO_SNDTIMEO, ms);
}

bool QoSocket::Attach(int handle)
{
    std::lock_guard<std::mutex> hold(m_handleMutex);
    // Replaces the held handle without closing it, so a caller that still has one open must call
    // Close first.
    m_socket.store(handle);
    return IsValid();
}
