/*
 * Carries one framed text to a camera over a fresh TCP connection and reads back one framed reply,
 * with the socket waits held to deadlines. Submit starts a camera's worker with its first job; Run
 * takes jobs off that worker's queue under m_mutex, then does the exchange and the completion with
 * the mutex released. StopAll flags the workers, joins them and leaves the object ready for new
 * jobs.
 */
#include "platform/local/device_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/local/codec.h"

namespace local {

namespace {

std::uint64_t NowMs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// The deadline is absolute, so a signal does not lengthen the wait: with 5000 ms to go and a
// signal after 2000, the next poll gets 3000.
bool WaitFd(int fd, short events, std::uint64_t deadline)
{
    for (;;) {
        const std::uint64_t now = NowMs();
        if (now >= deadline)
            return false;
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, static_cast<int>(deadline - now));
        // POLLERR and POLLHUP count as ready too; the recv, send or getsockopt that follows then
        // tells what happened.
        if (r > 0)
            return !(p.revents & POLLNVAL);
        if (r == 0 || errno != EINTR)
            return false;
    }
}

// One deadline covers all n bytes, so a camera that sends a byte at a time cannot stretch it. A
// connection closed early gives false.
bool ReadExact(int fd, std::uint8_t* out, size_t n, std::uint64_t deadline)
{
    size_t got = 0;
    while (got < n) {
        if (!WaitFd(fd, POLLIN, deadline))
            return false;
        const ssize_t r = recv(fd, out + got, n - got, MSG_DONTWAIT);
        if (r == 0)
            return false;
        if (r < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

} // namespace

std::string DeviceLinks::Exchange(const std::string& ip, int port, const std::string& text, int connectMs, int replyMs)
{
    std::string frame;
    if (!MakeFrame(text, &frame))
        return {};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1)
        return {};
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return {};
    std::string reply;
    const std::uint64_t connectBy = NowMs() + static_cast<std::uint64_t>(connectMs);
    int err = 0;
    socklen_t len = sizeof err;
    // A non-blocking connect usually gives EINPROGRESS. The socket then turns writable on success
    // and on failure alike, so SO_ERROR has to decide.
    const bool connected =
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ||
        (errno == EINPROGRESS && WaitFd(fd, POLLOUT, connectBy) &&
         getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0);
    if (connected) {
        // Sending and reading share this deadline, so a whole exchange waits about connectMs +
        // replyMs at most.
        const std::uint64_t replyBy = NowMs() + static_cast<std::uint64_t>(replyMs);
        size_t sent = 0;
        while (sent < frame.size() && WaitFd(fd, POLLOUT, replyBy)) {
            const ssize_t n = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                break;
            if (n > 0)
                sent += static_cast<size_t>(n);
        }
        std::uint8_t head[kFrameHeader];
        std::uint16_t l = 0;
        if (sent == frame.size() && ReadExact(fd, head, sizeof head, replyBy) &&
            ParseFrameHeader({head, sizeof head}, &l) == DecodeError::None) {
            // The length in the header leaves out the closing NUL: for "abc" it is 3, so 4 bytes
            // are read and 3 are kept.
            std::vector<std::uint8_t> body(static_cast<size_t>(l) + 1);
            if (ReadExact(fd, body.data(), body.size(), replyBy))
                reply.assign(reinterpret_cast<const char*>(body.data()), l);
        }
    }
    close(fd);
    return reply;
}

void DeviceLinks::SetTimeouts(int connectMs, int replyMs)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_connectMs = connectMs;
    m_replyMs = replyMs;
}

bool DeviceLinks::Submit(const std::string& devId, LinkJob job)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_stopping)
        return false;
    std::unique_ptr<Worker>& w = m_workers[devId];
    if (!w) {
        w = std::make_unique<Worker>();
        w->thread = std::thread(&DeviceLinks::Run, this, w.get());
    }
    if (w->queue.size() >= kQueueLimit)
        return false;
    w->queue.push_back(std::move(job));
    // All workers wait on m_wake, so notify_one could wake another camera's worker and leave this
    // job lying.
    m_wake.notify_all();
    return true;
}

void DeviceLinks::Run(Worker* w)
{
    for (;;) {
        LinkJob job;
        int connectMs = 0, replyMs = 0;
        bool stopped = false;
        {
            std::unique_lock<std::mutex> hold(m_mutex);
            m_wake.wait(hold, [&] { return w->stop || !w->queue.empty(); });
            // A stop alone does not end the loop: the worker leaves only once its queue is empty.
            if (w->queue.empty())
                return;
            job = std::move(w->queue.front());
            w->queue.pop_front();
            stopped = w->stop;
            connectMs = m_connectMs;
            replyMs = m_replyMs;
        }
        // A stop lets queued jobs end at once, as failures; each still gets its one completion.
        const std::string reply = stopped ? std::string() : Exchange(job.ip, job.port, job.text, connectMs, replyMs);
        if (job.done)
            job.done(reply);
    }
}

void DeviceLinks::StopAll()
{
    std::map<std::string, std::unique_ptr<Worker>> workers;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stopping = true;
        for (auto& [id, w] : m_workers)
            w->stop = true;
        m_wake.notify_all();
    }
    // Joined without m_mutex, which the workers need in order to finish. Submit refuses while
    // m_stopping is set, so it adds nothing to the map meanwhile.
    for (auto& [id, w] : m_workers)
        if (w->thread.joinable())
            w->thread.join();
    std::lock_guard<std::mutex> hold(m_mutex);
    workers.swap(m_workers);
    m_stopping = false;
}

} // namespace local
