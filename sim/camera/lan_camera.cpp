/*
 * Plays a LAN camera's TCP side on two listeners: one hands out a login record holding the key,
 * ids and video port, the other carries live video, card playback or downloads. Each accepted
 * connection gets its own thread. On the video port the camera speaks first, and the client's
 * answer then picks the kind of stream. While frames go out, the same thread reads keep-alives and
 * talk audio between them. The threads share the stats, guarded by m_mutex, and each recorded
 * change notifies m_changed so that waiting callers test their condition again. Stop ends the
 * accept threads before the connection threads.
 */
#include "sim/camera/lan_camera.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <cstring>

#include "util/xml_tag.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// Returns the listening socket, or -1 on failure. Port 0 lets the system pick a free port, so the
// real number is read back with getsockname and goes out through boundPort.
int Listen(const std::string& address, int port, int* boundPort, std::string* error)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    // Lets a restarted camera bind the same port while old connections still sit in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        if (error)
            *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *boundPort = ntohs(a.sin_port);
    return fd;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed
// connection into an error return; without it SIGPIPE would end the whole process by default.
bool SendAll(int fd, const void* data, size_t len)
{
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// False on time-out, or when the client closed (then *closed is set).
bool RecvAll(int fd, void* data, size_t len, int timeoutMs, bool* closed = nullptr)
{
    char* p = static_cast<char*>(data);
    // One deadline covers the whole read, so a client that trickles bytes cannot stretch it. A
    // poll that times out or is interrupted just goes round to the deadline test again.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (len > 0) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0)
            return false;
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, left) <= 0)
            continue;
        ssize_t n = recv(fd, p, len, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A receive error such as a reset counts as closed too, not only an orderly end.
        if (n <= 0) {
            if (closed)
                *closed = true;
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Little-endian whatever the host's byte order: the bytes 40 01 00 00 give 320.
std::uint32_t GetU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutU32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Gives an empty string when the tag lookup fails, so callers need no separate error path. The
// buffer bounds the text at 260 bytes.
std::string TagText(const std::string& xml, const char* tag)
{
    char out[260];
    return QoGetXmlText(xml.c_str(), tag, out, sizeof out) ? std::string(out) : std::string();
}

// A card file name from the client, kept inside the card folder.
std::string CardPath(const std::string& dir, std::string name)
{
    // Only the part after the last slash or backslash counts: with folder /card, "a/b.264" becomes
    // "/card/b.264". An empty result means no usable name, and both the playback and download
    // paths then send nothing.
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    if (dir.empty() || name.empty() || name == "." || name == "..")
        return {};
    return dir + "/" + name;
}

} // namespace

int LanCamera::SafeLoginPortFor(const std::string& address)
{
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1)
        return -1;
    return 14000 + 4 * (ntohl(a.s_addr) & 0xFF);
}

// m_liveHeld reads m_config because the parameter has already been moved from; this needs m_config
// to be declared before m_liveHeld.
LanCamera::LanCamera(LanCameraConfig config) : m_config(std::move(config)), m_liveHeld(m_config.holdLive) {}

LanCamera::~LanCamera()
{
    Stop();
}

// Both ports must open or neither stays open: when the second listener fails, the first is closed
// again. A negative safeLoginPort in the config selects the port derived from the address.
bool LanCamera::Start(std::string* error)
{
    int safePort = m_config.safeLoginPort < 0 ? SafeLoginPortFor(m_config.address) : m_config.safeLoginPort;
    m_videoFd = Listen(m_config.address, m_config.videoPort, &m_videoPort, error);
    if (m_videoFd < 0)
        return false;
    m_safeFd = Listen(m_config.address, safePort, &m_safePort, error);
    if (m_safeFd < 0) {
        close(m_videoFd);
        m_videoFd = -1;
        return false;
    }
    // Must be set before the threads start, since AcceptLoop leaves at once when it finds
    // m_running false.
    m_running = true;
    m_videoAccept = std::thread(&LanCamera::AcceptLoop, this, m_videoFd, false);
    m_safeAccept = std::thread(&LanCamera::AcceptLoop, this, m_safeFd, true);
    return true;
}

void LanCamera::Stop()
{
    // The exchange lets just one caller do the teardown, so an explicit Stop followed by the
    // destructor is harmless.
    if (!m_running.exchange(false))
        return;
    // shutdown wakes the threads blocked in accept4. The descriptors are closed only after the
    // joins, as a closed number could be reused by another socket while a thread still waits on
    // it.
    shutdown(m_videoFd, SHUT_RDWR);
    shutdown(m_safeFd, SHUT_RDWR);
    m_videoAccept.join();
    m_safeAccept.join();
    close(m_videoFd);
    close(m_safeFd);
    m_videoFd = m_safeFd = -1;
    // No accept thread is left, so the list can no longer grow. It is swapped out under the lock
    // but joined outside it: the connection threads take m_mutex for their stats, and joining
    // while holding it would deadlock.
    std::vector<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        connections.swap(m_connections);
        for (auto& c : connections)
            shutdown(c->fd, SHUT_RDWR);
    }
    for (auto& c : connections) {
        c->thread.join();
        close(c->fd);
    }
}

void LanCamera::AcceptLoop(int listenFd, bool safeLogin)
{
    while (m_running) {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // A client that gave up before being accepted, or a signal, does not harm the
            // listener. Other errors end the loop, among them the one Stop's shutdown causes.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // shut down
        }
        std::lock_guard<std::mutex> hold(m_mutex);
        // A connection accepted while Stop is under way is closed here instead of getting a
        // thread.
        if (!m_running) {
            close(fd);
            return;
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        if (safeLogin)
            c->thread = std::thread(&LanCamera::ServeSafeLogin, this, fd);
        else
            c->thread = std::thread(&LanCamera::ServeVideo, this, fd);
        // The entry keeps the thread and descriptor until Stop, even after the client has gone;
        // the serving functions only shut the socket down and leave closing to Stop.
        m_connections.push_back(std::move(c));
    }
}

// Sends its record without waiting for a request: a little-endian u32 length, then the XML. An
// announcedPort of 0 or more replaces the real video port in it, so a client can be pointed
// elsewhere.
void LanCamera::ServeSafeLogin(int fd)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Message Version=\"1.0.0\"><QMX_KEY>" + m_config.key +
                      "</QMX_KEY><QMX_PUA_ID>" + m_config.puaId + "</QMX_PUA_ID><QMX_PUA_SN>" + m_config.puaSn +
                      "</QMX_PUA_SN><QMX_VPORT>" + std::to_string(m_config.announcedPort >= 0 ? m_config.announcedPort : m_videoPort) +
                      "</QMX_VPORT></Message>";
    std::uint8_t head[4];
    PutU32(head, static_cast<std::uint32_t>(xml.size()));
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        ++m_stats.safeLogins;
        m_changed.notify_all();
    }
    if (!SendAll(fd, head, 4) || !SendAll(fd, xml.data(), xml.size()))
        return;
    // A byte from the client or five seconds without one ends the wait as well.
    char c;
    RecvAll(fd, &c, 1, 5000); // until the client closes
    shutdown(fd, SHUT_RDWR);
}

void LanCamera::ServeVideo(int fd)
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        ++m_stats.connections;
        m_changed.notify_all();
    }
    std::string request = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n"
                          "<MessageType>MSG_P2P_REPORTID_REQ</MessageType>\r\n</QMX_HEADER>\r\n<QMX_BODY>\r\n<PUA_ID>" +
                          m_config.puaId + "</PUA_ID>\r\n</QMX_BODY>\r\n</Message>\r\n";
    // Forces the request to an exact size, padding with spaces after the XML or cutting it short.
    if (m_config.reportIdLength > 0)
        request.resize(static_cast<size_t>(m_config.reportIdLength), ' ');
    // Layout is u8 1, u16 little-endian length, the text and a NUL, which the zero-filled vector
    // supplies and the length leaves out. A 300-byte request has the length bytes 2C 01.
    std::vector<std::uint8_t> out(3 + request.size() + 1, 0);
    out[0] = 1;
    out[1] = static_cast<std::uint8_t>(request.size());
    out[2] = static_cast<std::uint8_t>(request.size() >> 8);
    std::memcpy(out.data() + 3, request.data(), request.size());
    if (!SendAll(fd, out.data(), out.size()))
        return;

    std::uint8_t head[3];
    bool closed = false;
    size_t len = 0;
    std::string answer;
    if (RecvAll(fd, head, 3, 20000, &closed)) {
        len = head[1] | (static_cast<size_t>(head[2]) << 8);
        answer.assign(len + 1, '\0');
        RecvAll(fd, answer.data(), len + 1, 20000, &closed);
    }
    if (closed)
        ClientClosed();
    // When no head arrived, answer is still empty and its size 0 differs from len + 1 = 1, so the
    // connection is not served further.
    if (answer.size() != len + 1 || closed)
        return;
    answer.resize(len);
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stats.answers.push_back(answer);
        m_changed.notify_all();
    }

    Input input;
    // DOWN sends a card file as raw blocks and REC plays one as frames; any other type, or none,
    // means live video.
    const std::string type = TagText(answer, "SOCK_TYPE");
    if (type == "DOWN") {
        ServeDownload(fd, input, CardPath(m_config.cardDir, TagText(answer, "FILE")));
    } else if (type == "REC") {
        std::vector<std::uint8_t> bytes;
        std::string path = CardPath(m_config.cardDir, TagText(answer, "FILE"));
        if (path.empty() || !ReadFileBytes(path, bytes))
            return;
        // A missing or non-numeric SPEED reads as 0 and plays at normal rate. At 25 fps, speed 4
        // sends 100 frames a second.
        int speed = std::atoi(TagText(answer, "SPEED").c_str());
        StreamFrames(fd, input, SplitAnnexB(bytes), m_config.fps * (speed > 1 ? speed : 1), StreamPlan{});
    } else {
        // Waiting through TakeInput keeps keep-alives and talk data flowing while live video is
        // held, and notices a client that leaves. The 100 ms step bounds how long a release or a
        // Stop goes unseen.
        while (m_running && m_liveHeld) {
            if (!TakeInput(fd, 100, input))
                return ClientClosed();
        }
        StreamPlan plan;
        plan.loop = m_config.liveLimit < 0;
        plan.limit = m_config.liveLimit;
        plan.audio = m_config.audio;
        plan.badAfter = m_config.badFrameAfter;
        plan.cutAfter = m_config.cutFrameAfter;
        StreamFrames(fd, input, m_config.frames, m_config.fps, plan);
    }
    // Ends the stream for the client now, though the descriptor itself stays open until Stop.
    shutdown(fd, SHUT_RDWR);
}

// Every complete frame, audio block and download block goes through here, so all of them count in
// framesSent, and bytesSent includes the 4-byte length. It locks m_mutex, so the caller must not
// hold it.
bool LanCamera::SendFrame(int fd, const std::uint8_t* data, size_t len)
{
    std::uint8_t head[4];
    PutU32(head, static_cast<std::uint32_t>(len));
    if (!SendAll(fd, head, 4) || !SendAll(fd, data, len))
        return false;
    std::lock_guard<std::mutex> hold(m_mutex);
    ++m_stats.framesSent;
    m_stats.bytesSent += static_cast<long>(len + 4);
    m_changed.notify_all(); // WaitFor looks again at every change of the stats
    return true;
}

void LanCamera::StreamFrames(int fd, Input& input, const std::vector<Frame>& frames, int fps, StreamPlan plan)
{
    if (frames.empty() || fps <= 0)
        return;
    const auto interval = std::chrono::microseconds(1000000 / fps);
    auto next = Clock::now();
    long sent = 0;
    static const std::uint8_t kBad[7] = {0, 0, 0, 1, 0x41, 0, 0};
    std::vector<std::uint8_t> audioFrame = ToneAudioFrame();
    for (size_t i = 0; m_running && (plan.limit < 0 || sent < plan.limit); ++i) {
        if (i == frames.size()) {
            if (!plan.loop)
                break;
            i = 0;
        }
        // The bad frame goes out ahead of the regular one and counts neither in sent nor in the
        // stats. Its head promises badFrameLength bytes, but at most the 7 of kBad follow.
        if (plan.badAfter >= 0 && sent == plan.badAfter) {
            std::uint8_t head[4];
            PutU32(head, m_config.badFrameLength);
            size_t body = std::min<std::uint32_t>(m_config.badFrameLength, sizeof kBad);
            if (!SendAll(fd, head, 4) || !SendAll(fd, kBad, body))
                return ClientClosed();
            plan.badAfter = -1;
        }
        // The head gives the full size but only half the bytes follow: 500 of a 1001-byte frame.
        // Returning lets ServeVideo shut the socket down in mid-frame.
        if (plan.cutAfter >= 0 && sent == plan.cutAfter) {
            std::uint8_t head[4];
            PutU32(head, static_cast<std::uint32_t>(frames[i].size()));
            SendAll(fd, head, 4);
            SendAll(fd, frames[i].data(), frames[i].size() / 2);
            return;
        }
        if (!SendFrame(fd, frames[i].data(), frames[i].size()))
            return ClientClosed();
        if (plan.audio) {
            // Offset 8 is the capture time, 4 bytes into the header behind the marker. It follows
            // the video count: at 25 fps the frame with sent = 3 is stamped 120 ms.
            PutU32(audioFrame.data() + 8, static_cast<std::uint32_t>(sent * 1000 / fps)); // capture ms
            if (!SendFrame(fd, audioFrame.data(), audioFrame.size()))
                return ClientClosed();
        }
        ++sent;
        // The due time advances from the last due time, not from now, so delays do not add up; a
        // late stream sends without waiting until it has caught up. TakeInput serves as the sleep,
        // and the inner loop resumes waiting when input cuts it short.
        next += interval;
        for (;;) {
            int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count());
            if (wait <= 0)
                break;
            if (!TakeInput(fd, wait, input))
                return ClientClosed();
        }
    }
    // Out of frames: stay connected and silent until the client goes.
    while (m_running && plan.limit >= 0) {
        if (!TakeInput(fd, 200, input))
            return ClientClosed();
    }
}

// Counts a lost connection, whether found by a failed send or by TakeInput. Stop's own shutdown
// looks the same to a serving thread and can be counted too.
void LanCamera::ClientClosed()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    ++m_stats.clientCloses;
    m_changed.notify_all();
}

void LanCamera::ServeDownload(int fd, Input& input, const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    if (path.empty() || !ReadFileBytes(path, bytes))
        return;
    const size_t block = m_config.downloadBlock >= 8 ? static_cast<size_t>(m_config.downloadBlock) : 8;
    for (size_t off = 0; off < bytes.size() && m_running;) {
        size_t n = std::min(block, bytes.size() - off);
        // Keeps blocks at 8 bytes or more unless the whole file is shorter. With block 8 and a
        // 20-byte file, the first block takes 8 and the second the remaining 12.
        if (bytes.size() - off - n < 8) // a tail under 8 bytes goes with this block
            n = bytes.size() - off;
        // Earlier blocks all ended at or before downloadCloseAfter, so the subtraction below
        // cannot go negative. With 1000-byte blocks and a limit of 2500, two whole blocks go out,
        // then a head for 1000 with 500 bytes.
        if (m_config.downloadCloseAfter >= 0 && off + n > static_cast<size_t>(m_config.downloadCloseAfter)) {
            // The head promises a whole block; only part of it comes before the close.
            std::uint8_t head[4];
            PutU32(head, static_cast<std::uint32_t>(n));
            SendAll(fd, head, 4);
            SendAll(fd, bytes.data() + off, static_cast<size_t>(m_config.downloadCloseAfter) - off);
            return;
        }
        if (!SendFrame(fd, bytes.data() + off, n))
            return ClientClosed();
        off += n;
        // A zero wait only picks up what has already arrived, so reading does not slow the
        // download.
        if (!TakeInput(fd, 0, input))
            return ClientClosed();
        if (m_config.downloadStallAfter >= 0 && off > static_cast<size_t>(m_config.downloadStallAfter))
            break; // silent from here on, until the client goes
    }
    // The client closes when it has the whole file.
    while (m_running) {
        if (!TakeInput(fd, 200, input))
            return ClientClosed();
    }
}

// Returns false only when the connection has ended or failed; a time-out or interruption is true.
// Bytes are appended to input, where an incomplete message waits for the next call.
bool LanCamera::TakeInput(int fd, int waitMs, Input& input)
{
    pollfd pfd{fd, POLLIN, 0};
    int rc = poll(&pfd, 1, waitMs);
    if (rc <= 0)
        return rc == 0 || errno == EINTR;
    std::uint8_t buf[4096];
    // MSG_DONTWAIT keeps the thread from blocking should poll's readiness turn out to be false.
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0)
        return false;
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    input.insert(input.end(), buf, buf + n);
    ParseInput(input);
    return true;
}

std::vector<std::uint8_t> LanCamera::ToneAudioFrame()
{
    // 00 00 00 02, the 24-byte audio header (codec 0 = A-law, capture ms, payload
    // bytes at frame offset 12, rate), then 40 ms of a 1 kHz tone: 320 samples
    // hold whole periods, so every frame carries the same bytes.
    std::vector<std::uint8_t> frame(4 + 24 + kAudioBlock, 0);
    frame[3] = 0x02;
    PutU32(frame.data() + 12, kAudioBlock);
    PutU32(frame.data() + 16, 8000);
    // At 8000 samples a second a 1 kHz period is 8 samples, so 320 samples hold exactly 40 periods
    // and successive blocks join without a click.
    for (size_t i = 0; i < kAudioBlock; ++i)
        frame[28 + i] = AlawOf(static_cast<int>(8000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 8000.0)));
    return frame;
}

// G.711 A-law, written here apart from the client's own.
std::uint8_t LanCamera::AlawOf(int pcm)
{
    int sign = pcm >= 0 ? 0x80 : 0;
    // Negative values are mirrored by one's complement, so -1 has magnitude 0 and -32768 fits as
    // 32767.
    int magnitude = pcm >= 0 ? pcm : -pcm - 1;
    if (magnitude > 32767)
        magnitude = 32767;
    // Finds the highest set bit from 0x4000 down. For 8000 it is 0x1000, giving exponent 5 and
    // mantissa (8000 >> 8) & 15 = 15; 0x80 | 0x50 | 0x0F is 0xDF, and XOR 0x55 makes 0x8A.
    int exponent = 7;
    for (int mask = 0x4000; exponent > 0 && !(magnitude & mask); mask >>= 1)
        --exponent;
    const int mantissa = exponent == 0 ? (magnitude >> 4) & 0x0F : (magnitude >> (exponent + 3)) & 0x0F;
    return static_cast<std::uint8_t>((sign | (exponent << 4) | mantissa) ^ 0x55);
}

// Keep-alives are u8 0, u16 length, the XML and a NUL. Talk packets are u8 2,
// u16 length L, then L bytes: a 24-byte audio header whose payload length (at
// packet offset 11) is L - 24, and the A-law bytes, which are kept. Anything
// else counts as talk bytes too, but not as packets.
void LanCamera::ParseInput(Input& input)
{
    size_t pos = 0;
    while (pos < input.size()) {
        if (input[pos] == 0x02) {
            if (input.size() - pos < 3)
                break;
            const size_t len = input[pos + 1] | (static_cast<size_t>(input[pos + 2]) << 8);
            if (len <= kMaxTalkPacket) {
                if (input.size() - pos - 3 < len)
                    break;
                const std::uint8_t* p = input.data() + pos;
                std::lock_guard<std::mutex> hold(m_mutex);
                m_stats.talkBytes += static_cast<long>(3 + len);
                // The 24-byte test comes first so that a short packet is not read past its end. A
                // packet with L = 344 must state 320 payload bytes, and its audio starts at offset
                // 27, after the 3-byte head and the header.
                const std::uint32_t n = len >= 24 ? GetU32(p + 11) : 0xFFFFFFFFu;
                if (len >= 24 && n == len - 24 && GetU32(p + 15) == 8000) {
                    ++m_stats.talkPackets;
                    m_stats.talkPacketSizes.push_back(static_cast<int>(3 + len));
                    m_stats.talkAudio.insert(m_stats.talkAudio.end(), p + 27, p + 3 + len);
                } else {
                    ++m_stats.talkBadPackets;
                }
                m_changed.notify_all();
                pos += 3 + len;
                continue;
            }
        }
        // Also reached by a talk packet longer than kMaxTalkPacket. With no known length there is
        // no next boundary to find, so everything buffered is counted and dropped.
        if (input[pos] != 0) {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_stats.talkBytes += static_cast<long>(input.size() - pos);
            m_changed.notify_all();
            pos = input.size();
            break;
        }
        if (input.size() - pos < 3)
            break;
        size_t len = input[pos + 1] | (static_cast<size_t>(input[pos + 2]) << 8);
        // The NUL is not in the length, hence len + 1; the message stays buffered until that byte
        // has come too.
        if (input.size() - pos - 3 < len + 1)
            break;
        std::string text(reinterpret_cast<const char*>(input.data() + pos + 3), len);
        pos += 3 + len + 1;
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stats.keepAlives.push_back(text);
        m_changed.notify_all();
    }
    // Removes all handled messages at once, so what remains starts at a message head.
    input.erase(input.begin(), input.begin() + static_cast<long>(pos));
}

LanCameraStats LanCamera::Stats()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_stats;
}

// Returns the condition's last result, so false means it still failed at the time-out. done runs
// with m_mutex held and must not call Stats or another method that locks it.
bool LanCamera::WaitFor(const std::function<bool(const LanCameraStats&)>& done, int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done(m_stats); });
}

// Counts all keep-alives recorded so far over all connections, not just those arriving during the
// wait.
bool LanCamera::WaitForKeepAlives(size_t n, int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_stats.keepAlives.size() >= n; });
}

} // namespace sim
