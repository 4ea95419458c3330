/*
 * Plays one network camera: it announces itself over UDP multicast, answers XML requests on a TCP
 * control port, serves a small web page and fetches an upgrade file when told to. Start builds the
 * state and the sockets before it starts the threads; Stop wakes and joins them before it closes
 * the sockets. A control connection passes through AcceptOne, ReadFramed, AnswerMessage and
 * SendFramed, while AnswerText enters AnswerMessage directly, without LAN credentials. m_mutex
 * guards the state, the statistics and the held-reply settings, and m_changed wakes WaitFor.
 * Atomics carry the stop, silence and announce signals between threads.
 */
#include "sim/camera/control_camera.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/local/records/param_groups.h"
#include "platform/local/records/text_field.h"
#include "platform/xml/markup.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

// Steady time, so a change of the system clock cannot stretch or cut a deadline. The value is no
// date; it is good for comparing moments within this process.
std::uint64_t NowMs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Fit for element text but not for attribute values, since quotes pass unchanged. The input is
// taken as raw text: text that is already escaped gets escaped again.
std::string Esc(const std::string& s)
{
    std::string o;
    for (char c : s) {
        if (c == '<') o += "&lt;";
        else if (c == '>') o += "&gt;";
        else if (c == '&') o += "&amp;";
        else o += c;
    }
    return o;
}

// The value is escaped but the name is not. Nested elements therefore cannot be passed as a value;
// they are joined by hand, as AnnouncementText does for CHNS.
std::string El(const char* name, const std::string& v) { return std::string("<") + name + ">" + Esc(v) + "</" + name + ">"; }
std::string El(const char* name, long long v) { return El(name, std::to_string(v)); }

// Type and body go in as they stand, so the body must already be built from El.
std::string Msg(const char* type, const std::string& body)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER><MessageType>") +
           type + "</MessageType></QMX_HEADER>\r\n" + body + "</Message>";
}

// Two lower-case digits for each byte, high half first: 0x1F gives 1f.
std::string Hex(const std::uint8_t* p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Takes exactly 2 * n digits of either case; 1F gives 1, then 1 * 16 + 15 = 31. The bytes before a
// bad digit are already written, so the output is of no use after false. An empty string with n =
// 0 succeeds, which lets a set with no sensors through.
bool Unhex(const std::string& s, std::uint8_t* out, size_t n)
{
    if (s.size() != 2 * n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned v = 0;
        for (int k = 0; k < 2; ++k) {
            const char c = s[2 * i + k];
            const int x = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (x < 0)
                return false;
            v = v * 16 + static_cast<unsigned>(x);
        }
        out[i] = static_cast<std::uint8_t>(v);
    }
    return true;
}

// The top-level elements of one message.
struct Parsed {
    CMarkup xml;
    std::string type;
    bool ok = false;
    // On success the position is among the children of Message, where Get, Num and Into search.
    // Loading again replaces the document, which AnswerMessage uses to move from a wrapper to the
    // message inside it.
    bool Load(const std::string& text)
    {
        if (!xml.SetDoc(text.data(), text.size()) || !xml.FindElem("Message") || !xml.IntoElem())
            return false;
        if (!xml.FindElem("QMX_HEADER") || !xml.IntoElem() || !xml.FindElem("MessageType"))
            return false;
        type = xml.GetData();
        // Leaves the header again; otherwise the later lookups would search inside it.
        xml.OutOfElem();
        return ok = true;
    }
    bool Get(const char* name, std::string* out)
    {
        // FindElem searches forward from the current element, so without the reset the fields
        // would have to be asked for in document order. With duplicates the first one counts.
        xml.ResetMainPos();
        if (!xml.FindElem(name))
            return false;
        *out = xml.GetData();
        return true;
    }
    // A missing element and an empty one both give an empty string. Use Get where the difference
    // matters, as the parameter set does for its groups.
    std::string Str(const char* name)
    {
        std::string s;
        Get(name, &s);
        return s;
    }
    // False covers both a missing element and a value that ParseDecimal refuses.
    bool Num(const char* name, long long min, long long max, long long* out)
    {
        std::string s;
        return Get(name, &s) && ParseDecimal(s, min, max, out);
    }
    // After true the caller must call Out, or later lookups stay inside this element. After false
    // the level has not changed.
    bool Into(const char* name)
    {
        xml.ResetMainPos();
        return xml.FindElem(name) && xml.IntoElem();
    }
    void Out() { xml.OutOfElem(); }
};

// The time-out covers the whole read, not each piece, so a peer that sends a byte now and then
// cannot prolong it. False also stands for the end of the stream, and some bytes may have been
// taken by then.
bool ReadAll(int fd, void* buf, size_t n, int timeoutMs)
{
    auto* p = static_cast<std::uint8_t*>(buf);
    size_t got = 0;
    const std::uint64_t end = NowMs() + static_cast<std::uint64_t>(timeoutMs);
    while (got < n) {
        const std::uint64_t now = NowMs();
        if (now >= end)
            return false;
        pollfd pfd{fd, POLLIN, 0};
        // Waits for the time left, at most 200 ms at once: with 50 ms left it waits 50. A quiet or
        // interrupted poll goes round again and the deadline ends the loop.
        if (poll(&pfd, 1, static_cast<int>(std::min<std::uint64_t>(end - now, 200))) <= 0)
            continue;
        const ssize_t r = recv(fd, p + got, n - got, 0);
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// send may take just part of the data, so the loop goes on from where it stopped.
bool SendAll(int fd, const void* data, size_t n)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and end the process; with it, send fails and the caller gets false.
        const ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// A frame is a zero byte, the text length with its low byte first, the text and a closing zero
// that the length does not count. A text of 300 bytes (0x012C) begins 00 2C 01 and takes 304 bytes
// in all. An empty text, or one above 65534 bytes, is refused and nothing is sent.
bool SendFramed(int fd, const std::string& text)
{
    if (text.empty() || text.size() > 65534)
        return false;
    std::string f;
    f.push_back('\0');
    f.push_back(static_cast<char>(text.size() & 0xFF));
    f.push_back(static_cast<char>(text.size() >> 8));
    f += text;
    f.push_back('\0');
    return SendAll(fd, f.data(), f.size());
}

// One framed text; empty on a bad frame or a time-out.
std::string ReadFramed(int fd, int timeoutMs)
{
    // The time-out applies to the header and to the text separately, so a call with 5000 ms can
    // last up to 10 seconds.
    std::uint8_t h[3];
    if (!ReadAll(fd, h, 3, timeoutMs) || h[0] != 0)
        return {};
    const size_t len = h[1] | (h[2] << 8);
    if (len == 0)
        return {};
    // Room for the closing zero as well. It is read and dropped, because closing a TCP socket with
    // unread bytes can reset the connection and cost the client its reply.
    std::string text(len + 1, '\0');
    if (!ReadAll(fd, text.data(), len + 1, timeoutMs))
        return {};
    text.pop_back();
    return text;
}

// The caller must have checked the address, as Start does: the result of inet_pton is not looked
// at, and an unset address binds every interface. Returns a listening socket that the caller owns,
// or -1.
int ListenTcp(const std::string& address, int port, int* boundPort)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    // Lets a new run bind the port while connections of the last run are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    socklen_t len = sizeof a;
    // getsockname replaces the requested port in a with the real one, which matters when port 0
    // asked the system to choose.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    *boundPort = ntohs(a.sin_port);
    return fd;
}

// Waits in slices of 200 ms so that a cleared running flag is noticed even if nothing else wakes
// the poll. The caller owns the returned descriptor; -1 tells it to end its loop.
int AcceptOne(int listenFd, const std::atomic<bool>& running)
{
    while (running) {
        pollfd pfd{listenFd, POLLIN, 0};
        const int r = poll(&pfd, 1, 200);
        if (r < 0)
            return -1;
        if (r == 0)
            continue;
        // The shutdown in Stop shows up here as a hang-up on the listening socket.
        if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))
            return -1;
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // A client can be gone between poll and accept4; the loop then waits for the next one.
        if (fd >= 0)
            return fd;
    }
    return -1;
}

// A name inside the card folder, or empty when it would leave it.
std::string CardPath(const std::string& dir, const std::string& name)
{
    // With no card folder set every name gives an empty path, which the requests answer with code
    // 3.
    if (dir.empty())
        return {};
    fs::path rel(name);
    // Joining an absolute path would replace dir altogether, so the root is taken off first: /a/b
    // under /card becomes /card/a/b.
    if (rel.is_absolute())
        rel = rel.relative_path();
    // A part of .. is refused wherever it stands, even in a/../b, which would end up inside the
    // folder.
    for (const auto& part : rel)
        if (part == "..")
            return {};
    // An empty name gives the folder itself, so a listing without PATH shows the top of the card.
    return (fs::path(dir) / rel).lexically_normal().string();
}

} // namespace

// For these types AnswerMessage keeps stream and colour settings for each of four channels instead
// of the single set in the record.
bool ControlCamera::IsFourChannel(std::uint32_t t)
{
    return t == 0xA1008 || t == 0xA1208 || t == 0xC1008 || t == 0xC1208 || t == 1001;
}

// The hold settings are copied out of the configuration because HoldReplies can change them while
// the threads run. Default channel names are filled in only if none were given, so a configured
// list keeps its length.
ControlCamera::ControlCamera(ControlCameraConfig config) : m_config(std::move(config))
{
    m_holdType = m_config.holdReplyType;
    m_holdMs = m_config.holdReplyMs;
    if (m_config.channelNames.empty() && IsFourChannel(m_config.type))
        m_config.channelNames = {"CH1", "CH2", "CH3", "CH4"};
}

ControlCamera::~ControlCamera() { Stop(); }

// An empty type ends the holding of replies. A reply that is already waiting keeps its old time,
// since ControlLoop has copied it.
void ControlCamera::HoldReplies(const std::string& requestType, int ms)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_holdType = requestType;
    m_holdMs = ms;
}

bool ControlCamera::Start(std::string* error)
{
    // Each failure happens before m_running is set, so this Stop closes what was opened but sends
    // no goodbye.
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        Stop();
        return false;
    };
    in_addr group{}, self{};
    // IN_MULTICAST expects host byte order, hence ntohl.
    if (inet_pton(AF_INET, m_config.group.c_str(), &group) != 1 || !IN_MULTICAST(ntohl(group.s_addr)))
        return fail("bad multicast group '" + m_config.group + "'");
    if (inet_pton(AF_INET, m_config.address.c_str(), &self) != 1)
        return fail("bad address '" + m_config.address + "'");
    if (m_config.channelNames.size() > 16)
        return fail("more than 16 channels");
    auto state = std::make_unique<ControlCameraState>();
    std::memset(state.get(), 0, sizeof *state);
    if (!m_config.recordImage.empty()) {
        std::ifstream in(m_config.recordImage, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The buffer iterators leave the stream flags alone, so the stream is still good after a
        // full read; a file that did not open has its fail flag set and no end-of-file flag.
        if (!in.good() && !in.eof())
            return fail("cannot read the record image '" + m_config.recordImage + "'");
        if (bytes.size() != sizeof(DevParamRecord))
            return fail("record image '" + m_config.recordImage + "' is " + std::to_string(bytes.size()) +
                        " bytes, not " + std::to_string(sizeof(DevParamRecord)));
        std::memcpy(&state->record, bytes.data(), bytes.size());
        // AnswerMessage later reads as many sensor entries as this count says, so a larger one
        // would run past the table.
        if (state->record.rf.count > kMaxRfSensors)
            return fail("record image holds more than 32 sensors");
    }
    // Comes after the image is copied in, so the configured location replaces the one in the
    // image.
    local::SetFieldText(state->record.location, m_config.location);
    const auto* rec = reinterpret_cast<const std::uint8_t*>(&state->record);
    // Each channel starts with a copy of the blocks in the record, marked with its own number: in
    // the first four bytes of a stream block and at byte 5 of a colour block. A parameter set
    // reads the number at the same places.
    for (std::uint32_t c = 0; c < 4; ++c) {
        std::memcpy(state->chnStream[c], rec + local::kChnStreamRange.offset, sizeof state->chnStream[c]);
        std::memcpy(state->chnStream[c], &c, 4);
        std::memcpy(state->chnColor[c], rec + local::kChnColorRange.offset, sizeof state->chnColor[c]);
        std::memcpy(state->chnColor[c] + 5, &c, 4);
    }
    m_state = std::move(state);

    // Two sockets are needed: one bound to a unicast address would not receive multicast, while
    // datagrams must leave from the camera's own address. The first listens on all addresses, the
    // second sends.
    m_groupFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    m_sendFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_groupFd < 0 || m_sendFd < 0)
        return fail("no UDP socket");
    int on = 1;
    // Lets several programs on this host share the discovery port.
    setsockopt(m_groupFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(m_config.discoveryPort));
    if (bind(m_groupFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return fail("cannot bind the discovery port");
    ip_mreq mreq{};
    mreq.imr_multiaddr = group;
    if (setsockopt(m_groupFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0)
        return fail("cannot join " + m_config.group);
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr = self;
    if (bind(m_sendFd, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0)
        return fail("cannot bind " + m_config.address);
    // Sends group traffic out through the interface of the camera's address rather than the one
    // the routing table would pick.
    setsockopt(m_sendFd, IPPROTO_IP, IP_MULTICAST_IF, &self, sizeof self);

    m_controlFd = ListenTcp(m_config.address, m_config.controlPort, &m_controlPort);
    if (m_controlFd < 0)
        return fail("cannot listen on the control port");
    // A negative port leaves the web page off, and 0 lets the system choose one.
    if (m_config.httpPort >= 0) {
        m_httpFd = ListenTcp(m_config.address, m_config.httpPort, &m_httpPort);
        if (m_httpFd < 0)
            return fail("cannot listen on the HTTP port " + std::to_string(m_config.httpPort));
    }
    // Set before the threads start, because their loops would end at once if they found it false.
    m_running = true;
    m_discovery = std::thread(&ControlCamera::DiscoveryLoop, this);
    m_control = std::thread(&ControlCamera::ControlLoop, this);
    if (m_httpFd >= 0)
        m_http = std::thread(&ControlCamera::HttpLoop, this);
    return true;
}

// May be called again: the flag is then already false and the descriptors are -1, so there is no
// second goodbye and no second close.
void ControlCamera::Stop()
{
    const bool was = m_running.exchange(false);
    // shutdown wakes the threads but keeps the descriptor numbers taken. Closing here could hand a
    // number to some other file while a thread still uses it.
    for (int fd : {m_groupFd, m_controlFd, m_httpFd, m_upgradeFd.load()})
        if (fd >= 0)
            shutdown(fd, SHUT_RDWR);
    // The control thread is joined before the upgrade thread because it is the one that starts
    // upgrades; after it has ended no new one can appear.
    for (std::thread* t : {&m_discovery, &m_control, &m_http, &m_upgrade})
        if (t->joinable())
            t->join();
    // Sent after the joins so that no announcement can follow it, and before m_sendFd is closed.
    if (was)
        SendGoodbye();
    for (int* fd : {&m_groupFd, &m_sendFd, &m_controlFd, &m_httpFd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

ControlCameraStats ControlCamera::Stats()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_stats;
}

// The copy is made under the lock, so the caller can examine it while sets go on.
std::unique_ptr<ControlCameraState> ControlCamera::State()
{
    auto copy = std::make_unique<ControlCameraState>();
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_state)
        std::memcpy(copy.get(), m_state.get(), sizeof *copy);
    return copy;
}

// The predicate runs with m_mutex held, so it must not call Stats, State or HoldReplies, which
// would lock it again. It is checked at the start, on each wake-up and once more when the time is
// up; a counter needs a notify_all beside it to wake a waiter at once.
bool ControlCamera::WaitFor(const std::function<bool(const ControlCameraStats&)>& done, int ms)
{
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return done(m_stats); });
}

std::string ControlCamera::AnnouncementText()
{
    std::string location;
    {
        // The location comes from the state because a parameter set can change it. The lock is
        // released before the rest is built from the configuration.
        std::lock_guard<std::mutex> hold(m_mutex);
        location = std::string(local::FieldText(m_state->record.location));
    }
    std::string chns;
    for (const std::string& n : m_config.channelNames)
        chns += El("CHN", n);
    // Fills the list up to 17 names: a camera with four gets 13 more.
    if (m_config.replyFault == ReplyFault::Channels17)
        for (size_t i = m_config.channelNames.size(); i < 17; ++i)
            chns += El("CHN", "extra");
    std::string text = Msg("MSG_LAN_ANNOUNCE",
               El("PUA_ID", m_config.devId) + El("PUA_TYPE", m_config.type) + El("PUA_SN", m_config.serial) +
                   El("IP", m_config.address) + El("MAC", m_config.mac) + El("LOCATE", location) +
                   El("SYSVER", m_config.sysVersion) + El("APPVER", m_config.appVersion) +
                   El("VPORT", m_config.videoPort) + El("CPORT", m_controlPort) + El("STATE", 0) + El("STATE2", 0) +
                   "<CHNS>" + chns + "</CHNS>");
    if (m_config.replyFault == ReplyFault::CutAnnouncement)
        text.resize(text.size() / 2);
    return text;
}

// Builds the text before locking, as AnnouncementText takes m_mutex itself; callers must not hold
// it either. The counter counts attempts, whether or not sendto succeeds.
void ControlCamera::Announce(const std::string& to, int port)
{
    const std::string text = AnnouncementText();
    sockaddr_in d{};
    d.sin_family = AF_INET;
    d.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, to.c_str(), &d.sin_addr);
    sendto(m_sendFd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&d), sizeof d);
    std::lock_guard<std::mutex> hold(m_mutex);
    ++m_stats.announcements;
    m_changed.notify_all();
}

// Marks the start of a simulated reboot as well as the end of the camera.
void ControlCamera::SendGoodbye()
{
    if (m_sendFd < 0)
        return;
    const std::string text = Msg("MSG_LAN_GOODBYE", El("PUA_ID", m_config.devId) + El("IP", m_config.address));
    sockaddr_in d{};
    d.sin_family = AF_INET;
    d.sin_port = htons(static_cast<std::uint16_t>(m_config.discoveryPort));
    inet_pton(AF_INET, m_config.group.c_str(), &d.sin_addr);
    sendto(m_sendFd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&d), sizeof d);
}

void ControlCamera::DiscoveryLoop()
{
    // Zero makes the first pass announce at once.
    std::uint64_t next = 0;
    bool silentBefore = false;
    while (m_running) {
        const std::uint64_t now = NowMs();
        const bool silent = now < m_silentUntil.load();
        // Sent once, on the pass that finds the silence has begun.
        if (silent && !silentBefore)
            SendGoodbye();
        // The end of a silence announces the camera without waiting for the interval. The flag is
        // taken only when the tests before it fail, so one raised during a silence stays set until
        // a later pass.
        if (!silent && (silentBefore || now >= next || m_announceNow.exchange(false))) {
            Announce(m_config.group, m_config.discoveryPort);
            next = now + static_cast<std::uint64_t>(m_config.announceMs);
        }
        silentBefore = silent;
        pollfd pfd{m_groupFd, POLLIN, 0};
        // The loop comes round at least every 100 ms, so a timed announcement can be up to that
        // late: with an interval of 250 ms and no traffic it goes out after about 300.
        if (poll(&pfd, 1, 100) <= 0)
            continue;
        char buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(m_groupFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0)
            continue;
        Parsed p;
        // A silent camera still reads probes and drops them, so they are not answered later from
        // the socket's queue. The camera's own announcements that come back from the group are
        // dropped by their type.
        if (silent || !p.Load(std::string(buf, static_cast<size_t>(n))) || p.type != "MSG_LAN_PROBE_REQ")
            continue;
        char ip[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            ++m_stats.probes;
        }
        // The answer goes to the address and port the probe came from, not to the group.
        Announce(ip, ntohs(from.sin_port));
    }
}

// Serves one connection at a time and one request on each; further clients wait in the listen
// queue. An empty reply closes the connection without an answer.
void ControlCamera::ControlLoop()
{
    while (m_running) {
        const int fd = AcceptOne(m_controlFd, m_running);
        if (fd < 0)
            break;
        if (m_config.silent || NowMs() < m_silentUntil.load()) {
            // Holds the connection without a word, as a hung camera would.
            std::uint8_t sink[256];
            while (m_running && ReadAll(fd, sink, sizeof sink, 200)) {
            }
            close(fd);
            continue;
        }
        const std::string text = ReadFramed(fd, 5000);
        bool reboot = false;
        std::string reply;
        if (text.empty()) {
            std::lock_guard<std::mutex> hold(m_mutex);
            ++m_stats.badRequests;
        } else {
            reply = AnswerMessage(text, true, &reboot);
        }
        int holdMs = 0;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            // Looks for the type in the raw request, so the element must be written exactly like
            // this, with no blanks inside.
            if (!reply.empty() && !m_holdType.empty() &&
                text.find("<MessageType>" + m_holdType + "</MessageType>") != std::string::npos) {
                holdMs = m_holdMs;
                // Counted and notified before the wait, so a test can learn that a reply is being
                // held and act meanwhile.
                ++m_stats.heldReplies;
                m_changed.notify_all();
            }
        }
        // The lock is free during the wait, and the short sleeps let Stop cut it; the reply is
        // still sent afterwards.
        for (const std::uint64_t until = NowMs() + static_cast<std::uint64_t>(holdMs); m_running && NowMs() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!reply.empty() && m_config.replyFault == ReplyFault::LongFrame) {
            // A length above what follows, then the end of the connection.
            std::string f(3, '\0');
            // The length claims 100 bytes more than the text has: for 300 bytes it says 400
            // (0x0190), written as 90 01.
            f[1] = static_cast<char>((reply.size() + 100) & 0xFF);
            f[2] = static_cast<char>((reply.size() + 100) >> 8);
            f += reply;
            SendAll(fd, f.data(), f.size());
        } else if (!reply.empty()) {
            SendFramed(fd, reply);
        }
        close(fd);
        // The silence begins after the reply is sent and the connection closed, so the client
        // learns that its request was accepted.
        if (reboot) {
            m_silentUntil = NowMs() + static_cast<std::uint64_t>(m_config.rebootSilenceMs);
            std::lock_guard<std::mutex> hold(m_mutex);
            ++m_stats.reboots;
            m_changed.notify_all();
        }
    }
}

void ControlCamera::HttpLoop()
{
    while (m_running) {
        const int fd = AcceptOne(m_httpFd, m_running);
        if (fd < 0)
            break;
        std::string req;
        char buf[1024];
        // Reads up to the blank line that ends the headers, 8 KiB, or 2 seconds without data, and
        // then answers whatever has arrived.
        while (req.find("\r\n\r\n") == std::string::npos && req.size() < 8192) {
            pollfd pfd{fd, POLLIN, 0};
            if (poll(&pfd, 1, 2000) <= 0)
                break;
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            req.append(buf, static_cast<size_t>(n));
        }
        std::string status = "404 Not Found", body = "not found\n";
        // rfind with position 0 tests the beginning of the request. The blank at the end of each
        // pattern makes the path match as a whole, so /index.html?x gets 404.
        if (req.rfind("GET /index.html ", 0) == 0 || req.rfind("GET / ", 0) == 0) {
            status = "200 OK";
            body = "<html><head><title>" + Esc(m_config.devId) + "</title></head><body><h1>" + Esc(m_config.devId) +
                   "</h1></body></html>\n";
        }
        const std::string out = "HTTP/1.0 " + status + "\r\nContent-Type: text/html\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        SendAll(fd, out.data(), out.size());
        close(fd);
        std::lock_guard<std::mutex> hold(m_mutex);
        ++m_stats.httpRequests;
    }
}

// Start must have built the state before this is called. An empty answer means the request was not
// handled here. The reboot flag is dropped, since the silence belongs to ControlLoop.
std::string ControlCamera::AnswerText(const std::string& request)
{
    bool reboot = false;
    return AnswerMessage(request, false, &reboot);
}

// Unwraps the message, checks the device id and then, on the LAN, the credentials, and goes on by
// type. Code 1 means bad credentials, 2 a malformed or misdirected request, 3 a missing file or
// folder, 4 a well-formed request the camera will not carry out, such as a channel above 3 or a
// second upgrade during the first. Text that does not parse gets no reply.
std::string ControlCamera::AnswerMessage(const std::string& text, bool lan, bool* reboot)
{
    Parsed p;
    if (!p.Load(text)) {
        std::lock_guard<std::mutex> hold(m_mutex);
        ++m_stats.badRequests;
        return {};
    }
    if (p.type == "MSG_TCP_P2P_REQ") {
        // The account path: the inner message, no credentials.
        const size_t open = text.find("<P2P_MSGS>");
        const size_t close = text.rfind("</P2P_MSGS>");
        if (lan || open == std::string::npos || close == std::string::npos || close < open)
            return {};
        // 10 is the length of the opening tag. The search for the closing tag runs from the end,
        // so everything between the outermost pair is taken.
        const std::string inner = text.substr(open + 10, close - open - 10);
        // A wrapper inside a wrapper is refused, so unwrapping goes one level deep.
        if (!p.Load(inner) || p.type == "MSG_TCP_P2P_REQ")
            return {};
    }
    // MSG_SD_DIRLIST_REQ is answered as MSG_SD_DIRLIST_RESP; a type without the _REQ ending is
    // used unchanged.
    std::string respType = p.type;
    if (respType.size() > 4 && respType.compare(respType.size() - 4, 4, "_REQ") == 0)
        respType.replace(respType.size() - 4, 4, "_RESP");
    // Parameter replies name the device in QMX_PUA_ID, the others in PUA_ID; requests use PUA_ID
    // in both cases.
    const bool paramReply = p.type == "MSG_PUA_GET_PARAM_REQ" || p.type == "MSG_PUA_SET_PARAM_REQ";
    auto reply = [&](long code, const std::string& body = {}) {
        return Msg(respType.c_str(), El(paramReply ? "QMX_PUA_ID" : "PUA_ID", m_config.devId) + El("ErrorCode", code) + body);
    };
    // Takes m_mutex, so it must not be called while the lock is held. reply takes no lock and may
    // be.
    auto bad = [&](long code) {
        std::lock_guard<std::mutex> hold(m_mutex);
        ++m_stats.badRequests;
        return reply(code);
    };
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        ++m_stats.requests;
        m_changed.notify_all();
    }
    if (p.Str("PUA_ID") != m_config.devId)
        return bad(2);
    if (lan && (p.Str("USER") != m_config.user || p.Str("PASSWORD") != m_config.password)) {
        // Counted apart from the bad requests, hence reply and not bad.
        std::lock_guard<std::mutex> hold(m_mutex);
        ++m_stats.badCredentials;
        m_changed.notify_all();
        return reply(1);
    }
    const bool four = IsFourChannel(m_config.type);

    if (p.type == "MSG_LAN_LOGIN_REQ")
        return lan ? reply(0) : bad(2);

    if (paramReply) {
        std::vector<int> groups;
        const std::string list = p.Str("GROUPS");
        // Walks the comma-separated list: in 1,5 the first piece ends at 1 and the next begins at
        // 2; the last one ends at the size of the list because find returns npos. An empty list
        // names no groups.
        for (size_t i = 0; i < list.size();) {
            const size_t c = std::min(list.find(',', i), list.size());
            long long g = 0;
            if (!ParseDecimal(list.substr(i, c - i), 0, 27, &g))
                return bad(2);
            groups.push_back(static_cast<int>(g));
            i = c + 1;
        }
        if (p.type == "MSG_PUA_GET_PARAM_REQ") {
            long long chn = 0, colorChn = 0;
            if (!p.Num("CHN", 0, 0xFFFFFFFFll, &chn) || !p.Num("COLORCHN", 0, 0xFFFFFFFFll, &colorChn))
                return bad(2);
            if (four && (chn > 3 || colorChn > 3))
                return bad(4);
            std::string body = El("GROUPS", list);
            // Held until the body is complete, so the groups of one reply show the state at one
            // moment. No check that can call bad may come after this line.
            std::lock_guard<std::mutex> hold(m_mutex);
            const auto* rec = reinterpret_cast<const std::uint8_t*>(&m_state->record);
            for (int g : groups) {
                std::string hex;
                // A group can be made of several pieces of the record. They are joined in the
                // order of GroupRanges, and a set takes them apart in the same order.
                for (const local::ByteRange& r : local::GroupRanges(g)) {
                    const std::uint8_t* src = rec + r.offset;
                    if (four && g == PARAM_STREAM && r.offset == local::kChnStreamRange.offset)
                        src = m_state->chnStream[chn];
                    if (four && g == PARAM_COLOR)
                        src = m_state->chnColor[colorChn];
                    if (g == PARAM_RF) {
                        // The table field is cleared in a copy, so the stored marker does not
                        // leave the camera. Just the sensors in use follow the header: two of them
                        // give 18 + 2 * 2 * 174 = 714 digits.
                        RfHeader h = m_state->record.rf;
                        h.table = 0;
                        hex = Hex(reinterpret_cast<const std::uint8_t*>(&h), sizeof h) +
                              Hex(reinterpret_cast<const std::uint8_t*>(m_state->record.sensors), h.count * sizeof(RfSensorEntry));
                        break;
                    }
                    hex += Hex(src, r.size);
                }
                if (g == PARAM_ETH && m_config.replyFault == ReplyFault::ShortGroup1)
                    hex.resize(2 * 193);
                // The length agrees with the count of 33, so the one thing wrong is that the count
                // is above the limit.
                if (g == PARAM_RF && m_config.replyFault == ReplyFault::Sensors33) {
                    RfHeader h{};
                    h.count = 33;
                    hex = Hex(reinterpret_cast<const std::uint8_t*>(&h), sizeof h) + std::string(2 * 33 * 174, '0');
                }
                // A group without ranges stays in the GROUPS list but gets no element; a set
                // passes over it in the same way.
                if (!local::GroupRanges(g).empty())
                    body += El(("G" + std::to_string(g)).c_str(), hex);
            }
            return reply(0, body);
        }
        // A set: every group checked into a scratch copy, then applied at once.
        auto next = std::make_unique<ControlCameraState>();
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            std::memcpy(next.get(), m_state.get(), sizeof *next);
        }
        auto* rec = reinterpret_cast<std::uint8_t*>(&next->record);
        bool rebootNow = false;
        std::vector<std::int64_t> times;
        std::vector<std::string> ptz;
        bool locationChanged = false;
        for (int g : groups) {
            // This group can be read but not set, and naming it refuses the whole request.
            if (g == PARAM_BASEINFO)
                return bad(4);
            if (local::GroupRanges(g).empty())
                continue;
            std::string hex;
            if (!p.Get(("G" + std::to_string(g)).c_str(), &hex))
                return bad(2);
            if (g == PARAM_RF) {
                RfHeader h{};
                if (hex.size() < 18 || !Unhex(hex.substr(0, 18), reinterpret_cast<std::uint8_t*>(&h), sizeof h))
                    return bad(2);
                // The header takes 18 digits, and the rest must match its count exactly.
                if (h.count > kMaxRfSensors || hex.size() != 18 + 2 * 174 * static_cast<size_t>(h.count))
                    return bad(2);
                // Cleared first, so that sensors beyond a smaller new count do not linger.
                std::memset(next->record.sensors, 0, sizeof next->record.sensors);
                if (!Unhex(hex.substr(18), reinterpret_cast<std::uint8_t*>(next->record.sensors), h.count * 174))
                    return bad(2);
                // The client's table value is not kept: the field holds the marker when there are
                // sensors, otherwise 0.
                h.table = h.count ? kRfTableMarker : 0;
                next->record.rf = h;
                continue;
            }
            std::vector<std::uint8_t> bytes(local::GroupByteCount(g));
            // Requires the exact size of the group, which keeps the copies below within bytes.
            if (!Unhex(hex, bytes.data(), bytes.size()))
                return bad(2);
            // Not stored in the record: the block either asks for a reboot, and then its time is
            // ignored, or its time is noted in the statistics.
            if (g == PARAM_SYSTEM) {
                SystemBlock s;
                std::memcpy(&s, bytes.data(), sizeof s);
                if (s.reboot == 1)
                    rebootNow = true;
                else
                    times.push_back(static_cast<std::int64_t>(s.time));
                continue;
            }
            if (g == PARAM_PTZ) {
                // One byte more than the block, so a text that fills all 256 still ends in a zero.
                char t[257] = {};
                std::memcpy(t, bytes.data(), 256);
                ptz.emplace_back(t);
                continue;
            }
            size_t at = 0;
            for (const local::ByteRange& r : local::GroupRanges(g)) {
                std::uint8_t* dst = rec + r.offset;
                if (four && g == PARAM_STREAM && r.offset == local::kChnStreamRange.offset) {
                    // The block itself says which channel it is for; CHN is not consulted in a
                    // set. memcpy is used because the number need not be aligned.
                    std::uint32_t c;
                    std::memcpy(&c, bytes.data() + at, 4);
                    if (c > 3)
                        return bad(4);
                    dst = next->chnStream[c];
                }
                if (four && g == PARAM_COLOR) {
                    std::uint32_t c;
                    std::memcpy(&c, bytes.data() + 5, 4);
                    if (c > 3)
                        return bad(4);
                    dst = next->chnColor[c];
                }
                std::memcpy(dst, bytes.data() + at, r.size);
                at += r.size;
            }
            if (g == PARAM_LOCATION)
                locationChanged = true;
        }
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            // State and counters change under one lock, so whoever sees sets grow in WaitFor finds
            // the new state in place.
            std::memcpy(m_state.get(), next.get(), sizeof *next);
            ++m_stats.sets;
            m_stats.times.insert(m_stats.times.end(), times.begin(), times.end());
            m_stats.ptzTexts.insert(m_stats.ptzTexts.end(), ptz.begin(), ptz.end());
            m_changed.notify_all();
        }
        // The announcement carries the location, so DiscoveryLoop is asked to send a fresh one
        // before the interval ends.
        if (locationChanged)
            m_announceNow = true;
        *reboot = rebootNow;
        return reply(0);
    }

    // Both requests list the same entries; the folder request also returns PATH and KIND.
    if (p.type == "MSG_SD_DIRLIST_REQ" || p.type == "MSG_SD_FILELIST_REQ") {
        const bool dirs = p.type == "MSG_SD_DIRLIST_REQ";
        long long start = 0, count = 0;
        if (!p.Num("START", 1, 0xFFFFFFFFll, &start) || !p.Num("COUNT", 1, 0xFFFFFFFFll, &count))
            return bad(2);
        const std::string path = p.Str("PATH");
        const std::string folder = CardPath(m_config.cardDir, path);
        std::error_code ec;
        if (folder.empty() || !fs::is_directory(folder, ec))
            return bad(3);
        std::vector<std::string> names;
        bool files = false;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            names.push_back(e.path().filename().string());
            files = files || e.is_regular_file();
        }
        // A directory iterator has no fixed order; sorting keeps the pages of successive requests
        // consistent.
        std::sort(names.begin(), names.end());
        const size_t first = static_cast<size_t>(start - 1);
        // START counts from 1 and a page holds at most 100 names. With 250 entries, START 201 and
        // COUNT 80, first is 200 and n is 50, and NEXT is 0; START 1 with COUNT 500 gives 100
        // names and NEXT 1.
        const size_t n = first < names.size() ? std::min<size_t>({names.size() - first, static_cast<size_t>(count), 100}) : 0;
        std::string body;
        if (dirs)
            body += El("PATH", path) + El("KIND", files ? 1 : 0);
        body += El("COUNT", static_cast<long long>(n)) + El("NEXT", first + n < names.size() ? 1 : 0);
        for (size_t i = 0; i < n; ++i)
            body += El("ITEM", names[first + i].substr(0, 127));
        return reply(0, body);
    }

    auto cardFile = [&](std::string* out) {
        std::string file = p.Str("FILE");
        // Some requests carry FILE inside QMX_REC. Out returns to the upper level for later
        // lookups.
        if (file.empty() && p.Into("QMX_REC")) {
            file = p.Str("FILE");
            p.Out();
        }
        const std::string path = CardPath(m_config.cardDir, file);
        std::error_code ec;
        if (path.empty() || !fs::is_regular_file(path, ec))
            return false;
        *out = path;
        return true;
    };
    std::string path;
    // Acknowledges that the file exists; no video is sent from here.
    if (p.type == "MSG_GET_REC_VIDEO_REQ")
        return cardFile(&path) ? reply(0) : bad(3);
    if (p.type == "MSG_SET_REC_VIDEO_SPD_REQ")
        return cardFile(&path) ? reply(0) : bad(3);
    if (p.type == "MSG_SET_REC_VIDEO_POS_REQ") {
        long long pos = 0;
        if (!p.Num("POS", 0, 0xFFFFFFFFll, &pos))
            return bad(2);
        return cardFile(&path) ? reply(0, El("POS", pos)) : bad(3);
    }
    if (p.type == "MSG_DOWN_REC_VIDEO_REQ") {
        if (!lan || !cardFile(&path))
            return bad(3);
        std::error_code ec;
        return reply(0, El("FILELEN", static_cast<long long>(fs::file_size(path, ec))));
    }
    if (p.type == "MSG_LAN_UPGRADE_REQ") {
        long long port = 0;
        const std::string ip = p.Str("IP");
        in_addr a{};
        if (!lan || inet_pton(AF_INET, ip.c_str(), &a) != 1 || !p.Num("PORT", 1, 65535, &port))
            return bad(2);
        // Assigning to a thread that is still joinable would end the program, so a finished one is
        // joined first. m_upgradeFd is -1 when it has finished, -2 when it runs without a socket,
        // and otherwise the socket.
        if (m_upgrade.joinable()) {
            if (m_upgradeFd.load() != -1)
                return bad(4);
            m_upgrade.join();
        }
        // Set before the thread starts, so a further request cannot take the new upgrade for a
        // finished one.
        m_upgradeFd = -2; // running
        m_upgrade = std::thread(&ControlCamera::RunUpgrade, this, ip, static_cast<int>(port));
        return reply(0);
    }
    // The account path leaves requests it does not serve to the signalling model.
    return lan ? bad(2) : std::string();
}

// Connects to the server, reads a 4-byte length, a header with the file size and then the file,
// and reports progress on the same connection. The result goes into the statistics, since the
// request was answered before.
void ControlCamera::RunUpgrade(std::string ip, int port)
{
    auto end = [&](const std::string& error) {
        // The exchange takes the socket away from Stop before it is closed, so Stop cannot shut
        // down a number that has been reused.
        const int fd = m_upgradeFd.exchange(-1);
        if (fd >= 0)
            close(fd);
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stats.upgradeError = error;
        m_stats.upgradeDone = error.empty();
        m_changed.notify_all();
    };
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    if (fd < 0)
        return end("no socket");
    // Stored before m_running is tested, while Stop clears the flag before it reads the socket. So
    // either Stop sees the socket and shuts it down, or this thread sees the flag and ends.
    m_upgradeFd = fd;
    if (!m_running)
        return end("stopped");
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return end("cannot connect");
    std::uint32_t n = 0;
    if (!ReadAll(fd, &n, 4, 10000))
        return end("no header");
    // Checked before the header is allocated, because the length comes from the other side.
    if (n == 0 || n > 4096)
        return end("header over 4 KiB");
    std::string header(n, '\0');
    if (!ReadAll(fd, header.data(), n, 10000))
        return end("header cut");
    // 6 is the length of the opening tag. With it at 20 and the value 1200, the closing tag is at
    // 30 and substr(26, 4) gives the number. The size must be within upgradeLimit before memory is
    // taken.
    const size_t s = header.find("<SIZE>"), e = header.find("</SIZE>");
    long long size = -1;
    if (s == std::string::npos || e == std::string::npos || e < s ||
        !ParseDecimal(header.substr(s + 6, e - s - 6), 0, m_config.upgradeLimit, &size))
        return end("bad or too large size");
    std::vector<std::uint8_t> file(static_cast<size_t>(size));
    if (size > 0 && !ReadAll(fd, file.data(), file.size(), 30000))
        return end("file cut");
    auto progress = [&](int per, const char* state) {
        std::string xml = "<UpgradeProgress><PUAID>" + Esc(m_config.devId) + "</PUAID><PER>" + std::to_string(per) + "</PER>";
        if (state && m_config.upgradeFault != UpgradeFault::NoState)
            xml += std::string("<STATE>") + state + "</STATE>";
        xml += "</UpgradeProgress>";
        // Pads the text with blanks to exactly 1020 bytes.
        if (m_config.upgradeFault == UpgradeFault::BigProgress)
            xml.resize(1020, ' ');
        const std::uint32_t l = static_cast<std::uint32_t>(xml.size());
        SendAll(fd, &l, 4);
        SendAll(fd, xml.data(), xml.size());
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stats.upgradeStates.push_back(std::to_string(per));
        m_changed.notify_all();
    };
    if (m_config.upgradeFault == UpgradeFault::CloseEarly)
        return end("closed early (fault)");
    if (m_config.upgradeFault == UpgradeFault::Stall) {
        // Silent with the connection open until the server gives up or the camera
        // stops: a quiet spell on the server's side must not end the stall.
        while (m_running) {
            pollfd pfd{fd, POLLIN, 0};
            const int r = poll(&pfd, 1, 200);
            std::uint8_t b[256];
            if (r < 0 && errno != EINTR)
                break;
            // Received bytes are thrown away; 0 or an error means the server has closed or Stop
            // has shut the socket down.
            if (r > 0 && recv(fd, b, sizeof b, 0) <= 0)
                break;
        }
        return end("stalled (fault)");
    }
    {
        // Stored before the first report, so a waiter that sees progress finds the file there.
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stats.upgradeFile = file;
    }
    progress(0, "writing");
    progress(50, "writing");
    progress(100, "done");
    end("");
}

// The result says whether the flag is known, not whether its value is good: a bad value returns
// true with error filled in, so the caller must look at both. v may be null when no value was
// given; error may not.
bool ParseControlFlag(ControlCameraConfig& c, const std::string& flag, const char* v, std::string* error)
{
    auto number = [&](long long min, long long max, long long* out) {
        if (!v || !ParseDecimal(v, min, max, out)) {
            *error = "bad value for " + flag;
            return false;
        }
        return true;
    };
    long long n = 0;
    if (flag == "--id") c.devId = v ? v : "";
    else if (flag == "--type") {
        if (!v) {
            *error = "bad value for --type";
            return true;
        }
        // Base 0 accepts decimal and hexadecimal, so 659464 and 0xA1008 name the same type.
        c.type = static_cast<std::uint32_t>(std::strtoul(v, nullptr, 0));
    } else if (flag == "--serial") c.serial = v ? v : "";
    else if (flag == "--mac") c.mac = v ? v : "";
    else if (flag == "--location") c.location = v ? v : "";
    else if (flag == "--sys-version") c.sysVersion = v ? v : "";
    else if (flag == "--app-version") c.appVersion = v ? v : "";
    else if (flag == "--group") c.group = v ? v : "";
    else if (flag == "--user") c.user = v ? v : "";
    else if (flag == "--password") c.password = v ? v : "";
    else if (flag == "--record") c.recordImage = v ? v : "";
    else if (flag == "--channels") {
        c.channelNames.clear();
        std::string s = v ? v : "";
        // The test is <= so that an empty piece at the end counts: A,B gives two names, A, gives A
        // and an empty one, and an empty value gives a single empty name.
        for (size_t i = 0; i <= s.size();) {
            const size_t comma = std::min(s.find(',', i), s.size());
            c.channelNames.push_back(s.substr(i, comma - i));
            i = comma + 1;
        }
    } else if (flag == "--discovery-port") { if (number(1, 65535, &n)) c.discoveryPort = static_cast<int>(n); }
    else if (flag == "--interval-ms") { if (number(10, 86400000, &n)) c.announceMs = static_cast<int>(n); }
    else if (flag == "--control-port") { if (number(0, 65535, &n)) c.controlPort = static_cast<int>(n); }
    else if (flag == "--http-port") { if (number(-1, 65535, &n)) c.httpPort = static_cast<int>(n); }
    else if (flag == "--reboot-ms") { if (number(0, 600000, &n)) c.rebootSilenceMs = static_cast<int>(n); }
    else if (flag == "--upgrade-limit") { if (number(0, 1ll << 31, &n)) c.upgradeLimit = static_cast<long>(n); }
    else if (flag == "--hold-reply") {
        // TYPE:MS, a request MessageType and how long its replies wait.
        const std::string s = v ? v : "";
        // Splits at the last colon: MSG_LAN_LOGIN_REQ:1500 holds login replies for 1.5 seconds. An
        // empty type is refused.
        const size_t colon = s.rfind(':');
        if (colon == std::string::npos || colon == 0 || !ParseDecimal(s.substr(colon + 1), 0, 600000, &n))
            *error = "bad value for --hold-reply (TYPE:MS)";
        else {
            c.holdReplyType = s.substr(0, colon);
            c.holdReplyMs = static_cast<int>(n);
        }
    } else if (flag == "--fault") {
        const std::string f = v ? v : "";
        // Upgrade faults and reply faults are kept separately, so one of each can be active; a
        // second of the same kind replaces the first.
        if (f == "upgrade-close") c.upgradeFault = UpgradeFault::CloseEarly;
        else if (f == "upgrade-stall") c.upgradeFault = UpgradeFault::Stall;
        else if (f == "upgrade-big-progress") c.upgradeFault = UpgradeFault::BigProgress;
        else if (f == "upgrade-no-state") c.upgradeFault = UpgradeFault::NoState;
        else if (f == "silent") c.silent = true;
        else if (f == "long-frame") c.replyFault = ReplyFault::LongFrame;
        else if (f == "short-group1") c.replyFault = ReplyFault::ShortGroup1;
        else if (f == "sensors-33") c.replyFault = ReplyFault::Sensors33;
        else if (f == "cut-announcement") c.replyFault = ReplyFault::CutAnnouncement;
        else if (f == "17-channels") c.replyFault = ReplyFault::Channels17;
        else *error = "unknown fault '" + f + "'";
    } else
        return false;
    return true;
}

} // namespace sim
