/*
 * Chooses how client and device will connect, from their two NAT records plus overrides read from
 * an XML file. ReadConnModeSet passes the bytes it read to ParseConnModeSet, which sets a single
 * flag. DecideConnectMode then tests its rules from the top and returns at the first that applies:
 * forced flags, the device's own relay flag, a server mismatch, a shared local network, and last
 * ModeW. ModeW tries TCP and hands over to ModeU for UDP, where the relay is what remains. The
 * flags must therefore be loaded before the first decision.
 */
#include "ruviru/p2p/conn_mode.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/win/module_path.h"
#include "ruviru/signal/pua_node.h"
#include "util/str_helpers.h"
#include "util/xml_tag.h"

namespace {
constexpr std::size_t kMaxFileBytes = 10239;
// Shortest dotted IPv4 text ("1.2.3.4"): one threshold for every address rule.
constexpr std::size_t kMinAddress = 7;

// 255 is also the default of S_PU_NAT_INFO::type, so a client whose type was never determined
// counts as restricted.
bool Restricted(int type)
{
    return type == 4 || type == 5 || type == 255;
}

// strnlen stops at the field's end, so a full array without a terminator is not read past. Only
// the length is tested, not the form of the address.
bool LongEnough(const char* text, std::size_t size)
{
    return strnlen(text, size) >= kMinAddress;
}

// The first three bytes of two dotted addresses agree; an unreadable one never does.
bool SameSlash24(const char* a, const char* b)
{
    in_addr x{}, y{};
    if (inet_pton(AF_INET, a, &x) != 1 || inet_pton(AF_INET, b, &y) != 1)
        return false;
    // s_addr is in network byte order, so the mask must be too. Local addresses ending in 1.5 and
    // 1.77 match, those ending in 1.5 and 2.5 do not.
    const std::uint32_t mask = htonl(0xFFFFFF00u);
    return (x.s_addr & mask) == (y.s_addr & mask);
}

// UDP needs an address and a port on both sides. The client's type is tested first, so two
// unrestricted sides give UDP_S. Client 4 with device 1 gives UDP_C, and client 4 with device 5
// leaves the relay.
int ModeU(const S_PU_NAT_INFO& c, const CPuaNode& d)
{
    if (!LongEnough(c.GIP, sizeof c.GIP) || !LongEnough(d.szGIP, sizeof d.szGIP) || c.gvp_udp == 0 ||
        d.nVUdpPort == 0)
        return CONN_FWD;
    if (!Restricted(c.type))
        return CONN_UDP_S;
    if (!Restricted(d.nNatType))
        return CONN_UDP_C;
    return CONN_FWD;
}

// The device's bFwd is looked at only after both TCP tests, so a relay device that can be reached
// by TCP is still connected directly.
int ModeW(const S_PU_NAT_INFO& c, const CPuaNode& d)
{
    if ((d.nNatType == 0 || d.nNatType == 1) && LongEnough(d.szGIP, sizeof d.szGIP) && d.nVTcpPort != 0)
        return CONN_TCP_C;
    if ((c.type == 0 || c.upnp) && LongEnough(c.GIP, sizeof c.GIP) && c.lvps_tcp != 0)
        return CONN_TCP_S;
    if (d.bFwd)
        return CONN_FWD;
    return ModeU(c, d);
}
} // namespace

const char* ConnectModeName(int mode)
{
    static const char* const names[] = {"NONE", "LAN_C", "TCP_S", "TCP_C", "UDP_C", "UDP_S", "FWD"};
    // The index is the ConnectMode value, so the table must keep the order of the enum.
    return mode >= 0 && mode <= 6 ? names[mode] : "未知";
}

ConnModeForce& ConnModeForced()
{
    static ConnModeForce flags;
    return flags;
}

bool ParseConnModeSet(const char* text, std::size_t length, ConnModeForce* flags)
{
    if (!text || !flags)
        return false;
    // The reader wants a terminated text; the file's bytes may hold none.
    std::string copy(text, length < kMaxFileBytes ? length : kMaxFileBytes);
    char mode[16];
    if (!QoGetXmlText(copy.c_str(), "Mode", mode, sizeof mode))
        return false;
    struct Name {
        const char* text;
        std::uint8_t ConnModeForce::*flag;
    };
    static const Name names[] = {
        {"TCP_S", &ConnModeForce::tcpS}, {"TCP_C", &ConnModeForce::tcpC}, {"UDP_S", &ConnModeForce::udpS},
        {"UDP_C", &ConnModeForce::udpC}, {"FWD", &ConnModeForce::fwd},    {"WAN", &ConnModeForce::wan},
        {"UDP", &ConnModeForce::udp},    {"LAN_C", &ConnModeForce::lanC},
    };
    for (const Name& n : names)
        if (std::strcmp(mode, n.text) == 0) {
            // Earlier flags are not cleared. If two calls set different flags, the order of tests
            // in DecideConnectMode settles which one counts.
            flags->*n.flag = 1;
            return true;
        }
    return false;
}

bool ReadConnModeSet(const char* path, ConnModeForce* flags)
{
    if (!path)
        return false;
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    std::vector<char> text(kMaxFileBytes);
    std::size_t n = std::fread(text.data(), 1, text.size(), f);
    std::fclose(f);
    return ParseConnModeSet(text.data(), n, flags);
}

std::string ConnModeSetPath()
{
    // No separator is added, so the folder text has to end in one.
    return GetModuleFolder(reinterpret_cast<const void*>(&ConnModeSetPath)) + "ConnModeSet.Xml";
}

bool ReadConnModeSet(const char* path)
{
    return ReadConnModeSet(path, &ConnModeForced());
}

ConnModeDecision DecideConnectMode(const S_PU_NAT_INFO& c, const CPuaNode& d, const ConnModeForce& f,
                                   const char* serverHost)
{
    ConnModeDecision r;
    // The forced modes that need no look at the records, in their order.
    struct Fixed {
        std::uint8_t ConnModeForce::*flag;
        int mode;
        const char* reason;
    };
    static const Fixed fixed[] = {
        {&ConnModeForce::fwd, CONN_FWD, "强制转发"},     {&ConnModeForce::tcpS, CONN_TCP_S, "强制TCP_S"},
        {&ConnModeForce::tcpC, CONN_TCP_C, "强制TCP_C"}, {&ConnModeForce::udpS, CONN_UDP_S, "强制UDP_S"},
        {&ConnModeForce::udpC, CONN_UDP_C, "强制UDP_C"},
    };
    for (const Fixed& x : fixed)
        if (f.*x.flag) {
            r.mode = x.mode, r.reason = x.reason;
            return r;
        }
    if (f.udp) {
        // ModeU can still answer CONN_FWD here, for example when either UDP port is 0.
        r.mode = ModeU(c, d), r.reason = "强制UDP";
        return r;
    }
    if (f.wan) {
        r.mode = ModeW(c, d), r.reason = "强制公网";
        return r;
    }
    // CheckPlayState sets this flag when P2P play fails. It is tested after the forced modes
    // above, so those still win over it.
    if (d.bFwdForce2) {
        r.mode = CONN_FWD, r.reason = "强制转发 fwdForce2=true";
        return r;
    }
    if (f.lanC) {
        r.mode = CONN_LAN_C, r.reason = "强制内网";
        return r;
    }
    const char* host = serverHost ? serverHost : "";
    const std::size_t svrLen = strnlen(d.szP2PSvr, sizeof d.szP2PSvr);
    // With no server host the comparison is against "", so a device that names a server of 7
    // characters or more goes to the relay.
    if (svrLen > 6 && std::strncmp(d.szP2PSvr, host, sizeof d.szP2PSvr) != 0) {
        char text[160];
        QoStrFormat(text, sizeof text, "强制转发,PUA与PUC在不同运营商下PUA_P2P=%.31s PUC_P2P=%s", d.szP2PSvr, host);
        r.mode = CONN_FWD, r.reason = text;
        return r;
    }
    // Two unknown public addresses are not one network.
    if (LongEnough(d.szGIP, sizeof d.szGIP) && std::strncmp(d.szGIP, c.GIP, sizeof c.GIP) == 0 &&
        SameSlash24(d.szLIP, c.LIP) && d.nVTcpPort != 0) {
        r.mode = CONN_LAN_C;
        return r;
    }
    r.mode = ModeW(c, d);
    return r;
}
