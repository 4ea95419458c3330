/*
 * Runs a camera channel on its own thread: connect, read the camera's report id, answer with XML
 * naming the client and the wanted stream or file, then take length-prefixed frames until a
 * failure or a stop. An Init call comes before Start, since it ends an earlier thread, resets the
 * fields and builds the keep-alive that the receive loops send. Live frames go to the ring or the
 * sink, card frames to the sink and download blocks to a file. The receive functions only return
 * on failure; the loops above them close the socket and decide whether to connect again.
 */
#include "ruviru/lan/lan_play.h"

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/video/kavex_video.h"
#include "platform/win/sync.h"
#include "platform/win/tick.h"
#include "ruviru/frames/video_route.h"
#include "ruviru/lan/lan_wire.h"
#include "util/log.h"
#include "util/str_helpers.h"

namespace {

bool IsAudio(const u8* data, std::uint32_t len)
{
    // The cast cannot turn negative, because callers pass lengths that LanFrameLengthOk has
    // already held to kLanMaxFrame.
    return CFrameList::IsAudio(data, static_cast<std::int32_t>(len));
}

// Type of a whole frame for the sink: audio of more than 4 bytes, else video.
int FrameType(const u8* data, std::uint32_t len)
{
    // The length is tested first, so IsAudio never sees a frame of 4 bytes or fewer. 0xFFFFF lies
    // above 0x100, which makes RouteFrameToVideo take its whole-frame branch.
    return len > 4 && IsAudio(data, len) ? 0x200 : 0xFFFFF;
}

// Each live channel gets its own number in its client id.
std::atomic<unsigned> g_channelNumber{0};

// Takes the client id, then the channel. QMX_RESULT and Message are left open here; RecvReportId
// adds the tail that closes them, which differs for live play, card play and download.
const char kAnswerHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n"
    "<MessageType>MSG_P2P_REPORTID_RESP</MessageType>\r\n</QMX_HEADER>\r\n<QMX_RESULT>\r\n"
    "<ErrorCode>0</ErrorCode>\r\n<PUC_ID>%s</PUC_ID>\r\n<CHN>%d</CHN>";

} // namespace

void LanFrameSink(int playId, int type, int marker, const u8* data, int len, void*)
{
    RouteFrameToVideo(playId, type, marker, data, len);
}

CLanPlay::CLanPlay()
{
    // Manual reset, initially unset: once Stop sets it, it stays set, so a wait that begins after
    // the stop also ends at once. Start resets it.
    m_stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    Clear();
}

CLanPlay::~CLanPlay()
{
    // The thread must have ended before the event handle goes, because it may be waiting on it.
    Stop();
    CloseHandle(m_stopEvent);
}

// Called after Stop, so that no thread reads the fields while they change. The audio ring, the
// sound switch and the sink fall back to their defaults too, so SetAudioRing, SetAudioOpen and
// SetSink have to follow an Init call, not precede it. The times set by SetTimes are kept.
void CLanPlay::Clear()
{
    m_downCallback = nullptr;
    m_sdPlayCallback = nullptr;
    m_fileName[0] = 0;
    m_speed = 1;
    m_fileLength = 0;
    m_localPath[0] = 0;
    m_cookie = nullptr;
    m_stream = -1;
    m_channel = 0;
    m_audioList = nullptr;
    m_audioOpen = 0;
    m_running = 0;
    m_playId = -1;
    m_ip[0] = 0;
    m_port = -1;
    m_sink = LanFrameSink;
    m_sinkCookie = nullptr;
    m_clientId[0] = 0;
    m_keepAliveLen = 0;
    m_user[0] = 0;
    m_password[0] = 0;
}

// Builds the message once per Init, after the client id, channel and stream are set, because the
// text contains them. The layout is a zero byte, the XML length as two bytes with the low one
// first, the XML, and a closing zero that the length does not count. An XML of 300 bytes (0x12C)
// gives 00 2C 01 and 304 bytes in all.
void CLanPlay::BuildKeepAlive()
{
    char xml[kMaxKeepAliveXml + 1];
    int len = QoStrFormat(xml, sizeof xml,
                          "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><Message Verison=\"1.0.0\"><QMX_HEADER>"
                          "<MessageType>MSG_P2P_ACK_REQ</MessageType></QMX_HEADER><PUC_ID>%s</PUC_ID><CHN>%d</CHN>"
                          "<STREAM>%d</STREAM></Message>",
                          m_clientId, m_channel, m_stream);
    // A negative result leaves an empty message, which goes out as four zero bytes.
    if (len < 0)
        len = 0;
    m_keepAlive[0] = 0;
    m_keepAlive[1] = static_cast<u8>(len & 0xFF);
    m_keepAlive[2] = static_cast<u8>(len >> 8);
    std::memcpy(m_keepAlive + 3, xml, static_cast<size_t>(len));
    m_keepAlive[3 + len] = 0;
    m_keepAliveLen = len + 4;
}

void CLanPlay::SetPeer(const char* ip, int port, const char* user, const char* password)
{
    QoStrCopy(m_ip, sizeof m_ip, ip);
    m_port = port;
    QoStrCopy(m_user, sizeof m_user, user);
    QoStrCopy(m_password, sizeof m_password, password);
}

void CLanPlay::InitPlay(CFrameList* ring, int playId, const char* ip, int port, const char* user,
                        const char* password, int channel, int stream)
{
    // Stop, Clear, fill in, build: the old thread must be gone before its fields change, and the
    // keep-alive needs the new values.
    Stop();
    Clear();
    m_sinkCookie = ring;
    m_playId = playId;
    SetPeer(ip, port, user, password);
    m_channel = channel;
    m_stream = stream;
    // fetch_add returns the old count, so numbering starts at 1. Play 3 on the first channel at
    // tick 0x1A2B becomes LAN_3_1_1A2B; the last two parts are hexadecimal, so the tenth channel
    // shows A.
    QoStrFormat(m_clientId, sizeof m_clientId, "LAN_%d_%X_%X", playId, g_channelNumber.fetch_add(1) + 1,
                GetTickCount());
    BuildKeepAlive();
}

void CLanPlay::InitSDPlay(CFrameList* ring, int playId, const char* ip, int port, const char* user,
                          const char* password, const char* clientId, const char* fileName, int speed,
                          CallBackSdPlay callback, void* cookie)
{
    Stop();
    Clear();
    m_sinkCookie = ring;
    m_playId = playId;
    SetPeer(ip, port, user, password);
    QoStrCopy(m_clientId, sizeof m_clientId, clientId);
    QoStrCopy(m_fileName, sizeof m_fileName, fileName);
    m_speed = speed;
    m_sdPlayCallback = callback;
    m_cookie = cookie;
    // Channel and stream still hold Clear's 0 and -1 here, and the keep-alive names those.
    BuildKeepAlive();
}

void CLanPlay::InitSDDown(const char* ip, int port, const char* user, const char* password, const char* clientId,
                          const char* fileName, const char* localPath, int totalLength, CallBackSdDownload callback,
                          void* cookie, int channel)
{
    Stop();
    Clear();
    SetPeer(ip, port, user, password);
    QoStrCopy(m_clientId, sizeof m_clientId, clientId);
    QoStrCopy(m_fileName, sizeof m_fileName, fileName);
    QoStrCopy(m_localPath, sizeof m_localPath, localPath);
    // The expected size comes from the caller, not from the camera, and decides when the download
    // counts as complete.
    m_fileLength = totalLength;
    m_downCallback = callback;
    m_cookie = cookie;
    m_channel = channel;
    m_stream = 0; // a download's keep-alive names stream 0
    BuildKeepAlive();
}

bool CLanPlay::SendTalk(const void* data, int len)
{
    if (!data || len <= 0)
        return false;
    // Under the socket lock, so that the channel's thread cannot close the
    // descriptor (and the number be reused) while the talk data goes out. The
    // send does not block: a camera that takes nothing for a second loses the
    // rest of this talk packet rather than holding up Stop.
    std::lock_guard<std::mutex> hold(m_socketLock);
    const int fd = m_socket.GetHandle();
    if (fd < 0)
        return false;
    const u8* p = static_cast<const u8*>(data);
    const std::uint32_t start = GetTickCount();
    while (len > 0) {
        // Without MSG_NOSIGNAL, sending on a connection that the camera has closed would raise
        // SIGPIPE, which by default ends the process.
        const ssize_t n = send(fd, p, static_cast<size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            // The socket may take only part of the data; the rest goes out on the next round.
            p += n;
            len -= static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The second counts from the start of the packet, not from the last byte taken, and is
        // tested only when the socket is full. The unsigned difference stays right when the tick
        // counter wraps.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && GetTickCount() - start < 1000) {
            pollfd pfd{fd, POLLOUT, 0};
            poll(&pfd, 1, 100);
            continue;
        }
        return false;
    }
    return true;
}

// Only notes the address; a running connection is left alone until it ends by itself. A second
// call before the next connect replaces the first. The card play and download procedures do not
// look at it.
void CLanPlay::ChangeIpPort(const char* ip, int port)
{
    std::lock_guard<std::mutex> hold(m_socketLock);
    QoStrCopy(m_nextIp, sizeof m_nextIp, ip ? ip : "");
    m_nextPort = port;
    m_addressChanged = true;
}

bool CLanPlay::Start(unsigned (*procedure)(void*))
{
    // The handle stays set after a thread has ended by itself, so Start refuses until Stop or
    // WaitThreadEnd has closed it.
    if (m_thread)
        return false;
    // Event and flag are set before the thread exists; otherwise its first Running() test could
    // see the previous stop and end at once.
    ResetEvent(m_stopEvent);
    __atomic_store_n(&m_running, 1, __ATOMIC_RELEASE);
    m_thread = BeginThread(procedure, this);
    if (!m_thread) {
        __atomic_store_n(&m_running, 0, __ATOMIC_RELEASE);
        return false;
    }
    return true;
}

// Must not be called on the channel's own thread, for instance from a callback: it would wait for
// itself forever. Without a thread it just clears the flag and closes the socket, so calling it
// twice does no harm.
void CLanPlay::Stop()
{
    {
        // Connect tests the flag and attaches its socket under this same lock, so no new socket
        // can appear after this block. A shutdown that lands before connect() has begun does not
        // stop that connect, which is why the loop below repeats it.
        std::lock_guard<std::mutex> hold(m_socketLock);
        __atomic_store_n(&m_running, 0, __ATOMIC_RELEASE);
        m_socket.Shutdown();
    }
    // Set after the flag is cleared, so that a loop woken by it finds Running() false.
    SetEvent(m_stopEvent);
    if (m_thread) {
        DWORD rc = WaitForSingleObject(m_thread, 500);
        if (rc != WAIT_OBJECT_0) {
            QoWriteLog(QoLogW, "******** In CLanPlay::Stop() WaitForSingleObject = %d [%d]%s\r\n", static_cast<int>(rc),
                       m_playId, m_ip);
            // The thread may have made its socket just after the shutdown above:
            // shut down again until it has ended, so that it never outlives us.
            while (WaitForSingleObject(m_thread, 50) != WAIT_OBJECT_0) {
                std::lock_guard<std::mutex> hold(m_socketLock);
                m_socket.Shutdown();
            }
        }
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    CloseSocket();
}

// Does not ask the thread to stop, only waits for it. On a timeout the handle is kept, so a later
// call or Stop can still join; after success Start may be used again.
bool CLanPlay::WaitThreadEnd()
{
    if (!m_thread)
        return true;
    if (WaitForSingleObject(m_thread, 1000) != WAIT_OBJECT_0)
        return false;
    CloseHandle(m_thread);
    m_thread = nullptr;
    return true;
}

void CLanPlay::WaitWhileRunning(int ms)
{
    // A stop between this test and the wait is not lost, because the event stays set.
    if (Running() && ms > 0)
        WaitForSingleObject(m_stopEvent, static_cast<DWORD>(ms));
}

bool CLanPlay::Connect(const char* ip, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Refused before a socket is made, with errno set because callers log it. Only dotted IPv4
    // text passes, not host names, and a port of -1, as Clear leaves it, ends here as well.
    if (port <= 0 || port > 65535 || inet_pton(AF_INET, ip, &address.sin_addr) != 1) {
        errno = EINVAL;
        return false;
    }
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    int fd;
    {
        std::lock_guard<std::mutex> hold(m_socketLock);
        m_socket.Close();
        if (!Running())
            return false;
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0)
            return false;
        m_socket.Attach(fd);
    }
    int rc;
    do {
        // Runs outside the lock, since it can block for long and Stop needs the lock to shut the
        // socket down.
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    // A stop during the connect counts as a failure even if the camera answered. The socket may
    // still be attached then; callers close it on both outcomes.
    return rc == 0 && Running();
}

void CLanPlay::CloseSocket()
{
    std::lock_guard<std::mutex> hold(m_socketLock);
    m_socket.Close();
}

// The camera speaks first. Its message has the keep-alive's layout: a 3-byte head, the text and
// one closing byte. The text is only logged; the answer is built from this channel's own fields,
// in the same layout. False means the connection is of no use and the caller closes it.
bool CLanPlay::RecvReportId(Use use)
{
    u8 head[3];
    if (!m_socket.RecvAll(head, 3))
        return false;
    int len = 0;
    if (!ParseLanReportIdHead(head, &len)) {
        QoWriteLog(QoLogI, use == Use::SdDown ? "Recv DownReport Id len =%d > %d" : "Recv Report Id len =%d > %d", len,
                   kMaxReportId - 1);
        return false;
    }
    char text[kMaxReportId + 1];
    // The closing byte is read along with the text, or it would be taken for the first byte of the
    // next length. The head check keeps len below kMaxReportId, so len + 1 bytes fit, and the zero
    // stored next replaces that closing byte.
    if (!m_socket.RecvAll(text, len + 1))
        return false;
    text[len] = 0;
    QoWriteLog(QoLogI, "Recv Report Id [%d]: %s", len, text);

    char xml[1024];
    int n;
    // Marks where the head ends, so that the tail chosen below continues the same text.
    int at = QoStrFormat(xml, sizeof xml, kAnswerHead, m_clientId, m_channel);
    switch (use) {
    case Use::Live:
        n = QoStrFormat(xml + at, sizeof xml - at, "<STREAM>%d</STREAM></QMX_RESULT>\r\n</Message>\r\n", m_stream);
        break;
    case Use::SdPlay:
        n = QoStrFormat(xml + at, sizeof xml - at,
                        "<SOCK_TYPE>REC</SOCK_TYPE>\r\n<FILE>%s</FILE><SPEED>%d</SPEED></QMX_RESULT>\r\n</Message>\r\n",
                        m_fileName, m_speed);
        break;
    default:
        n = QoStrFormat(xml + at, sizeof xml - at,
                        "<SOCK_TYPE>DOWN</SOCK_TYPE>\r\n<FILE>%s</FILE></QMX_RESULT>\r\n</Message>\r\n", m_fileName);
        break;
    }
    const int xmlLen = at + n;
    // Four bytes more than the XML: three for the head, one for the closing zero.
    u8 frame[sizeof xml + 4];
    frame[0] = 0;
    frame[1] = static_cast<u8>(xmlLen & 0xFF);
    frame[2] = static_cast<u8>(xmlLen >> 8);
    std::memcpy(frame + 3, xml, static_cast<size_t>(xmlLen));
    frame[3 + xmlLen] = 0;
    const bool sent = m_socket.SendAll(frame, xmlLen + 4);
    QoWriteLog(QoLogI,
               use == Use::Live     ? "Send Report Id : re=%d"
               : use == Use::SdPlay ? "SD Send Report Id : re=%d"
                                    : "SD Send Down Report Id : re=%d",
               sent ? 1 : 0);
    return sent;
}

// There is no timer: the receive loops call this after a frame or block, so a keep-alive goes out
// only while data arrives. True also when none was due; false only when the send failed.
bool CLanPlay::SendKeepAliveIfDue(std::uint32_t* lastKeepAlive)
{
    const std::uint32_t now = GetTickCount();
    // Unsigned, so it survives the wrap of the tick counter: last 0xFFFFFF00 and now 0x2700 differ
    // by 0x2800, or 10240 ms, which is over the default 10000.
    if (now - *lastKeepAlive <= static_cast<std::uint32_t>(m_times.keepAliveMs))
        return true;
    *lastKeepAlive = now;
    return m_socket.SendAll(m_keepAlive, m_keepAliveLen);
}

// Receives straight into the ring's memory: RecvBuffer gives the place, PutFrame hands the frame
// over once it is complete and checked. A frame that fails midway is never put. The loop ends only
// by a failure or a stop, so the result is false on each path and LiveLoop ignores it.
bool CLanPlay::RecvVideoStream2()
{
    CFrameList* ring = m_sinkCookie;
    if (!ring)
        return false;
    std::uint32_t lastKeepAlive = GetTickCount();
    u8 head[4] = {0, 0, 0, 0};
    for (;;) {
        if (!m_socket.RecvAll(head, 4))
            break;
        const std::uint32_t n = LanLength(head);
        // Checked before memory is asked for. After a wrong length there is no way to find the
        // next frame in the byte stream, so the connection is given up instead of the frame
        // skipped.
        if (!LanFrameLengthOk(n, kLanLeastRingFrame)) {
            if (Running())
                QoWriteLog(QoLogI, "In.  CLanPlay::RecvVideoStream2() Recv Head %s Size = %d  err=%d", m_ip,
                           static_cast<int>(n), errno);
            return false;
        }
        u8* data = ring->RecvBuffer(static_cast<std::int32_t>(n));
        if (!data) {
            QoWriteLog(QoLogI, "In.  CLanPlay::RecvVideoStream2() GetBuffer Fail! buf=%x, Size=%d", 0,
                       static_cast<int>(n));
            return false;
        }
        if (!m_socket.RecvAll(data, static_cast<int>(n)))
            break;
        if (!LanRingFrameStartOk({data, n})) {
            u8 b[12] = {};
            // At most 12 bytes are copied, and a shorter frame leaves zeros, so the log line never
            // reads past the frame.
            std::memcpy(b, data, n < sizeof b ? n : sizeof b);
            QoWriteLog(QoLogI, "收到视频流不对[%d]:%x,%x,%x,%x,%x,%x,%x,%x,%x,%x,%x,%x", static_cast<int>(n), b[0], b[1],
                       b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11]);
            return false;
        }
        ring->SetPacing(true);
        CFrameList* audio = m_audioList;
        // With sound on, an audio frame goes to both rings. The copy is made before the screen's
        // ring gets the frame, while the data still belongs to this thread. If the audio ring
        // gives no buffer, only the copy is lost and the stream goes on.
        if (audio && IsAudio(data, n) && __atomic_load_n(&m_audioOpen, __ATOMIC_ACQUIRE)) {
            u8* copy = audio->RecvBuffer(static_cast<std::int32_t>(n));
            if (copy) {
                std::memcpy(copy, data, n);
                audio->PutFrame();
            }
        }
        ring->PutFrame();
        if (!SendKeepAliveIfDue(&lastKeepAlive))
            break;
    }
    // Breaks lead here. A stop also makes the reads fail, and is not logged as an error.
    if (Running())
        QoWriteLog(QoLogI, "失败 Err=%d PUA %s:%d In.CLanPlay::RecvVideoStream2()  head[%d]:%x,%x,%x,%x", errno, m_ip,
                   m_port, static_cast<int>(LanLength(head)), head[0], head[1], head[2], head[3]);
    return false;
}

// Serves both live play after the safe login and card play. Frames pass through m_buffer, which is
// kept between connections and only grows, and go to the sink one at a time.
bool CLanPlay::RecvVideoStream(bool sdPlay)
{
    std::uint32_t lastKeepAlive = GetTickCount();
    if (m_buffer.size() < 10240)
        m_buffer.assign(10240, 0);
    for (;;) {
        u8 head[4];
        if (!m_socket.RecvAll(head, 4))
            return false;
        const std::uint32_t n = LanLength(head);
        if (!LanFrameLengthOk(n, kLanLeastDirectFrame)) {
            if (sdPlay)
                QoWriteLog(QoLogI, "CLanPlay::SD_RecvPlayStream() Recv Head %s,Size=%d", m_ip, static_cast<int>(n));
            else
                QoWriteLog(QoLogI, "In.  CLanPlay::RecvVideoStream1() Recv Head %s Size = %d", m_ip,
                           static_cast<int>(n));
            return false;
        }
        if (n > m_buffer.size()) {
            // Rounds up to a whole 1024 with at least one byte to spare: 20000 gives 20480, and
            // 20480 gives 21504.
            const size_t grown = (n + 1024) / 1024 * 1024;
            try {
                m_buffer.assign(grown, 0);
            } catch (const std::bad_alloc&) {
                QoWriteLog(QoLogI, "In.  CLanPlay::RecvVideoStream() buf=%x, bufSize=%d, Size=%d", 0,
                           static_cast<int>(m_buffer.size()), static_cast<int>(n));
                return false;
            }
        }
        if (!m_socket.RecvAll(m_buffer.data(), static_cast<int>(n)))
            return false;
        // The same memory takes the next frame, so its contents hold only until the sink returns.
        // The marker is 0 because these are whole frames, not RTP payloads.
        if (m_sink)
            m_sink(m_playId, FrameType(m_buffer.data(), n), 0, m_buffer.data(), static_cast<int>(n), nullptr);
        // State 0 is sent after each frame; SdPlayLoop sends 1 when the playback has ended.
        if (sdPlay && m_sdPlayCallback)
            m_sdPlayCallback(0, m_cookie);
        if (!SendKeepAliveIfDue(&lastKeepAlive))
            return false;
    }
}

// Asks the camera for its video port and repeats until it gets one or the channel is stopped, so
// -1 means stopped. Each try uses a fresh connection.
int CLanPlay::LanSafePlayLogin()
{
    in_addr a{};
    // The login port follows from the last part of the IP: 20 gives 14080, 255 gives 15020. An IP
    // that cannot be parsed gives -1, which Connect refuses on every try.
    const int port = inet_pton(AF_INET, m_ip, &a) == 1 ? 14000 + 4 * static_cast<int>(ntohl(a.s_addr) & 0xFF) : -1;
    int result = -1;
    std::vector<char> info;
    while (Running()) {
        bool ok = Connect(m_ip, port);
        int vport = 0;
        if (ok) {
            m_socket.SetRecvTimeout(m_times.safeLoginRecvMs);
            u8 head[4];
            ok = m_socket.RecvAll(head, 4);
            // A failed read gives length 0, which the length check refuses as well.
            const std::uint32_t n = ok ? LanLength(head) : 0;
            ok = ok && LanSafeLoginLengthOk(n);
            if (ok) {
                // One byte more than the message, left at zero, ends the text for the parser.
                info.assign(n + 1, 0);
                ok = m_socket.RecvAll(info.data(), static_cast<int>(n));
            }
            ok = ok && ParseLanSafeLogin(info.data(), &vport);
        }
        if (ok && vport > 0) {
            result = vport;
            break;
        }
        // No video port yet is a failed step too: asking again at once would
        // connect to such a camera thousands of times a second.
        QoWriteLog(QoLogW, "LanSafePlayLogin Fail Err=%d\r\n", errno);
        CloseSocket();
        WaitWhileRunning(m_times.safeLoginRetryMs);
    }
    CloseSocket();
    return Running() ? result : -1;
}

void CLanPlay::LiveLoop(bool ocx)
{
    // The login is done once, before the loop; later reconnects use the port it returned, unless
    // ChangeIpPort has given another.
    if (ocx) {
        const int port = LanSafePlayLogin();
        if (port < 0)
            return;
        m_port = port;
    }
    while (Running()) {
        {
            // The new address is copied under the lock, but the connect comes after it is
            // released, so ChangeIpPort never waits for a slow camera.
            std::lock_guard<std::mutex> hold(m_socketLock);
            if (m_addressChanged) {
                std::memcpy(m_ip, m_nextIp, sizeof m_ip);
                m_port = m_nextPort;
                m_addressChanged = false;
            }
        }
        if (Connect(m_ip, m_port)) {
            QoWriteLog(QoLogI, ocx ? "CLanPlay::Start_OcxProcess Connected %s:%d\r\n"
                                   : "CLanPlay::Start_Process Connected %s:%d\r\n",
                       m_ip, m_port);
            KavexVideo_OpenStreamX(m_playId);
            m_socket.SetRecvTimeout(m_times.recvTimeoutMs);
            if (!ocx)
                m_socket.SetSendTimeout(m_times.sendTimeoutMs);
            if (RecvReportId(Use::Live)) {
                if (ocx)
                    RecvVideoStream(false);
                else
                    RecvVideoStream2();
            }
        } else if (Running()) {
            QoWriteLog(QoLogE, "Connect(p->m_ip(%s), p->m_port(%d)) false err=%d", m_ip, m_port, errno);
        }
        // Closed before the wait, so that SendTalk fails at once during the pause instead of
        // writing to a dead connection.
        CloseSocket();
        // Follows each round, also one that streamed for hours, so a camera that drops connections
        // at once is not flooded with new ones.
        WaitWhileRunning(m_times.reconnectWaitMs);
    }
}

void CLanPlay::SdPlayLoop()
{
    while (Running()) {
        if (Connect(m_ip, m_port)) {
            QoWriteLog(QoLogI, "CLanPlay::Start_SDProcess Connected %s:%d\r\n", m_ip, m_port);
            KavexVideo_OpenStreamX(m_playId);
            m_socket.SetRecvTimeout(m_times.recvTimeoutMs);
            if (RecvReportId(Use::SdPlay))
                RecvVideoStream(true);
        } else if (Running()) {
            QoWriteLog(QoLogI, "SD Connect(p->m_ip(%s), p->m_port(%d)) false", m_ip, m_port);
        }
        CloseSocket();
        // With a callback there is one attempt: its end is reported as 1, unless the channel was
        // stopped, and the thread ends. Without one the loop connects again and asks for the same
        // file anew.
        if (m_sdPlayCallback) {
            if (Running())
                m_sdPlayCallback(1, m_cookie);
            return;
        }
        WaitWhileRunning(m_times.reconnectWaitMs);
    }
}

// One attempt without reconnecting. Failures before the transfer are reported here with 0 of 0
// bytes; after that SD_RecvDownStream reports the final state itself.
void CLanPlay::SdDownload()
{
    if (!Connect(m_ip, m_port)) {
        QoWriteLog(QoLogI, "SD Down Connect(p->m_ip(%s), p->m_port(%d)) false", m_ip, m_port);
        CloseSocket();
        // The caller waits for a final state: an unreachable camera is a failed
        // download, a stop during the connect a cancelled one.
        if (m_downCallback)
            m_downCallback(m_fileName, 0, 0, Running() ? kDownFailed : kDownCancelled, m_cookie);
        return;
    }
    m_socket.SetRecvTimeout(m_times.downRecvTimeoutMs);
    if (!RecvReportId(Use::SdDown)) {
        QoWriteLog(QoLogI, "Start_SDDownProcess false");
        if (m_downCallback)
            m_downCallback(m_fileName, 0, 0, kDownFailed, m_cookie);
        CloseSocket();
        return;
    }
    SD_RecvDownStream();
    CloseSocket();
}

void CLanPlay::SD_RecvDownStream()
{
    auto report = [this](int done, int total, int state) {
        if (m_downCallback)
            m_downCallback(m_fileName, done, total, state, m_cookie);
    };
    const int total = m_fileLength;
    if (!m_localPath[0]) {
        QoWriteLog(QoLogI, "目标路径为空");
        report(0, total, kDownFailed);
        return;
    }
    // An existing file is emptied at once, and a failed or cancelled download leaves its partial
    // file behind.
    FILE* file = std::fopen(m_localPath, "wb");
    if (!file) {
        QoWriteLog(QoLogI, "打开文件%s失败", m_localPath);
        report(0, total, kDownFailed);
        return;
    }
    std::vector<u8> block;
    int done = 0;
    std::uint32_t lastReport = GetTickCount();
    std::uint32_t lastKeepAlive = lastReport;
    // An expected size of 0 skips the loop and ends as finished with an empty file, unless
    // stopped.
    while (Running() && done < total) {
        u8 head[4];
        if (!m_socket.RecvAll(head, 4))
            break;
        const std::uint32_t n = LanLength(head);
        if (!LanFrameLengthOk(n, kLanLeastRingFrame)) {
            QoWriteLog(QoLogI, "In.  CLanPlay::SD_RecvDownStream() Recv Head %s Size = %d, Err=%d", m_ip,
                       static_cast<int>(n), errno);
            break;
        }
        if (n > block.size()) {
            try {
                block.resize(n);
            } catch (const std::bad_alloc&) {
                QoWriteLog(QoLogI, "In.  CLanPlay::SD_RecvDownStream() new() Fail! buf=%x, Size=%d", 0,
                           static_cast<int>(n));
                break;
            }
        }
        if (!m_socket.RecvAll(block.data(), static_cast<int>(n)))
            break;
        // Bytes beyond the expected size are read from the socket but not written.
        const int keep = LanDownloadKeep(n, done, total);
        if (std::fwrite(block.data(), 1, static_cast<size_t>(keep), file) != static_cast<size_t>(keep)) {
            QoWriteLog(QoLogI, "写入文件%s失败", m_localPath);
            break;
        }
        done += keep;
        const std::uint32_t now = GetTickCount();
        // The last block is reported whatever the time, so full progress comes before the finished
        // state.
        if (now - lastReport > static_cast<std::uint32_t>(m_times.progressMs) || done >= total) {
            lastReport = now;
            report(done, total, kDownProgress);
        }
        // A failure here after the last block does no harm, because the final state depends on the
        // bytes written.
        if (!SendKeepAliveIfDue(&lastKeepAlive))
            break;
    }
    // Closed before the last report, so that a finished file is whole on disk.
    const bool written = std::fclose(file) == 0;
    // A stop wins even if all bytes have arrived, and is reported with zero counts.
    if (!Running())
        report(0, 0, kDownCancelled);
    else
        report(done, total, done >= total && written ? kDownFinished : kDownFailed);
}

// The four thread procedures are static because Start takes a plain function; self is the channel
// that Start passed, kept alive by the join in Stop.
unsigned CLanPlay::Start_Process(void* self)
{
    static_cast<CLanPlay*>(self)->LiveLoop(false);
    return 0;
}

unsigned CLanPlay::Start_OcxProcess(void* self)
{
    static_cast<CLanPlay*>(self)->LiveLoop(true);
    return 0;
}

unsigned CLanPlay::Start_SDProcess(void* self)
{
    static_cast<CLanPlay*>(self)->SdPlayLoop();
    return 0;
}

unsigned CLanPlay::Start_SDDownProcess(void* self)
{
    static_cast<CLanPlay*>(self)->SdDownload();
    return 0;
}
