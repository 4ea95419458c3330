// The connection mode of a device: the forced modes of "ConnModeSet.Xml" and the
// decision from the client's and the device's NAT records.
//
// Threads: the process-wide forced flags are written only while the P2P side
// starts, before any decision reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct CPuaNode;

enum ConnectMode {
    CONN_NONE = 0,
    CONN_LAN_C = 1,
    CONN_TCP_S = 2,
    CONN_TCP_C = 3,
    CONN_UDP_C = 4,
    CONN_UDP_S = 5,
    CONN_FWD = 6,
};

// The mode's name as logs and "ConnModeSet.Xml" spell it; "未知" outside 0..6.
const char* ConnectModeName(int mode);

// The client's NAT record.
struct S_PU_NAT_INFO {
    int type = 255; // S_NatInfo TYPE; 255 = not determined
    std::uint8_t upnp = 0; // 1 when the TCP video port is mapped on the router
    char GIP[32] = {};
    char LIP[32] = {};
    std::uint16_t lvps_tcp = 0; // TCP video port
    std::uint16_t gvp_udp = 0;  // public UDP video port (STUN); 0 = unknown
};

// Forced modes; once set they stay for the process.
struct ConnModeForce {
    std::uint8_t fwd = 0, tcpS = 0, tcpC = 0, udpS = 0, udpC = 0, wan = 0, udp = 0, lanC = 0;
    bool AnyUdp() const { return udpC || udpS || udp; }
};

ConnModeForce& ConnModeForced();

// Sets the flag named by the "Mode" element of the text (at most 15 characters,
// exact and case-sensitive); returns whether a flag was set.
bool ParseConnModeSet(const char* text, std::size_t length, ConnModeForce* flags);
// The file (at most 10239 bytes); a missing file or element sets nothing.
bool ReadConnModeSet(const char* path, ConnModeForce* flags);
bool ReadConnModeSet(const char* path);
// "ConnModeSet.Xml" in the library's folder.
std::string ConnModeSetPath();

struct ConnModeDecision {
    int mode = CONN_NONE;
    std::string reason; // the log line of a forced or relay-only choice; empty otherwise
};

// The decision for one device. serverHost is the host of the server record the
// client reaches the device through ("" when none).
ConnModeDecision DecideConnectMode(const S_PU_NAT_INFO& client, const CPuaNode& device, const ConnModeForce& forced,
                                   const char* serverHost);
