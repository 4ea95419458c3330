// The connection-mode decision as a table, and the forced-mode file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "ruviru/p2p/conn_mode.h"
#include "ruviru/signal/pua_node.h"
#include "util/str_helpers.h"

namespace {

// Builds a client record for one table row. Ports arrive as int and are narrowed to 16 bits, so a
// row has to stay within 0 to 65535. Fields without a parameter stay as the record's own
// construction leaves them.
S_PU_NAT_INFO Client(int type, const char* gip, const char* lip, int tcp, int udp, int upnp = 0)
{
    S_PU_NAT_INFO c;
    c.type = type;
    c.upnp = static_cast<std::uint8_t>(upnp);
    QoStrCopy(c.GIP, sizeof c.GIP, gip);
    QoStrCopy(c.LIP, sizeof c.LIP, lip);
    c.lvps_tcp = static_cast<std::uint16_t>(tcp);
    c.gvp_udp = static_cast<std::uint16_t>(udp);
    return c;
}

// The device counterpart of Client. The key is the same for every row because rows differ in NAT
// type, addresses, ports and P2P server. An empty svr stands for a device that names no server,
// which keeps the server comparison out of most rows.
CPuaNode Device(int type, const char* gip, const char* lip, int tcp, int udp, const char* svr = "")
{
    CPuaNode d;
    QoStrCopy(d.key, sizeof d.key, "DEV1:0");
    d.nNatType = type;
    QoStrCopy(d.szGIP, sizeof d.szGIP, gip);
    QoStrCopy(d.szLIP, sizeof d.szLIP, lip);
    d.nVTcpPort = static_cast<std::uint16_t>(tcp);
    d.nVUdpPort = static_cast<std::uint16_t>(udp);
    QoStrCopy(d.szP2PSvr, sizeof d.szP2PSvr, svr);
    return d;
}

// Turns a comma list into flags by running the real parser once per listed name on the same
// record, so it relies on flags adding up. An empty list matches no name and gives a record with
// nothing forced.
ConnModeForce Forced(const char* names)
{
    ConnModeForce f;
    std::string all = names;
    for (const char* n : {"FWD", "TCP_S", "TCP_C", "UDP_S", "UDP_C", "WAN", "UDP", "LAN_C"}) {
        // The commas on both sides make this a whole-name match. In "UDP_C,WAN" a search for "UDP"
        // looks for ",UDP," and finds nothing, where a plain search would also have set the UDP
        // flag.
        std::string want = std::string(",") + n + ",";
        if (("," + all + ",").find(want) != std::string::npos) {
            std::string xml = std::string("<Mode>") + n + "</Mode>";
            ParseConnModeSet(xml.c_str(), xml.size(), &f);
        }
    }
    return f;
}

// Public 203.0.113.x / 198.51.100.x, private 192.168.1.x.
const S_PU_NAT_INFO kCone = Client(3, "203.0.113.5", "192.168.1.20", 21000, 40001);
// Differs from kCone in the NAT type alone, 5 instead of 3, so a changed result between two rows
// comes from the type and not from an address or port.
const S_PU_NAT_INFO kSym = Client(5, "203.0.113.5", "192.168.1.20", 21000, 40001);
const CPuaNode kDevCone = Device(3, "198.51.100.7", "10.0.0.9", 8000, 8001);
const CPuaNode kDevSym = Device(5, "198.51.100.7", "10.0.0.9", 8000, 8001);

TEST(ConnectMode, DecisionTable)
{
    // One row: the inputs of a decision and the mode and reason expected from it. Forced names are
    // listed as Forced takes them, and host is the client's own P2P server.
    struct Case {
        const char* name;
        S_PU_NAT_INFO client;
        CPuaNode device;
        const char* forced;
        const char* host;
        int mode;
        const char* reason; // null: no reason logged
    };
    CPuaNode relayForced = kDevSym;
    relayForced.bFwdForce2 = 1;
    CPuaNode relay = kDevSym;
    relay.bFwd = 1;
    // These three share the public address of kCone, 203.0.113.5. The first two also share its
    // private 192.168.1 part and differ in the TCP port; the third sits in 192.168.2. Together
    // they show that LAN_C needs the same public address, the same /24 and a device TCP port other
    // than 0.
    CPuaNode sameNet = Device(3, "203.0.113.5", "192.168.1.77", 8000, 8001);
    CPuaNode sameNetNoTcp = Device(3, "203.0.113.5", "192.168.1.77", 0, 8001);
    CPuaNode otherNet = Device(3, "203.0.113.5", "192.168.2.77", 8000, 8001);
    // Two empty public addresses compare equal, so a bare comparison would take these two for
    // neighbours on one LAN. The row built from them expects the relay instead.
    const S_PU_NAT_INFO noAddr = Client(3, "", "", 21000, 40001);
    const CPuaNode devNoAddr = Device(3, "", "", 8000, 8001);
    const Case cases[] = {
        {"forced FWD first", kCone, kDevCone, "FWD,TCP_S,TCP_C,UDP_S,UDP_C,WAN,UDP,LAN_C", "", CONN_FWD, "强制转发"},
        {"forced TCP_S before the rest", kCone, kDevCone, "TCP_S,TCP_C,UDP_S,UDP_C,WAN,UDP,LAN_C", "", CONN_TCP_S,
         "强制TCP_S"},
        {"forced TCP_C", kCone, kDevCone, "TCP_C,UDP_S,UDP_C,WAN,UDP,LAN_C", "", CONN_TCP_C, "强制TCP_C"},
        {"forced UDP_S", kCone, kDevCone, "UDP_S,UDP_C,WAN,UDP,LAN_C", "", CONN_UDP_S, "强制UDP_S"},
        {"forced UDP_C", kCone, kDevCone, "UDP_C,WAN,UDP,LAN_C", "", CONN_UDP_C, "强制UDP_C"},
        {"forced UDP decides among UDP modes", kSym, kDevCone, "UDP,WAN,LAN_C", "", CONN_UDP_C, "强制UDP"},
        {"forced UDP, both symmetric", kSym, kDevSym, "UDP", "", CONN_FWD, "强制UDP"},
        {"forced WAN: open device", kSym, Device(0, "198.51.100.7", "", 8000, 0), "WAN,LAN_C", "", CONN_TCP_C,
         "强制公网"},
        {"forced WAN skips the LAN check", kCone, sameNet, "WAN", "", CONN_UDP_S, "强制公网"},
        {"forced relay of the record beats LAN_C", kCone, relayForced, "LAN_C", "", CONN_FWD,
         "强制转发 fwdForce2=true"},
        {"forced LAN_C", kSym, kDevSym, "LAN_C", "", CONN_LAN_C, "强制内网"},
        {"device on another P2P server", kCone, Device(3, "198.51.100.7", "10.0.0.9", 8000, 8001, "p2p-b.example"),
         "", "p2p-a.example", CONN_FWD, "强制转发,PUA与PUC在不同运营商下PUA_P2P=p2p-b.example PUC_P2P=p2p-a.example"},
        {"same P2P server", kCone, Device(3, "198.51.100.7", "10.0.0.9", 8000, 8001, "p2p-a.example"), "",
         "p2p-a.example", CONN_UDP_S, nullptr},
        {"a short server text is no server", kCone, Device(3, "198.51.100.7", "10.0.0.9", 8000, 8001, "p2p-b"), "",
         "p2p-a.example", CONN_UDP_S, nullptr},
        {"same /24 behind the same public address", kCone, sameNet, "", "", CONN_LAN_C, nullptr},
        {"same /24 but device TCP port 0 goes the WAN way", kCone, sameNetNoTcp, "", "", CONN_UDP_S, nullptr},
        {"same public address, other /24", kCone, otherNet, "", "", CONN_UDP_S, nullptr},
        {"two empty public addresses are not LAN_C", noAddr, devNoAddr, "", "", CONN_FWD, nullptr},
        {"open device with a 7-character address", kSym, Device(0, "1.2.3.4", "", 8000, 0), "", "", CONN_TCP_C,
         nullptr},
        {"open device with a 6-character address", kSym, Device(0, "1.2.3.", "", 8000, 0), "", "", CONN_FWD, nullptr},
        {"device type 1 counts as open", kSym, Device(1, "198.51.100.7", "", 8000, 0), "", "", CONN_TCP_C, nullptr},
        {"open device without a TCP port", kSym, Device(0, "198.51.100.7", "", 0, 8001), "", "", CONN_UDP_C, nullptr},
        {"client with UPnP", Client(4, "203.0.113.5", "192.168.1.20", 21000, 0, 1), kDevSym, "", "", CONN_TCP_S,
         nullptr},
        {"open client", Client(0, "203.0.113.5", "203.0.113.5", 21000, 40001), kDevSym, "", "", CONN_TCP_S, nullptr},
        {"client with UPnP but a 6-character address", Client(4, "1.2.3.", "", 21000, 0, 1), kDevSym, "", "", CONN_FWD,
         nullptr},
        {"relay flag set", kSym, relay, "", "", CONN_FWD, nullptr},
        {"symmetric with symmetric", kSym, kDevSym, "", "", CONN_FWD, nullptr},
        {"symmetric client, cone device", kSym, kDevCone, "", "", CONN_UDP_C, nullptr},
        {"port-restricted client, cone device", Client(4, "203.0.113.5", "192.168.1.20", 21000, 40001), kDevCone, "",
         "", CONN_UDP_C, nullptr},
        {"cone client, symmetric device", kCone, kDevSym, "", "", CONN_UDP_S, nullptr},
        {"full cone client", Client(2, "203.0.113.5", "192.168.1.20", 21000, 40001), kDevSym, "", "", CONN_UDP_S,
         nullptr},
        {"client UDP port 0", Client(3, "203.0.113.5", "192.168.1.20", 21000, 0), kDevCone, "", "", CONN_FWD, nullptr},
        {"device UDP port 0", kCone, Device(3, "198.51.100.7", "10.0.0.9", 8000, 0), "", "", CONN_FWD, nullptr},
        {"client type 255 is restricted", Client(255, "203.0.113.5", "192.168.1.20", 21000, 40001), kDevCone, "", "",
         CONN_UDP_C, nullptr},
        {"device type 255 is restricted", kSym, Device(255, "198.51.100.7", "", 8000, 8001), "", "", CONN_FWD,
         nullptr},
    };
    // The forced rows at the top each drop the name that won the row before, which exposes the
    // next in rank: FWD, TCP_S, TCP_C, UDP_S, UDP_C, then UDP ahead of WAN. The unforced rows
    // follow the NAT types: client 3 with device 5 gives UDP_S, client 5 with device 3 gives
    // UDP_C, and 5 with 5 leaves the relay.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnModeDecision d = DecideConnectMode(c.client, c.device, Forced(c.forced), c.host);
        EXPECT_EQ(d.mode, c.mode) << ConnectModeName(d.mode);
        // A null reason in the table demands an empty text, so a row also fails when a reason
        // turns up where none is expected.
        EXPECT_EQ(d.reason, c.reason ? c.reason : "");
    }
}

TEST(ConnectMode, Names)
{
    // The position in this array is the mode's number, so the order matters: index 6 has to be
    // FWD.
    const char* names[] = {"NONE", "LAN_C", "TCP_S", "TCP_C", "UDP_C", "UDP_S", "FWD"};
    for (int m = 0; m <= 6; ++m)
        EXPECT_STREQ(ConnectModeName(m), names[m]);
    // The values just outside 0 to 6 on either side get the fallback text instead of an index out
    // of range.
    EXPECT_STREQ(ConnectModeName(7), "未知");
    EXPECT_STREQ(ConnectModeName(-1), "未知");
}

// Writes the flags as eight fixed positions, so one comparison covers the set flags and the unset
// ones alike. Lower-case s and c are the UDP pair, upper-case S and C the TCP pair: TCP_S with WAN
// reads "-S---W--".
std::string Flags(const ConnModeForce& f)
{
    std::string s;
    s += f.fwd ? "F" : "-";
    s += f.tcpS ? "S" : "-";
    s += f.tcpC ? "C" : "-";
    s += f.udpS ? "s" : "-";
    s += f.udpC ? "c" : "-";
    s += f.wan ? "W" : "-";
    s += f.udp ? "U" : "-";
    s += f.lanC ? "L" : "-";
    return s;
}

TEST(ConnModeSet, FileCases)
{
    struct Case {
        const char* name;
        const char* text; // null: no file
        const char* flags;
    };
    const Case cases[] = {
        {"missing file", nullptr, "--------"},
        {"FWD", "<?xml version=\"1.0\"?><Set><Mode>FWD</Mode></Set>", "F-------"},
        {"UDP_C", "<Mode>UDP_C</Mode>", "----c---"},
        {"UDP alone", "<Mode>UDP</Mode>", "------U-"},
        {"LAN_C", "<Mode>LAN_C</Mode>", "-------L"},
        {"unknown mode", "<Mode>P2P</Mode>", "--------"},
        {"lower case", "<Mode>fwd</Mode>", "--------"},
        {"padded", "<Mode> FWD</Mode>", "--------"},
        {"no Mode element", "<Set><Other>FWD</Other></Set>", "--------"},
        {"a mode longer than 15 characters is cut, so it never matches", "<Mode>FWDFWDFWDFWDFWDFWD</Mode>",
         "--------"},
    };
    // The process id keeps two test runs on the same machine from writing each other's file.
    const std::string path = ::testing::TempDir() + "ConnModeSet_" + std::to_string(getpid()) + ".Xml";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed before each case, so the missing-file case really finds no file, whatever an
        // earlier run left.
        unlink(path.c_str());
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before the read below.
        if (c.text)
            std::ofstream(path, std::ios::binary) << c.text;
        ConnModeForce f;
        // In this table the return value is true exactly when the file sets a flag; a file that is
        // missing or names no known mode gives false.
        EXPECT_EQ(ReadConnModeSet(path.c_str(), &f), std::string(c.flags) != "--------");
        EXPECT_EQ(Flags(f), c.flags);
    }
    // Flags add up and are never cleared.
    ConnModeForce f;
    // Both reads go into the same record. The second file no longer mentions TCP_S, yet its flag
    // has to survive.
    std::ofstream(path, std::ios::binary) << "<Mode>TCP_S</Mode>";
    ReadConnModeSet(path.c_str(), &f);
    std::ofstream(path, std::ios::binary) << "<Mode>WAN</Mode>";
    ReadConnModeSet(path.c_str(), &f);
    EXPECT_EQ(Flags(f), "-S---W--");
    // Only the first 10239 bytes count.
    std::string late(10240, ' ');
    // The element starts at offset 10240, after 10240 blanks, so none of it lies within the bytes
    // that count.
    late += "<Mode>FWD</Mode>";
    std::ofstream(path, std::ios::binary) << late;
    ConnModeForce g;
    EXPECT_FALSE(ReadConnModeSet(path.c_str(), &g));
    unlink(path.c_str());
}

} // namespace
