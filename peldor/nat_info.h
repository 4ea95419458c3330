// The NAT record: this computer's public address and NAT type. The same 69
// bytes in memory, on the local query connection and across the library boundary.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct S_NatInfo {
    char GIP[32];       // public IPv4 address, dotted, terminated; empty when unknown
    char LIP[32];       // local IPv4 address used for the check
    std::int32_t TYPE;  // NatType code, little-endian
    std::uint8_t UPNP;  // 1: a UPnP router whose public address equals GIP was found
};
#pragma pack(pop)

static_assert(sizeof(S_NatInfo) == 69, "S_NatInfo is 69 bytes on the wire");
static_assert(offsetof(S_NatInfo, GIP) == 0);
static_assert(offsetof(S_NatInfo, LIP) == 32);
static_assert(offsetof(S_NatInfo, TYPE) == 64);
static_assert(offsetof(S_NatInfo, UPNP) == 68);

#ifdef __cplusplus
// A cleared record with TYPE 255 (unknown).
inline S_NatInfo UnknownNatInfo()
{
    S_NatInfo n{};
    n.TYPE = 255;
    return n;
}
inline bool IsValidNatInfo(const S_NatInfo& n) { return n.TYPE != 255 && n.GIP[0] && n.LIP[0]; }
// Terminates both address texts inside their fields (records read from outside).
inline void TerminateNatInfo(S_NatInfo* n)
{
    n->GIP[sizeof n->GIP - 1] = '\0';
    n->LIP[sizeof n->LIP - 1] = '\0';
}

inline constexpr std::size_t kNatInfoWireSize = 69;

// The record as it goes over the query connection: GIP, LIP, TYPE little-endian, UPNP.
inline void EncodeNatInfo(const S_NatInfo& n, std::uint8_t out[kNatInfoWireSize])
{
    for (std::size_t i = 0; i < sizeof n.GIP; ++i)
        out[i] = static_cast<std::uint8_t>(n.GIP[i]);
    for (std::size_t i = 0; i < sizeof n.LIP; ++i)
        out[32 + i] = static_cast<std::uint8_t>(n.LIP[i]);
    std::uint32_t type = static_cast<std::uint32_t>(n.TYPE);
    for (int i = 0; i < 4; ++i)
        out[64 + i] = static_cast<std::uint8_t>(type >> (8 * i));
    out[68] = n.UPNP;
}

// The other way; the address texts come out terminated inside their fields.
inline S_NatInfo DecodeNatInfo(const std::uint8_t in[kNatInfoWireSize])
{
    S_NatInfo n{};
    for (std::size_t i = 0; i < sizeof n.GIP; ++i)
        n.GIP[i] = static_cast<char>(in[i]);
    for (std::size_t i = 0; i < sizeof n.LIP; ++i)
        n.LIP[i] = static_cast<char>(in[32 + i]);
    std::uint32_t type = 0;
    for (int i = 0; i < 4; ++i)
        type |= std::uint32_t{in[64 + i]} << (8 * i);
    n.TYPE = static_cast<std::int32_t>(type);
    n.UPNP = in[68];
    TerminateNatInfo(&n);
    return n;
}
#endif
