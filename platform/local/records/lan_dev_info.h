// A camera found on the LAN, as the library reports it with kinds 0 and 1.
// The channel pointer ends the record, so on 64-bit it is 8 bytes (461 in all).
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct LanChannelEntry {
    char name[64];
    std::uint8_t reserved[8];
};
static_assert(sizeof(LanChannelEntry) == 72);

struct LanDevInfo {
    char devId[64];
    std::uint32_t type;
    char serial[32];
    char ip[34];
    char mac[32];
    char location[64];
    char sysVersion[32];
    char appVersion[32];
    std::uint16_t videoPort;
    std::uint8_t reserved[20];
    std::uint32_t state;         // 0 = online
    std::uint32_t state2;
    char user[64];
    char password[64];
    std::uint8_t chnCount;
    LanChannelEntry* channels;   // chnCount entries
};
#pragma pack(pop)

static_assert(sizeof(void*) == 8);
static_assert(sizeof(LanDevInfo) == 461);
static_assert(offsetof(LanDevInfo, type) == 64);
static_assert(offsetof(LanDevInfo, serial) == 68);
static_assert(offsetof(LanDevInfo, ip) == 100);
static_assert(offsetof(LanDevInfo, mac) == 134);
static_assert(offsetof(LanDevInfo, location) == 166);
static_assert(offsetof(LanDevInfo, sysVersion) == 230);
static_assert(offsetof(LanDevInfo, appVersion) == 262);
static_assert(offsetof(LanDevInfo, videoPort) == 294);
static_assert(offsetof(LanDevInfo, state) == 316);
static_assert(offsetof(LanDevInfo, state2) == 320);
static_assert(offsetof(LanDevInfo, user) == 324);
static_assert(offsetof(LanDevInfo, password) == 388);
static_assert(offsetof(LanDevInfo, chnCount) == 452);
static_assert(offsetof(LanDevInfo, channels) == 453);

constexpr int kMaxLanChannels = 16;
