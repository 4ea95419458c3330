// The parameter mask: flag i set = parameter group i is meant. Passed by value
// across the library boundary.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct ParamMask {
    std::uint32_t flags[28];
};
#pragma pack(pop)
static_assert(sizeof(ParamMask) == 112);

enum ParamGroup {
    PARAM_WIFI = 0,
    PARAM_ETH = 1,
    PARAM_PPPOE = 2,
    PARAM_STREAM = 3,
    PARAM_OSD = 4,
    PARAM_AUDIO = 5,
    PARAM_BASEINFO = 9,
    PARAM_ALARM = 10,
    PARAM_RF = 11,
    PARAM_SYSTEM = 12,
    PARAM_PTZ = 13,     // pan-tilt command text, flagged together with 20
    PARAM_PTZ2 = 20,
    PARAM_LOCATION = 25,
    PARAM_COLOR = 26,
};

constexpr int kParamGroupCount = 28;
