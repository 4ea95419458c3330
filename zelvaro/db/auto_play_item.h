// One row of the auto-play tour, as the settings page's table and the start-up
// tour hold it. Packed; its layout is shared by the page and the main window.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct AutoPlayItem {
    std::uint32_t enable;     // 1: the row is in the tour (always 1 once read from the database)
    char dev_id[64];
    char dev_location[128];   // display name
    std::uint16_t channel;    // 0-3 on 4-channel devices, else 0
    std::uint32_t play;       // non-zero: play the channel when the device comes online
    std::uint32_t record;     // non-zero: record it
    std::uint16_t stream;     // 1 main stream, 0 sub stream
};
#pragma pack(pop)

static_assert(sizeof(AutoPlayItem) == 208, "AutoPlayItem size");
static_assert(offsetof(AutoPlayItem, dev_id) == 4 && offsetof(AutoPlayItem, dev_location) == 68 &&
                  offsetof(AutoPlayItem, channel) == 196 && offsetof(AutoPlayItem, play) == 198 &&
                  offsetof(AutoPlayItem, record) == 202 && offsetof(AutoPlayItem, stream) == 206,
              "AutoPlayItem layout");
