/*
 * Plays the device's end of a media connection from a script: it announces itself, checks the
 * client's answer, then sends frames or a card file while recording what comes back. ListenTcp,
 * ConnectTcp, StartUdp and ListenRelay each open a socket and start the one worker thread, which
 * runs TcpDevice, UdpDevice or RelayServer. SetPlace has to come before them, since address and
 * namespace are used when the socket is made. The worker leaves its findings under m_mutex and
 * signals m_changed; the getters and WaitFor read them from other threads. Stop clears m_run,
 * which the waiting loops check, and joins the worker.
 */
#include "sim/media/device_media.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "sim/netns/netns_scope.h"

namespace sim {
namespace {
// Least significant byte first, whatever the host's order: 0x00010203 becomes 03 02 01 00.
std::string Le32(std::uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

// Port 0 lets the system choose; getsockname then reads the chosen port back into the same address
// for actual.
int ListenOn(const std::string& ip, int port, int* actual)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1)
        return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    // Lets a new run bind a port on which old connections still linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t n = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        close(fd);
        return -1;
    }
    *actual = ntohs(a.sin_port);
    return fd;
}

// Waits for readable input at most ms; false on a time-out or when run clears.
bool WaitReadable(int fd, int ms, const std::atomic<bool>& run)
{
    // Polls in slices of 50 ms so that a cleared run is noticed soon. A closed connection also
    // counts as readable; the recv that follows finds out.
    for (int waited = 0; run.load() && waited < ms; waited += 50) {
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, 50);
        if (r > 0)
            return true;
        if (r < 0)
            return false;
    }
    return false;
}

// The 30 seconds apply to each wait, not to the whole read. On failure the bytes already taken
// from the stream are lost, so a caller cannot try again and has to give the connection up.
bool ReadExact(int fd, char* b, std::size_t n, const std::atomic<bool>& run)
{
    std::size_t got = 0;
    while (got < n) {
        if (!WaitReadable(fd, 30000, run))
            return false;
        const ssize_t r = recv(fd, b + got, n - got, 0);
        if (r <= 0)
            return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

std::string Tag(const std::string& xml, const std::string& tag)
{
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    const std::size_t a = xml.find(open);
    if (a == std::string::npos)
        return {};
    const std::size_t b = xml.find(close, a);
    return b == std::string::npos ? std::string() : xml.substr(a + open.size(), b - a - open.size());
}

// Builds 48 bytes before the payload: the 12-byte RTP header, a 4-byte extension header and 32
// bytes of extension holding the device id and channel. last sets the marker bit. A frame of 4
// bytes or fewer gives an empty payload.
std::string RtpPacket(const std::string& id, int channel, std::uint16_t seq, std::uint32_t timestamp,
                      const std::string& frame, bool last)
{
    std::string p(12, '\0');
    // RTP version 2 with the extension bit set; without that bit a receiver would take the
    // extension for payload.
    p[0] = static_cast<char>(0x90);
    p[1] = static_cast<char>(96 | (last ? 0x80 : 0));
    p[2] = static_cast<char>(seq >> 8);
    p[3] = static_cast<char>(seq);
    for (int i = 0; i < 4; ++i)
        p[static_cast<std::size_t>(4 + i)] = static_cast<char>(timestamp >> (24 - 8 * i));
    p[11] = 1;
    // The last two bytes give the extension's length in 32-bit words: 8 words are the 32 bytes of
    // key. The list of characters keeps the zero byte, at which a plain literal would end.
    p += std::string{'\xBE', '\xDE', '\0', '\x08'};
    std::string key(32, '\0');
    // An id longer than 30 bytes is cut and a shorter one stays padded with zeros, so the channel
    // is found at byte 30 either way.
    std::memcpy(key.data(), id.data(), id.size() < 30 ? id.size() : 30);
    key[30] = static_cast<char>(channel);
    p += key;
    // The payload is the NAL unit without its start code.
    p += frame.size() > 4 ? frame.substr(4) : std::string();
    return p;
}
} // namespace

// Wraps a signalling text as a zero byte, a 16-bit little-endian length, the text and a closing
// NUL that the length leaves out. A text of 300 bytes starts 00 2C 01 and takes 304 bytes in all.
// The text has to stay below 65536 bytes to fit the length. ReadSignal undoes this.
std::string DeviceMedia::Frame(const std::string& xml)
{
    std::string f(1, '\0');
    f += static_cast<char>(xml.size() & 0xFF);
    f += static_cast<char>((xml.size() >> 8) & 0xFF);
    f += xml;
    f += '\0';
    return f;
}

std::string DeviceMedia::ReportIdRequest(const std::string& id, int channel, int pucCount)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n"
           "<MessageType>MSG_P2P_REPORTID_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUA_ID>" +
           id + "</PUA_ID>\r\n<CHN>" + std::to_string(channel) + "</CHN>\r\n<PUC_COUNT>" + std::to_string(pucCount) +
           "</PUC_COUNT>\r\n</Message>";
}

void DeviceMedia::SetPlace(const std::string& bindIp, const std::string& netns)
{
    m_bindIp = bindIp;
    m_netns = netns;
}

bool DeviceMedia::ListenTcp(int port) { return ListenAndServe(port, &DeviceMedia::TcpDevice); }

// Serves a single connection: the thread accepts one client, runs serve on it and ends. A failure
// to listen is reported to the caller before any thread exists.
bool DeviceMedia::ListenAndServe(int port, void (DeviceMedia::*serve)(int))
{
    {
        // A socket stays in the network namespace it was created in, so the scope need only last
        // while the socket is made.
        NetnsScope place(m_netns);
        m_listen = place.Ok() ? ListenOn(m_bindIp, port, &m_port) : -1;
    }
    if (m_listen < 0)
        return false;
    // Has to be set before the thread starts, since its loop and WaitReadable give up as soon as
    // they see it false.
    m_run = true;
    m_thread = std::thread([this, serve] {
        while (m_run.load()) {
            if (!WaitReadable(m_listen, 200, m_run))
                continue;
            const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // Kept in the member so that Stop can shut the connection down and close it; the
            // serving methods do not close it.
            m_fd = fd;
            (this->*serve)(fd);
            return;
        }
    });
    return true;
}

// Connects on the caller's thread, so true means the connection stands and only the exchange runs
// in the background.
bool DeviceMedia::ConnectTcp(const char* ip, int port)
{
    int fd = -1;
    {
        NetnsScope place(m_netns);
        if (place.Ok())
            fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, ip, &a.sin_addr) != 1 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return false;
    }
    m_fd = fd;
    m_run = true;
    m_thread = std::thread([this, fd] { TcpDevice(fd); });
    return true;
}

bool DeviceMedia::StartUdp(const char* bindIp, int bindPort, const char* clientIp, int clientPort)
{
    int fd = -1;
    {
        NetnsScope place(m_netns);
        if (place.Ok())
            fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(bindPort));
    socklen_t n = sizeof a;
    if (inet_pton(AF_INET, bindIp, &a.sin_addr) != 1 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        close(fd);
        return false;
    }
    // With bindPort 0 this is the port the system chose, read back by getsockname.
    m_port = ntohs(a.sin_port);
    m_fd = fd;
    m_clientIp = clientIp;
    m_clientPort = clientPort;
    m_run = true;
    m_thread = std::thread([this] { UdpDevice(); });
    return true;
}

bool DeviceMedia::ListenRelay(int port) { return ListenAndServe(port, &DeviceMedia::RelayServer); }

// The order matters. shutdown wakes a worker blocked in recv or send, join waits for it, and only
// then are the descriptors closed, so their numbers cannot be reused while the worker still holds
// them. The -1 values make a second call do nothing.
void DeviceMedia::Stop()
{
    m_run = false;
    if (m_fd >= 0)
        shutdown(m_fd, SHUT_RDWR);
    if (m_listen >= 0)
        shutdown(m_listen, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        close(m_fd);
    if (m_listen >= 0)
        close(m_listen);
    m_fd = m_listen = -1;
}

bool DeviceMedia::SendAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one text in the layout Frame writes; text is left alone on failure.
bool DeviceMedia::ReadSignal(int fd, std::string* text)
{
    char head[3];
    if (!ReadExact(fd, head, 3, m_run) || head[0] != 0)
        return false;
    // The casts keep bytes from 0x80 up from turning negative: 2C 01 gives 0x2C + 0x01 * 256 =
    // 300. The closing NUL is read as well, as byte n + 1, and cut off again, so the next read
    // starts at a new message.
    const std::size_t n = static_cast<std::uint8_t>(head[1]) | static_cast<std::size_t>(static_cast<std::uint8_t>(head[2])) << 8;
    std::string body(n + 1, '\0');
    if (!ReadExact(fd, body.data(), n + 1, m_run))
        return false;
    body.resize(n);
    *text = body;
    return true;
}

// Sends the script's frames once, or over and over with loop, until send returns false or Stop is
// called. Without the check for an empty list, loop would spin without a pause.
void DeviceMedia::SendFrames(const std::function<bool(const std::string&)>& send)
{
    do {
        for (const std::string& f : m_script.frames) {
            if (!m_run.load() || !send(f))
                return;
            if (m_script.frameGapMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(m_script.frameGapMs));
        }
    } while (m_script.loop && !m_script.frames.empty() && m_run.load());
}

void DeviceMedia::CountSent(std::size_t wireBytes)
{
    m_sentBytes += wireBytes;
    ++m_sentFrames;
}

// Counts at most one keep-alive per call, which suits callers that pass one whole message or
// datagram.
void DeviceMedia::Record(const std::string& bytes)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_received += bytes;
    if (bytes.find("MSG_P2P_ACK_REQ") != std::string::npos)
        ++m_keepAlives;
    m_changed.notify_all();
}

void DeviceMedia::TcpDevice(int fd)
{
    std::string answer;
    if (!SendAll(fd, Frame(ReportIdRequest(m_script.deviceId, m_script.channel, m_script.pucCount))) ||
        !ReadSignal(fd, &answer))
        return;
    // A card answer names its socket's use and file instead of the device.
    const std::string use = Tag(answer, "SOCK_TYPE");
    // Only a script with a card folder follows a card answer; otherwise SOCK_TYPE is ignored and
    // the answer has to name the device id.
    const bool card = m_script.card && (use == "REC" || use == "DOWN");
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_answered = Tag(answer, "MessageType") == "MSG_P2P_REPORTID_RESP" && Tag(answer, "ErrorCode") == "0" &&
                     (card ? !Tag(answer, "FILE").empty() : Tag(answer, "PUA_ID") == m_script.deviceId);
        m_changed.notify_all();
    }
    // Reads beside the sending, so input is taken in while frames go out. With m_reading off the
    // input stays in the socket, and the client's writes back up.
    std::thread reader([this, fd] {
        char buffer[4096];
        while (m_run.load()) {
            if (!m_reading.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            if (!WaitReadable(fd, 200, m_run))
                continue;
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            std::lock_guard<std::mutex> hold(m_mutex);
            m_received.append(buffer, static_cast<std::size_t>(n));
            // A stream can split the marker between two reads, so the count starts afresh over all
            // the text received. 15 is the marker's length.
            m_keepAlives = 0;
            for (std::size_t p = 0; (p = m_received.find("MSG_P2P_ACK_REQ", p)) != std::string::npos; p += 15)
                ++m_keepAlives;
            m_changed.notify_all();
        }
    });
    if (card && m_answered) {
        if (use == "REC")
            PlayCardFile(fd, Tag(answer, "FILE"));
        else
            SendCardFile(fd, Tag(answer, "FILE"));
    } else if (m_script.rawLength) {
        // Sends a length header alone, with no bytes behind it.
        SendAll(fd, Le32(m_script.rawLength));
    } else {
        SendFrames([&](const std::string& f) {
            const std::string wire = Le32(static_cast<std::uint32_t>(f.size())) + f;
            if (!SendAll(fd, wire))
                return false;
            CountSent(wire.size());
            return true;
        });
    }
    // Set once sending has ended, also when it broke off early.
    m_framesSent = true;
    // The reader goes on until the client closes, a read fails or Stop is called. It has to be
    // joined here, as destroying a running std::thread ends the program.
    reader.join();
}

namespace {
// A file that cannot be opened gives an empty string, so playback and download then send nothing.
std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
} // namespace

// Frame index is seconds times frames per second: position 4 at 25 fps starts at frame 100. The
// play state is read again before every frame, so speed and position requests act while the file
// is running.
void DeviceMedia::PlayCardFile(int fd, const std::string& file)
{
    CardFolder& card = *m_script.card;
    const std::vector<std::string> frames = CardFolder::SplitFrames(FileBytes(card.PathOf(file)));
    const int fps = card.Settings().fps > 0 ? card.Settings().fps : 25;
    CardFolder::Play play = card.PlayState();
    std::size_t next = static_cast<std::size_t>(play.position) * static_cast<std::size_t>(fps);
    while (m_run.load() && next < frames.size()) {
        const CardFolder::Play now = card.PlayState();
        // Compares the count and not the position, so a second request for the same second still
        // jumps back.
        if (now.jumps != play.jumps) // a position request: play on from there
            next = static_cast<std::size_t>(now.position) * static_cast<std::size_t>(fps);
        play = now;
        if (next >= frames.size())
            break;
        const std::string& f = frames[next];
        if (!SendAll(fd, Le32(static_cast<std::uint32_t>(f.size())) + f))
            break;
        // Noted only after the send succeeded, so a frame that failed to go out is not listed.
        card.NoteSent(static_cast<int>(next));
        ++next;
        const int speed = play.speed > 0 ? play.speed : 1;
        // At 25 fps and speed 4 this is 1000000 / 100 = 10000 microseconds; speed shortens the
        // pause and skips no frames.
        std::this_thread::sleep_for(std::chrono::microseconds(1000000 / (fps * speed)));
    }
}

void DeviceMedia::SendCardFile(int fd, const std::string& file)
{
    CardFolder& card = *m_script.card;
    const std::string bytes = FileBytes(card.PathOf(file));
    const std::size_t block = card.Settings().downloadBlock >= 8 ? card.Settings().downloadBlock : 8;
    for (std::size_t off = 0; m_run.load() && off < bytes.size();) {
        std::size_t n = std::min(block, bytes.size() - off);
        // With blocks of 65536 a file of 131075 bytes goes out as 65536 and 65539, as the 3 bytes
        // left over join the second block.
        if (bytes.size() - off - n < 8) // a tail under 8 bytes goes with this block
            n = bytes.size() - off;
        if (!SendAll(fd, Le32(static_cast<std::uint32_t>(n)) + bytes.substr(off, n)))
            break;
        off += n;
        if (card.Settings().badBlock) {
            SendAll(fd, Le32(card.BadBlockLength()) + std::string(64, 'b'));
            break;
        }
        // Asked for anew after each block, so SetDownloadGapMs acts on a download already running.
        if (const int gap = card.DownloadGapMs(); gap > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(gap));
    }
}

void DeviceMedia::UdpDevice()
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(m_clientPort));
    inet_pton(AF_INET, m_clientIp.c_str(), &to.sin_addr);
    const std::string request = Frame(ReportIdRequest(m_script.deviceId, m_script.channel, m_script.pucCount));
    auto sendTo = [&](const std::string& b) {
        return sendto(m_fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(b.size());
    };
    char buffer[4096];
    bool answered = false;
    // Datagrams may be lost, so the request is repeated for up to 300 rounds, each waiting at most
    // 100 ms for an answer.
    for (int round = 0; m_run.load() && !answered && round < 300; ++round) {
        sendTo(request);
        if (!WaitReadable(m_fd, 100, m_run))
            continue;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        // The first 3 bytes are the zero byte and length that Frame puts before the text; a
        // datagram without more holds no text.
        if (n <= 3)
            continue;
        const std::string text(buffer + 3, static_cast<std::size_t>(n) - 3);
        if (Tag(text, "MessageType") != "MSG_P2P_REPORTID_RESP" || Tag(text, "ErrorCode") != "0")
            continue;
        // Hole-punching datagrams carry the filler element and are no answer;
        // they come from where the client's NAT lets this device's datagrams in.
        if (text.find("<MH>") == std::string::npos) {
            answered = true;
        } else if (from.sin_addr.s_addr != to.sin_addr.s_addr || from.sin_port != to.sin_port) {
            // sendTo reads the address through its reference to it, so this request and all later
            // frames go to the new place.
            to.sin_addr = from.sin_addr;
            to.sin_port = from.sin_port;
            sendTo(request);
        }
    }
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_answered = answered;
        m_changed.notify_all();
    }
    if (!answered)
        return;
    // While m_hold is set the frames wait, for about 30 seconds at most.
    for (int waited = 0; m_hold.load() && m_run.load() && waited < 30000; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::uint16_t seq = 1;
    // A 90 kHz media clock at 25 frames a second: it only grows (for 13 hours).
    std::uint32_t timestamp = 0;
    SendFrames([&](const std::string& f) {
        const std::string packet = RtpPacket(m_script.deviceId, m_script.channel, seq++, timestamp, f, true);
        // 90000 ticks a second divided by 25 frames gives 3600 for each frame.
        timestamp += 3600;
        // A failed send does not end the stream: the frame is just not counted. seq has moved on
        // already, so the client sees a gap as after a lost packet.
        if (sendTo(packet))
            CountSent(packet.size());
        return true;
    });
    m_framesSent = true;
    while (m_run.load()) {
        if (!WaitReadable(m_fd, 200, m_run))
            continue;
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0)
            Record(std::string(buffer, static_cast<std::size_t>(n)));
    }
}

// Takes one request, answers it with the script's error code, then streams. Messages here start
// with one byte and a 32-bit length, unlike the 16-bit length of Frame.
void DeviceMedia::RelayServer(int fd)
{
    char head[5];
    if (!ReadExact(fd, head, 5, m_run) || head[0] != 0)
        return;
    std::uint32_t n = 0;
    std::memcpy(&n, head + 1, 4);
    // The length includes the closing NUL, so 0 is refused; it would also make the n - 1 below
    // wrap.
    if (n == 0 || n > 1024)
        return;
    std::string text(n, '\0');
    if (!ReadExact(fd, text.data(), n, m_run))
        return;
    text.resize(n - 1); // the NUL the request ends with
    const std::string answer = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Message Version=\"1.0.0\">\r\n"
                               "<QMX_HEADER>\r\n<MessageType>MSG_PUC_START_MAINSTREAM_RESP</MessageType>\r\n"
                               "</QMX_HEADER>\r\n<QMX_RESULT>\r\n<ErrorCode>" +
                               std::to_string(m_script.relayErrorCode) + "</ErrorCode>\r\n</QMX_RESULT>\r\n</Message>";
    {
        // Published before the answer is sent, so once the client has its answer, Answered and
        // Request already show it.
        std::lock_guard<std::mutex> hold(m_mutex);
        m_request = text;
        m_answered = true;
        m_changed.notify_all();
    }
    std::string frame(1, '\0');
    frame += Le32(static_cast<std::uint32_t>(answer.size()));
    if (!SendAll(fd, frame + answer))
        return;
    std::thread reader([this, fd] {
        char h[5];
        while (m_run.load() && ReadExact(fd, h, 5, m_run)) {
            std::uint32_t len = 0;
            std::memcpy(&len, h + 1, 4);
            // Bounds the memory a length field can claim. A larger one ends the reader, as does a
            // client that stays silent for the 30 seconds of ReadExact.
            if (len > 262144)
                break;
            std::string body(len, '\0');
            if (!ReadExact(fd, body.data(), len, m_run))
                break;
            Record(std::string(h, 5) + body);
        }
    });
    SendFrames([&](const std::string& f) {
        // Each frame gets 5 bytes in front, so one of 100 bytes goes out, and is counted, as 105.
        const std::string wire = '\x10' + Le32(static_cast<std::uint32_t>(f.size())) + f;
        if (!SendAll(fd, wire))
            return false;
        CountSent(wire.size());
        return true;
    });
    m_framesSent = true;
    reader.join();
}

bool DeviceMedia::Answered() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_answered;
}

std::string DeviceMedia::Request() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_request;
}

std::string DeviceMedia::Received() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_received;
}

int DeviceMedia::KeepAlives() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_keepAlives;
}

// done runs without the mutex held, because getters such as Answered lock it themselves and would
// deadlock. The 20 ms slices catch changes that come without a notify, such as m_framesSent. After
// the time is up done is asked once more, so a timeout of 0 still checks once.
bool DeviceMedia::WaitFor(const std::function<bool()>& done, int timeoutMs) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::unique_lock<std::mutex> hold(m_mutex);
        m_changed.wait_for(hold, std::chrono::milliseconds(20));
    }
    return done();
}

} // namespace sim
