/*
 * Plays a signalling server and the devices behind it over TCP. Each accepted connection gets a
 * thread that reads length-prefixed XML frames, records them, builds a reply from the scripted
 * devices and applies the fault set for that request type before sending. A media request can also
 * start a DeviceMedia session, whose TCP port is written into the reply. Devices, faults,
 * connections and recorded frames share m_mutex, while media sessions and socket writes have a
 * mutex of their own. A line-based script fills the same state as the setters.
 */
#include "sim/signal_server.h"

#include "sim/camera/annexb.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace sim {
namespace {

// A steady clock, so frame times do not jump when the wall clock is changed.
std::int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The text of the first <tag>...</tag> (or <tag ...>...</tag>), or "" with found = false.
std::string Element(const std::string& xml, const std::string& tag, bool* found = nullptr)
{
    // The form without attributes is searched through the whole text first; the form with
    // attributes counts only when the plain one is nowhere to be found.
    size_t at = xml.find("<" + tag + ">");
    if (at == std::string::npos)
        at = xml.find("<" + tag + " ");
    size_t gt = at == std::string::npos ? at : xml.find('>', at);
    // npos is handed from step to step, so a missing opening, bracket or closing tag all end up as
    // end == npos.
    size_t end = gt == std::string::npos ? gt : xml.find("</" + tag + ">", gt + 1);
    if (found)
        *found = end != std::string::npos;
    if (end == std::string::npos)
        return "";
    return xml.substr(gt + 1, end - gt - 1);
}

// Changes the first element written without attributes; when it is missing or not closed the text
// comes back unchanged.
std::string ReplaceElement(const std::string& xml, const std::string& tag, const std::string& value)
{
    size_t at = xml.find("<" + tag + ">");
    if (at == std::string::npos)
        return xml;
    // The 2 stands for the two angle brackets: for CHN the value starts 5 characters after at.
    size_t start = at + tag.size() + 2;
    size_t end = xml.find("</" + tag + ">", start);
    if (end == std::string::npos)
        return xml;
    return xml.substr(0, start) + value + xml.substr(end);
}

// Searches from the front again after each removal and ends when no complete element is left. The
// line break behind an element stays.
std::string RemoveElements(std::string xml, const std::string& tag)
{
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    for (;;) {
        size_t at = xml.find(open);
        size_t end = at == std::string::npos ? at : xml.find(close, at);
        if (end == std::string::npos)
            return xml;
        xml.erase(at, end + close.size() - at);
    }
}

// Ends inside the MessageType element on purpose; Reply adds the type and closes it.
const char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n"
                     "<MessageType>";

std::string Reply(const std::string& type, const std::string& body)
{
    return std::string(kHead) + type + "</MessageType>\r\n</QMX_HEADER>\r\n" + body + "</Message>\r\n";
}

std::string Field(const std::string& tag, const std::string& value)
{
    return "<" + tag + ">" + value + "</" + tag + ">\r\n";
}

std::string Field(const std::string& tag, int value)
{
    return Field(tag, std::to_string(value));
}

// TCP may deliver a frame in pieces, so this reads until n bytes are there. False means the peer
// closed or the read failed, and part of the buffer may then be filled.
bool RecvAll(int fd, char* p, size_t n)
{
    while (n > 0) {
        ssize_t got = recv(fd, p, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

} // namespace

// Strips the 3 header bytes and the closing NUL: a frame of 14 bytes holds 10 bytes of text from
// offset 3. A bare header gives an empty text.
std::string SignalFrame::Text() const
{
    if (bytes.size() <= 4)
        return "";
    return bytes.substr(3, bytes.size() - 4);
}

// Takes the first MessageType, so for a request wrapped in P2P_MSGS this is the outer type.
std::string SignalFrame::Type() const
{
    return Element(Text(), "MessageType");
}

// Cuts out P2P_MSGS before looking for the type, since the outer MessageType would be found first
// otherwise. Empty when nothing is wrapped.
std::string SignalFrame::InnerType() const
{
    return Element(Element(Text(), "P2P_MSGS"), "MessageType");
}

// The length goes low byte first and leaves out the closing NUL: 300 characters give the bytes
// 0x2C 0x01 and a frame of 304 bytes. An empty text gives three zero bytes, the heartbeat. Two
// length bytes limit the text to 65535.
std::string SignalServer::Frame(const std::string& text)
{
    std::string out;
    out += '\0';
    out += static_cast<char>(text.size() & 0xFF);
    out += static_cast<char>((text.size() >> 8) & 0xFF);
    if (!text.empty()) {
        out += text;
        out += '\0';
    }
    return out;
}

// Frame times count from construction, not from Start.
SignalServer::SignalServer() : m_startMs(NowMs()) {}

SignalServer::~SignalServer()
{
    Stop();
}

bool SignalServer::Start(const char* ip, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int one = 1;
    // Lets a new server bind a port on which connections of an earlier one still linger in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, ip, &a.sin_addr) != 1 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(fd, 16) != 0) {
        close(fd);
        return false;
    }
    // Port 0 leaves the choice to the kernel, so the port is read back for the caller.
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    // Set once everything has succeeded and before the thread starts, because AcceptLoop reads it
    // and Stop takes a negative value as not started.
    m_listen = fd;
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

// The shutdown wakes the blocked accept, so the thread can be joined. After the join no new
// connection can enter the list, and CloseClients gets them all. The listening descriptor is
// closed last, so that its number cannot be reused while accept still works on it. A second call
// finds m_listen at -1 and returns.
void SignalServer::Stop()
{
    StopMedia();
    if (m_listen < 0)
        return;
    shutdown(m_listen, SHUT_RDWR);
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    CloseClients();
    close(m_listen);
    m_listen = -1;
}

// Takes the list out under the lock but joins without it: a connection thread needs m_mutex to
// record a frame and could never finish if it were held here. The shutdown wakes threads blocked
// on their socket, and a descriptor is closed after its thread has ended.
void SignalServer::CloseClients()
{
    std::vector<std::unique_ptr<Conn>> conns;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        conns.swap(m_conns);
        for (auto& c : conns)
            shutdown(c->fd, SHUT_RDWR);
    }
    for (auto& c : conns) {
        if (c->thread.joinable())
            c->thread.join();
        close(c->fd);
    }
}

// Starts the session a request asks for and stores it under device id and channel in place of the
// one before. It works on a copy of the device, so m_mutex need not be held. Any early return
// leaves the running session and the reply as they were, and the unused new object is destroyed.
void SignalServer::PrepareMedia(const SimDevice& device, const std::string& innerType, const std::string& inner,
                                std::string* reply)
{
    MediaScript script = device.mediaScript;
    script.deviceId = device.id;
    script.card = device.card;
    bool hasChn = false;
    // The channel of the request wins over the scripted one, and it also becomes part of the
    // session's key.
    const std::string chn = Element(inner, "CHN", &hasChn);
    if (hasChn)
        script.channel = std::atoi(chn.c_str());
    std::unique_ptr<DeviceMedia> old;
    auto fresh = std::make_unique<DeviceMedia>();
    fresh->SetScript(script);
    const bool lab = !device.mediaNetns.empty();
    // Has to come before any socket is made, since the place decides the namespace in which
    // sockets are created.
    if (lab)
        fresh->SetPlace(device.lip, device.mediaNetns);
    std::string note;
    // DeviceAnswer has filled in the configured port; the port really bound replaces it, so the
    // client learns where to connect.
    if (innerType == "MSG_P2P_GET_VPORT_REQ") {
        // The TCP video port listens from now on, for a client that connects.
        if (!fresh->ListenTcp(0))
            return;
        *reply = ReplaceElement(*reply, "VTCPPORT", std::to_string(fresh->TcpPort()));
        note = device.id + " TCP_C";
    } else if (innerType == "MSG_P2P_GET_VIDEO_REQ") {
        const std::string proto = Element(inner, "PROTO"), mode = Element(inner, "MODE");
        const std::string ip = Element(inner, "IP");
        const int port = std::atoi(Element(inner, "PORT").c_str());
        // Returning here also keeps that listener in its slot instead of replacing it with an idle
        // session.
        if (proto == "TCP" && mode == "C")
            return; // the listener of the port request serves it
        in_addr a{};
        // In host byte order the first octet is on top, so the shift leaves 127 for a loopback
        // address. An address that does not parse is refused as well.
        if (inet_pton(AF_INET, ip.c_str(), &a) != 1 || (!lab && (ntohl(a.s_addr) >> 24) != 127))
            return; // loopback only, or the lab's own addresses
        if (proto == "TCP") {
            if (!fresh->ConnectTcp(ip.c_str(), port))
                return;
            note = device.id + " TCP_S " + std::to_string(port);
        } else {
            in_addr g{};
            const std::string bind = lab ? device.lip
                                         : inet_pton(AF_INET, device.gip.c_str(), &g) == 1 &&
                                                   (ntohl(g.s_addr) >> 24) == 127 ? device.gip : "127.0.0.1";
            // In the lab the socket binds the UDP port that the port reply announces; elsewhere 0
            // takes any free one.
            if (!fresh->StartUdp(bind.c_str(), lab ? device.vudpPort : 0, ip.c_str(), port))
                return;
            note = device.id + " UDP " + std::to_string(port);
        }
    } else {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mediaMutex);
        // For a first session the lookup creates an empty slot, and old stays null.
        std::unique_ptr<DeviceMedia>& slot = m_media[{device.id, script.channel}];
        old = std::move(slot);
        slot = std::move(fresh);
        m_lastMediaChannel[device.id] = script.channel;
        m_mediaLog.push_back(note);
    }
    old.reset(); // stops the previous session outside the lock
}

// The swapped map is destroyed after the inner block has released the lock, so joining the media
// threads does not hold up the other media methods. The log is kept.
void SignalServer::StopMedia()
{
    std::map<std::pair<std::string, int>, std::unique_ptr<DeviceMedia>> media;
    {
        std::lock_guard<std::mutex> lock(m_mediaMutex);
        media.swap(m_media);
        m_lastMediaChannel.clear();
    }
}

std::vector<std::string> SignalServer::MediaLog() const
{
    std::lock_guard<std::mutex> lock(m_mediaMutex);
    return m_mediaLog;
}

// Uses the channel of the session started last. The lock is released before the other overload is
// called, because that one locks the same non-recursive mutex.
bool SignalServer::MediaSent(const std::string& deviceId, std::uint64_t* frames, std::uint64_t* bytes) const
{
    int channel = 0;
    {
        std::lock_guard<std::mutex> lock(m_mediaMutex);
        auto last = m_lastMediaChannel.find(deviceId);
        if (last == m_lastMediaChannel.end())
            return false;
        channel = last->second;
    }
    return MediaSent(deviceId, channel, frames, bytes);
}

// Returns false and leaves the outputs alone when the channel has no session. Either pointer may
// be null. The counts belong to the current session, so they start again when a new one replaces
// it.
bool SignalServer::MediaSent(const std::string& deviceId, int channel, std::uint64_t* frames,
                             std::uint64_t* bytes) const
{
    std::lock_guard<std::mutex> lock(m_mediaMutex);
    auto it = m_media.find({deviceId, channel});
    if (it == m_media.end() || !it->second)
        return false;
    if (frames)
        *frames = it->second->SentFrames();
    if (bytes)
        *bytes = it->second->SentBytes();
    return true;
}

// Ended connections stay in the list until CloseClients, so they are counted too.
int SignalServer::ConnectionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_conns.size());
}

void SignalServer::AcceptLoop()
{
    for (;;) {
        int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted call or a client that gave up before being accepted must not end the
            // server.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // shut down
        }
        // Held until the thread is stored in the Conn; otherwise CloseClients could take the
        // entry, see no thread to join and free it under a running one.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto conn = std::make_unique<Conn>();
        conn->fd = fd;
        conn->id = m_nextConn++;
        // The Conn lives on the heap, so this pointer stays good when the vector grows and moves
        // its elements.
        Conn* raw = conn.get();
        m_conns.push_back(std::move(conn));
        raw->thread = std::thread([this, raw] { ConnLoop(raw); });
    }
}

// Adds a frame to the record and wakes WaitFor. It locks m_mutex itself, so the caller must not
// hold it.
void SignalServer::Record(int connection, bool fromClient, const std::string& bytes)
{
    SignalFrame f;
    f.ms = NowMs() - m_startMs;
    f.connection = connection;
    f.fromClient = fromClient;
    f.bytes = bytes;
    if (m_echo) {
        // L is the text length without framing: 14 bytes print as 10, and a heartbeat of 3 prints
        // as 0.
        std::printf("%8lld ms  #%d %s %s L=%zu\n", static_cast<long long>(f.ms), connection,
                    fromClient ? "<==" : "==>", f.IsHeartbeat() ? "HEARTBEAT" : f.Type().c_str(),
                    bytes.size() >= 3 ? bytes.size() - (bytes.size() > 3 ? 4 : 3) : 0);
        if (!f.IsHeartbeat())
            std::printf("%s\n", f.Text().c_str());
        std::fflush(stdout);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.push_back(std::move(f));
    m_changed.notify_all();
}

// send may take part of the data, so it repeats until all is out. The mutex keeps a frame whole
// when SendRaw and a connection thread write at the same time.
bool SignalServer::SendBytes(Conn* conn, const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the process.
        ssize_t n = send(conn->fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Goes to the connection accepted last, with no framing added, so the caller can send malformed
// frames too. The bytes are recorded even if sending then fails.
bool SignalServer::SendRaw(const std::string& bytes)
{
    Conn* conn = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_conns.empty())
            conn = m_conns.back().get();
    }
    if (!conn)
        return false;
    Record(conn->id, false, bytes);
    return SendBytes(conn, bytes);
}

// Edits a finished reply. The padding comes last, so that frameSize holds after the other changes;
// it counts the text without the 4 framing bytes, and a reply that is already long enough is not
// cut.
std::string SignalServer::ApplyFault(const std::string& reply, const SignalFault& fault)
{
    std::string out = reply;
    if (fault.errorCode != SignalFault::kKeep)
        out = ReplaceElement(out, "ErrorCode", std::to_string(fault.errorCode));
    if (fault.unknownType)
        out = ReplaceElement(out, "MessageType", "MSG_SIM_UNKNOWN_RESP");
    if (fault.noPuaId)
        out = RemoveElements(out, "PUA_ID");
    if (fault.frameSize > 0 && out.size() < static_cast<size_t>(fault.frameSize)) {
        const std::string end = "</Message>\r\n";
        std::string pad = "<PAD></PAD>";
        size_t room = static_cast<size_t>(fault.frameSize) - out.size();
        // The empty PAD element takes 11 characters. For a reply of 900 and a size of 1000, room
        // is 100, so 89 fill characters go in after its opening tag, at offset 5. With less room
        // than 11, spaces do the job.
        if (room >= pad.size()) {
            pad.insert(5, std::string(room - pad.size(), 'x'));
        } else {
            pad = std::string(room, ' ');
        }
        // The padding goes in front of the closing Message tag, so that the XML stays well formed.
        size_t at = out.rfind(end);
        out.insert(at == std::string::npos ? out.size() : at, pad);
    }
    return out;
}

// Recorded before it is sent, so whoever reacts to the reply already finds it among the frames.
void SignalServer::Answer(Conn* conn, const std::string& text)
{
    Record(conn->id, false, Frame(text));
    SendBytes(conn, Frame(text));
}

// Builds the reply to a wrapped request. ConnLoop calls it with m_mutex held, so an answerer must
// not call server methods that lock it. A type that does not end in _REQ gives an empty text, and
// then nothing is sent.
std::string SignalServer::DeviceAnswer(const SimDevice& d, const std::string& innerType, const std::string& inner)
{
    const std::string suffix = "_REQ";
    if (innerType.size() <= suffix.size() || innerType.compare(innerType.size() - 4, 4, suffix) != 0)
        return "";
    // A non-empty answer goes out as it is, without the card and the scripted bodies; an empty one
    // falls back to the built-in reply.
    if (d.answerer) {
        std::string answer = d.answerer(inner);
        if (!answer.empty())
            return answer;
    }
    // Swaps the last 4 characters: MSG_P2P_GET_VPORT_REQ becomes MSG_P2P_GET_VPORT_RESP.
    const std::string replyType = innerType.substr(0, innerType.size() - 4) + "_RESP";
    bool hasChn = false;
    std::string chn = Element(inner, "CHN", &hasChn);
    std::string body = Field("ErrorCode", 0) + Field("PUA_ID", d.id);
    if (hasChn)
        body += Field("CHN", chn);
    if (innerType == "MSG_PUC_GETPUA_REQ") {
        body += Field("PUA_TYPE", d.type) + Field("QMX_NET_TYPE", d.netType) + Field("QMX_GIP", d.gip) +
                Field("QMX_LIP", d.lip) + Field("QMX_P2PSVR", d.p2pServer) + Field("QMX_CHN", d.chnCount);
        // Type 0 names one stream directly; other types list their channels as CH0, CH1 and so on,
        // in the order they were added.
        if (d.type == 0) {
            body += Field("QMX_STREAM", d.stream);
        } else {
            for (size_t j = 0; j < d.channels.size(); ++j)
                body += "<CH" + std::to_string(j) + ">" + Field("QMX_STREAM", d.channels[j].stream) +
                        Field("LOCATE", d.channels[j].locate) + "</CH" + std::to_string(j) + ">\r\n";
        }
    } else if (innerType == "MSG_P2P_GET_VPORT_REQ") {
        body += Field("VTCPPORT", d.vtcpPort) + Field("VUDPPORT", d.vudpPort);
    }
    int cardError = 0;
    std::string cardBody;
    // When the card handles the request, its result replaces the body built so far, with its own
    // error code.
    if (d.card && d.card->Answer(innerType, inner, &cardError, &cardBody)) {
        body = Field("ErrorCode", cardError) + Field("PUA_ID", d.id) + (hasChn ? Field("CHN", chn) : "") + cardBody;
    }
    // A scripted body is added last, so it also follows a card answer.
    auto extra = d.bodies.find(innerType);
    if (extra != d.bodies.end())
        body += extra->second + "\r\n";
    return Reply(replyType, body);
}

// Serves one request at a time: read, record, build the reply under the lock, then let the fault
// decide what really goes out. When the loop ends the descriptor stays open, because CloseClients
// closes it after joining this thread.
void SignalServer::ConnLoop(Conn* conn)
{
    for (;;) {
        char header[3];
        if (!RecvAll(conn->fd, header, 3))
            return;
        // The casts keep bytes from 0x80 up from being sign-extended; 0x2C 0x01 gives 300.
        size_t length = static_cast<unsigned char>(header[1]) | (static_cast<unsigned char>(header[2]) << 8);
        std::string bytes(header, 3);
        std::string text;
        if (length > 0) {
            // One byte more than the length, for the closing NUL that the length does not count;
            // leaving it unread would shift the next header.
            std::string body(length + 1, '\0');
            if (!RecvAll(conn->fd, body.data(), body.size()))
                return;
            bytes += body;
            text = body.substr(0, length);
        }
        Record(conn->id, true, bytes);

        std::string requestType, reply;
        // Filled under the lock and used after it, so that starting sockets and stopping an old
        // session do not block the other connections.
        SimDevice mediaDevice;
        std::string mediaType, mediaInner;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (length == 0) {
                requestType = "HEARTBEAT";
            } else {
                requestType = Element(text, "MessageType");
                if (requestType == "MSG_PUC_LOGIN_REQ") {
                    // An id set through SetPucId wins; without one the client gets its own back.
                    std::string id = m_pucId.empty() ? Element(text, "PUC_ID") : m_pucId;
                    reply = Reply("MSG_PUC_LOGIN_RESP", Field("ErrorCode", m_loginError) + Field("PUC_ID", id));
                } else if (requestType == "MSG_PUC_LOGOUT_REQ") {
                    reply = Reply("MSG_PUC_LOGOUT_RESP", Field("ErrorCode", 0));
                } else if (requestType == "MSG_TCP_CNT_REQ") {
                    std::string id = Element(text, "PUA_ID");
                    auto d = m_devices.find(id);
                    // 0 for a device that is known and online, 1 otherwise.
                    int error = d != m_devices.end() && d->second.online ? 0 : 1;
                    reply = Reply("MSG_TCP_CNT_RESP", Field("ErrorCode", error) + Field("PUA_ID", id) +
                                                          "<EXTEND><CHN>" + Element(text, "CHN") + "</CHN></EXTEND>\r\n");
                } else if (requestType == "MSG_TCP_P2P_REQ") {
                    std::string id = Element(text, "PUA_ID");
                    std::string inner = Element(text, "P2P_MSGS");
                    std::string innerType = Element(inner, "MessageType");
                    auto d = m_devices.find(id);
                    if (d == m_devices.end() || !d->second.online) {
                        reply = Reply("MSG_TCP_P2P_RESP", Field("ErrorCode", 1) + Field("PUA_ID", id));
                    } else {
                        // From here on faults are looked up by the inner type. For an unknown or
                        // offline device the outer type stays in force.
                        requestType = innerType;
                        reply = DeviceAnswer(d->second, innerType, inner);
                        if (d->second.media) {
                            mediaDevice = d->second;
                            mediaType = innerType;
                            mediaInner = inner;
                        }
                    }
                }
            }
        }
        // Copied out, so the delay below runs without the lock.
        SignalFault fault;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto f = m_faults.find(requestType);
            if (f != m_faults.end())
                fault = f->second;
        }
        if (length == 0 && !fault.drop && !fault.close)
            reply = std::string(); // heartbeats are answered by a heartbeat below
        // Comes before the drop and close checks, so those can be made to happen late too.
        if (fault.delayMs > 0) {
            pollfd p{conn->fd, POLLRDHUP, 0};
            poll(&p, 1, fault.delayMs); // a hang-up cuts the wait short
        }
        // The request stays in the record and the connection goes on.
        if (fault.drop)
            continue;
        if (fault.close) {
            shutdown(conn->fd, SHUT_RDWR);
            return;
        }
        // Heartbeats end here with an empty frame, and zeroFrame gives the same answer to any
        // other request.
        if (length == 0 || fault.zeroFrame) {
            Answer(conn, "");
            continue;
        }
        if (reply.empty())
            continue;
        // Placed after the checks above, so a dropped, closed or zero-frame request starts no
        // media, and before ApplyFault, so that padding is measured with the final port in the
        // text.
        if (mediaDevice.media)
            PrepareMedia(mediaDevice, mediaType, mediaInner, &reply);
        reply = ApplyFault(reply, fault);
        if (fault.cutShort || fault.closeMidFrame) {
            std::string whole = Frame(reply);
            // The header and half of the text: for 100 characters 53 of 104 bytes go out, while
            // the length field still promises 100. With cutShort alone the connection stays open,
            // so the client keeps waiting for the rest.
            std::string piece = whole.substr(0, 3 + reply.size() / 2);
            Record(conn->id, false, piece);
            SendBytes(conn, piece);
            if (fault.closeMidFrame) {
                shutdown(conn->fd, SHUT_RDWR);
                return;
            }
            continue;
        }
        Answer(conn, reply);
    }
}

void SignalServer::SetLoginError(int code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loginError = code;
}

// An empty id goes back to echoing the one the client sends.
void SignalServer::SetPucId(const std::string& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pucId = id;
}

// A device with the same id is replaced as a whole, its channels, bodies and media settings
// included.
void SignalServer::AddDevice(const SimDevice& device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices[device.id] = device;
}

// Holds for every later request of this type until it is replaced or cleared; heartbeats go by the
// name HEARTBEAT.
void SignalServer::SetFault(const std::string& requestType, const SignalFault& fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults[requestType] = fault;
}

void SignalServer::ClearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

std::vector<SignalFrame> SignalServer::Frames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

void SignalServer::ClearFrames()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.clear();
}

// Frames recorded before the call count as well. The condition runs with m_mutex held, so it must
// use the vector it is given and not call Frames. On time-out the result is what the condition
// says at that moment.
bool SignalServer::WaitFor(const std::function<bool(const std::vector<SignalFrame>&)>& done, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(m_frames); });
}

namespace {

// "key=value" words after the first ones of a line.
std::map<std::string, std::string> Options(std::istringstream& in)
{
    std::map<std::string, std::string> out;
    std::string word;
    while (in >> word) {
        // Splits at the first equals sign; a bare word such as drop is stored with the value 1.
        // Values cannot contain spaces.
        size_t eq = word.find('=');
        if (eq == std::string::npos)
            out[word] = "1";
        else
            out[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return out;
}

// The fallback serves a missing key; a value that is no number reads as 0.
int Int(const std::map<std::string, std::string>& o, const std::string& key, int fallback)
{
    auto it = o.find(key);
    return it == o.end() ? fallback : std::atoi(it->second.c_str());
}

std::string Text(const std::map<std::string, std::string>& o, const std::string& key, const std::string& fallback)
{
    auto it = o.find(key);
    return it == o.end() ? fallback : it->second;
}

} // namespace

// Carries out one command per line and stops at the first bad one, with the lines before it
// already in effect. A device line must come before the media, channel and body lines that name
// it.
bool SignalServer::LoadScript(const std::string& script, std::string* error)
{
    std::istringstream lines(script);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // Accepts scripts with Windows line ends.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream in(line);
        std::string verb;
        if (!(in >> verb) || verb[0] == '#')
            continue;
        if (verb == "login_error") {
            int code = 0;
            in >> code;
            SetLoginError(code);
        } else if (verb == "puc_id") {
            std::string id;
            in >> id;
            SetPucId(id);
        } else if (verb == "device") {
            SimDevice d;
            in >> d.id;
            auto o = Options(in);
            d.online = Int(o, "online", 1) != 0;
            d.type = Int(o, "type", d.type);
            d.chnCount = Int(o, "chn", d.chnCount);
            d.netType = Int(o, "net", d.netType);
            d.gip = Text(o, "gip", d.gip);
            d.lip = Text(o, "lip", d.lip);
            d.p2pServer = Text(o, "p2psvr", d.p2pServer);
            d.stream = Text(o, "stream", d.stream);
            d.vtcpPort = Int(o, "vtcp", d.vtcpPort);
            d.vudpPort = Int(o, "vudp", d.vudpPort);
            AddDevice(d);
        } else if (verb == "media") {
            std::string id;
            in >> id;
            auto o = Options(in);
            // A real stream, for a client that decodes what it gets; otherwise
            // small numbered frames.
            std::vector<std::string> frames;
            // The frames are made before the lock is taken, so reading a large file does not hold
            // up the connections.
            if (o.count("file")) {
                std::vector<std::uint8_t> bytes;
                if (!ReadFileBytes(o["file"], bytes)) {
                    if (error)
                        *error = "line " + std::to_string(number) + ": cannot read " + o["file"];
                    return false;
                }
                for (const sim::Frame& f : SplitAnnexB(bytes))
                    frames.emplace_back(f.begin(), f.end());
                if (frames.empty()) {
                    if (error)
                        *error = "line " + std::to_string(number) + ": no H.264 pictures in " + o["file"];
                    return false;
                }
            } else {
                const int n = Int(o, "frames", 100);
                for (int i = 0; i < n; ++i) {
                    // The length is given because the text starts with NUL bytes, at which a plain
                    // C string would end.
                    std::string f("\0\0\0\x01", 4);
                    f += static_cast<char>(i == 0 ? 0x67 : 0x41);
                    f += "frame " + std::to_string(i);
                    frames.push_back(f);
                }
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            auto d = m_devices.find(id);
            if (d == m_devices.end()) {
                if (error)
                    *error = "line " + std::to_string(number) + ": unknown device " + id;
                return false;
            }
            MediaScript& m = d->second.mediaScript;
            d->second.media = true;
            // Options left out keep the values of an earlier media line, while the frames are
            // replaced each time.
            m.pucCount = Int(o, "puc", m.pucCount);
            m.frameGapMs = Int(o, "gap", m.frameGapMs);
            m.loop = Int(o, "loop", m.loop ? 1 : 0) != 0;
            m.frames = std::move(frames);
        } else if (verb == "channel" || verb == "body") {
            std::string id;
            in >> id;
            std::lock_guard<std::mutex> lock(m_mutex);
            auto d = m_devices.find(id);
            if (d == m_devices.end()) {
                if (error)
                    *error = "line " + std::to_string(number) + ": unknown device " + id;
                return false;
            }
            if (verb == "channel") {
                auto o = Options(in);
                SimChannel c;
                c.stream = Text(o, "stream", c.stream);
                c.locate = Text(o, "locate", c.locate);
                d->second.channels.push_back(c);
            } else {
                std::string type, rest;
                in >> type;
                // Takes the rest of the line as it is, so a body may contain spaces; just the
                // leading ones are removed.
                std::getline(in, rest);
                size_t start = rest.find_first_not_of(' ');
                d->second.bodies[type] = start == std::string::npos ? "" : rest.substr(start);
            }
        } else if (verb == "fault") {
            std::string type;
            in >> type;
            auto o = Options(in);
            SignalFault f;
            // Set only when given, since 0 is a code that can be forced, while an untouched kKeep
            // leaves the reply's own.
            if (o.count("error"))
                f.errorCode = Int(o, "error", 0);
            f.delayMs = Int(o, "delay", 0);
            // For this and the other flags the presence of the word counts, so drop=0 also drops.
            f.drop = o.count("drop") > 0;
            f.close = o.count("close") > 0;
            f.unknownType = o.count("unknown") > 0;
            f.noPuaId = o.count("no_pua_id") > 0;
            f.zeroFrame = o.count("zero_frame") > 0;
            f.cutShort = o.count("cut") > 0;
            f.closeMidFrame = o.count("close_mid") > 0;
            f.frameSize = Int(o, "size", 0);
            SetFault(type, f);
        } else {
            if (error)
                *error = "line " + std::to_string(number) + ": unknown word " + verb;
            return false;
        }
    }
    return true;
}

bool SignalServer::LoadScriptFile(const std::string& path, std::string* error)
{
    std::ifstream in(path);
    if (!in) {
        if (error)
            *error = "cannot read " + path;
        return false;
    }
    std::stringstream all;
    all << in.rdbuf();
    return LoadScript(all.str(), error);
}

} // namespace sim
