/*
 * Starts the connect in non-blocking mode and polls for its outcome until a fixed deadline, then
 * restores the socket's mode. The descriptor stays the caller's and is not closed here, even on
 * failure.
 */
#include "platform/sock/connect_timeout.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

bool ConnectWithTimeout(int fd, const sockaddr_in& address, int timeoutMs)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    if (!(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        error = errno;
    // An interrupted connect goes on in the background, like one in progress.
    if (error == EINPROGRESS || error == EINTR) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
        for (;;) {
            // The remaining time is worked out anew in each round: with 3000 ms allowed, a signal
            // after 1200 ms leads to a poll of 1800, not another 3000. Without a limit, -1 makes
            // poll wait until the kernel gives its verdict.
            int wait = -1;
            if (timeoutMs > 0) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) {
                    error = ETIMEDOUT;
                    break;
                }
                wait = static_cast<int>(left);
            }
            pollfd p{fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, wait);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0) {
                error = errno;
                break;
            }
            if (r == 0)
                continue; // the deadline is checked above
            // A writable socket only means that the attempt has ended; SO_ERROR holds the result,
            // 0 for connected.
            int soError = 0;
            socklen_t length = sizeof soError;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0)
                soError = errno;
            error = soError;
            break;
        }
    }
    if (!(flags & O_NONBLOCK))
        fcntl(fd, F_SETFL, flags);
    // Set after the mode is restored, since that fcntl could overwrite errno.
    errno = error;
    return error == 0;
}
