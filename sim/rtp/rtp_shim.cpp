/*
 * Receives RTP datagrams on one UDP socket and passes them on through a second one connected to a
 * multicast group, writing the key extension into the header when the configuration asks for it.
 * Open has to succeed before Run, which polls briefly so that a cleared running flag or the idle
 * limit can end it. Counters and the list of sends are updated under the mutex, and the getters
 * hand out copies, so another thread may look while Run works.
 */
#include "sim/rtp/rtp_shim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace sim {

namespace {
std::uint64_t NowMs()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}
constexpr std::uint16_t kProfile = 0xABAC;
constexpr size_t kKeyContent = 32; // 8 words: text, channel at 30, one pad byte
} // namespace

RtpShim::~RtpShim()
{
    if (m_in >= 0)
        close(m_in);
    if (m_out >= 0)
        close(m_out);
}

// Sockets opened before a failing step stay in the members, and the destructor closes them.
bool RtpShim::Open(std::string* error)
{
    auto fail = [&](const char* what) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    m_in = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_in < 0)
        return fail("socket");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(m_config.listenPort));
    if (inet_pton(AF_INET, m_config.listenAddress.c_str(), &local.sin_addr) != 1)
        return fail("listen address");
    if (bind(m_in, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return fail("bind");
    // Asks for 4 MiB each way so that a burst can wait in the kernel; the system may grant less,
    // and that is not treated as an error.
    const int big = 4 << 20;
    setsockopt(m_in, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    // With port 0 the kernel picks the port at bind, so the real number has to be read back.
    socklen_t size = sizeof local;
    getsockname(m_in, reinterpret_cast<sockaddr*>(&local), &size);
    m_listenPort = ntohs(local.sin_port);

    m_out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_out < 0)
        return fail("socket");
    const unsigned char ttl = static_cast<unsigned char>(m_config.ttl);
    const unsigned char loop = 1;
    setsockopt(m_out, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    setsockopt(m_out, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    setsockopt(m_out, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(m_config.groupPort));
    if (inet_pton(AF_INET, m_config.group.c_str(), &to.sin_addr) != 1)
        return fail("group address");
    // Connecting a UDP socket sends nothing; it fixes the destination, which lets Run use send
    // without an address.
    if (connect(m_out, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        return fail("connect to the group");
    return true;
}

// Copies the fixed header and the CSRC list, writes the new extension, then appends the payload. A
// packet that had no extension grows by 36 bytes: 4 of extension header and 32 of content.
std::vector<std::uint8_t> RtpShim::AddKey(const std::uint8_t* data, size_t len, const std::string& deviceId,
                                          int channel)
{
    std::vector<std::uint8_t> out;
    if (len < 12 || (data[0] >> 6) != 2)
        return out;
    // The low four bits count the CSRC entries of 4 bytes; with two of them the list ends at 20.
    const size_t csrcEnd = 12 + 4u * (data[0] & 0x0F);
    if (csrcEnd > len)
        return out;
    size_t payload = csrcEnd;
    if (data[0] & 0x10) { // drop the packetiser's own extension
        if (csrcEnd + 4 > len)
            return out;
        // The old length field counts 32-bit words after its own 4-byte header, so a length of 1
        // puts the payload 8 bytes past csrcEnd.
        payload = csrcEnd + 4 + 4u * ((static_cast<size_t>(data[csrcEnd + 2]) << 8) | data[csrcEnd + 3]);
        if (payload > len)
            return out;
    }
    out.assign(data, data + csrcEnd);
    // Sets the extension bit; without it a receiver would take the key for payload.
    out[0] |= 0x10;
    out.push_back(kProfile >> 8);
    out.push_back(kProfile & 0xFF);
    out.push_back(0);
    // The length is in words and leaves out the extension header: 32 / 4 = 8.
    out.push_back(kKeyContent / 4);
    std::uint8_t content[kKeyContent] = {};
    // Ids of 30 characters or more are cut to 29, so byte 29 stays NUL in front of the channel
    // byte.
    std::memcpy(content, deviceId.data(), deviceId.size() < 30 ? deviceId.size() : 29);
    content[30] = static_cast<std::uint8_t>(channel);
    out.insert(out.end(), content, content + kKeyContent);
    out.insert(out.end(), data + payload, data + len);
    return out;
}

void RtpShim::Run()
{
    std::vector<std::uint8_t> buffer(65536);
    std::uint64_t lastPacket = 0;
    while (m_running.load()) {
        pollfd pfd{m_in, POLLIN, 0};
        const int ready = poll(&pfd, 1, 50);
        if (ready <= 0) {
            // lastPacket is 0 until something arrives, so the idle limit does not run before the
            // first packet.
            if (m_config.idleExitMs > 0 && lastPacket && NowMs() - lastPacket > static_cast<std::uint64_t>(m_config.idleExitMs))
                break;
            continue;
        }
        const ssize_t n = recv(m_in, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            continue;
        lastPacket = NowMs();
        std::vector<std::uint8_t> packet =
            m_config.addKey ? AddKey(buffer.data(), static_cast<size_t>(n), m_config.deviceId, m_config.channel)
                            : std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n);
        if (packet.empty())
            continue;
        const ssize_t sent = send(m_out, packet.data(), packet.size(), MSG_NOSIGNAL);
        std::lock_guard<std::mutex> hold(m_mutex);
        // A failed send raises the error count alone and does not enter the totals or the list.
        if (sent != static_cast<ssize_t>(packet.size())) {
            ++m_stats.sendErrors;
            continue;
        }
        // Judged by size after sending, so such a packet also counts in the totals below.
        if (packet.size() > 2048)
            ++m_stats.tooLong;
        ++m_stats.packets;
        m_stats.bytesOut += packet.size();
        if (!m_stats.firstSendMs)
            m_stats.firstSendMs = lastPacket;
        m_stats.lastSendMs = lastPacket;
        m_sends.emplace_back(lastPacket, static_cast<std::uint32_t>(packet.size()));
    }
}

std::vector<std::pair<std::uint64_t, std::uint32_t>> RtpShim::Sends()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_sends;
}

RtpShimStats RtpShim::Stats()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_stats;
}

} // namespace sim
