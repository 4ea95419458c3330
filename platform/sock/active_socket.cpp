/*
 * Wraps POSIX TCP descriptors in two owners, one that connects or carries data and one that
 * listens and hands out the first kind. Each keeps its descriptor in an atomic, with -1 for none,
 * and every operation loads it once and works on that copy. Opening and listening build the new
 * socket fully and store it only on success, so a failure leaves the object closed. Shutdown ends
 * traffic but keeps the descriptor; Close gives it up.
 */
#include "platform/sock/active_socket.h"

#include "platform/sock/connect_timeout.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits for events on one descriptor; >0 ready, 0 timed out, <0 error.
int PollOne(int fd, short events, int timeoutMs, short* revents)
{
    pollfd p{fd, events, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    // revents tells a usable descriptor from one that only has an error or a hang-up, as poll
    // returns a positive count for both.
    if (revents) *revents = p.revents;
    return r;
}

} // namespace

bool ResolveIpv4(const char* host, in_addr* out)
{
    if (!host || !*host) return false;
    // Dotted text is taken directly, without a name lookup.
    if (inet_pton(AF_INET, host, out) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) return false;
    bool ok = false;
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in sin;
            // Copied rather than cast, which avoids reading the address through a pointer of
            // another type.
            std::memcpy(&sin, a->ai_addr, sizeof sin);
            *out = sin.sin_addr;
            ok = true;
            break;
        }
    }
    freeaddrinfo(list);
    return ok;
}

bool CActiveSocket::Open(const char* host, int port, int timeoutMs)
{
    Close();
    if (port <= 0 || port > 65535) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (!ResolveIpv4(host, &addr.sin_addr)) return false;
    // Blocking once connected; the caller switches to non-blocking when it wants it.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (!ConnectWithTimeout(fd, addr, timeoutMs)) {
        // close may change errno, so the reason for the failed connect is put back for the caller.
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    m_socket.store(fd);
    return true;
}

bool CActiveSocket::SetNonblocking(bool on)
{
    int fd = m_socket.load();
    if (fd < 0) return false;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    return fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

int CActiveSocket::BytesAvailable() const
{
    int fd = m_socket.load();
    if (fd < 0) return -1;
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) != 0) return -1;
    if (n > 0) return n;
    char c;
    // FIONREAD gave 0, so one byte is peeked without blocking and without consuming it: 0 means
    // the end of the stream, EAGAIN an open but empty one. A byte that arrived in between is
    // reported as 1.
    ssize_t r = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r == 0) return -1; // orderly close by the peer
    if (r < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
    return static_cast<int>(r);
}

int CActiveSocket::Receive(void* buffer, std::size_t length)
{
    int fd = m_socket.load();
    if (fd < 0) return -1;
    // recv with length 0 would also return 0, which is read below as the end of the stream.
    if (length == 0) return 0;
    ssize_t r;
    do {
        r = ::recv(fd, buffer, length, 0);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return -1;
    if (r < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    return static_cast<int>(r);
}

// False can follow a partial send. The count already sent is not reported, so the caller cannot
// resume the message on this stream.
bool CActiveSocket::Send(const void* data, std::size_t length, int timeoutMs)
{
    int fd = m_socket.load();
    if (fd < 0) return false;
    const char* p = static_cast<const char*>(data);
    long long last = NowMs();
    while (length > 0) {
        // MSG_DONTWAIT keeps even a blocking socket from waiting here, so the poll below is the
        // only wait and the time limit holds in both modes.
        ssize_t r = ::send(fd, p, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            p += r;
            length -= static_cast<std::size_t>(r);
            last = NowMs();
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The clock restarts with each piece sent. With a limit of 10000 ms and the last
            // progress 4000 ms ago, poll may wait 6000 more. After a poll that timed out, send is
            // tried once more before this test ends the loop.
            long long left = timeoutMs - (NowMs() - last);
            if (left <= 0) return false;
            short rev = 0;
            if (PollOne(fd, POLLOUT, static_cast<int>(left), &rev) < 0) return false;
            if (rev & (POLLERR | POLLHUP | POLLNVAL)) return false;
            continue;
        }
        return false;
    }
    return true;
}

void CActiveSocket::Shutdown()
{
    int fd = m_socket.load();
    // m_socket keeps its value, so IsValid stays true until Close.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void CActiveSocket::Close()
{
    // The exchange hands the descriptor to one caller only, so a second Close, or the destructor
    // after it, finds -1 and does nothing.
    int fd = m_socket.exchange(-1);
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

bool CPassiveSocket::Listen(const char* address, int port, int backlog)
{
    Close();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // A null address means loopback. Only dotted text is accepted here; host names are not looked
    // up.
    if (inet_pton(AF_INET, address ? address : "127.0.0.1", &addr.sin_addr) != 1) return false;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return false;
    }
    m_socket.store(fd);
    return true;
}

int CPassiveSocket::LocalPort() const
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int fd = m_socket.load();
    // The kernel is asked because a socket bound to port 0 learns its real port only at bind. 0
    // means not listening.
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

std::unique_ptr<CActiveSocket> CPassiveSocket::Accept(int timeoutMs)
{
    int fd = m_socket.load();
    if (fd < 0) return nullptr;
    short rev = 0;
    if (PollOne(fd, POLLIN, timeoutMs, &rev) <= 0) return nullptr;
    // On Linux, shutting down a listening socket wakes the poll with POLLHUP, which is how
    // Shutdown ends a waiting Accept.
    if (rev & (POLLERR | POLLHUP | POLLNVAL)) return nullptr;
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return nullptr;
    return std::make_unique<CActiveSocket>(c);
}

void CPassiveSocket::Shutdown()
{
    int fd = m_socket.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void CPassiveSocket::Close()
{
    int fd = m_socket.exchange(-1);
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}
