// One learnt wireless alarm sensor (group 11).
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct RfSensorEntry {
    char id[32];
    char name[128];
    std::uint32_t flags;   // bit 0 text, 1 image, 2 video, 14 cannot delete, 15 enabled
    std::uint16_t delay;
    std::uint32_t channels; // bit mask, channel 0 = 1
    std::uint32_t areaType; // 0-10
};
#pragma pack(pop)
static_assert(sizeof(RfSensorEntry) == 174);
static_assert(offsetof(RfSensorEntry, name) == 32);
static_assert(offsetof(RfSensorEntry, flags) == 160);
static_assert(offsetof(RfSensorEntry, delay) == 164);
static_assert(offsetof(RfSensorEntry, channels) == 166);
static_assert(offsetof(RfSensorEntry, areaType) == 170);

constexpr std::uint32_t kMaxRfSensors = 32;
