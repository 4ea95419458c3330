// Which record bytes belong to each parameter group: the ranges a get reply
// fills, a set sends and the camera model copies. All taken from the record's
// own layout. Groups 6, 7 and 8 are flags only; group 11's entries follow its
// header as count x 174 bytes of the inline table.
#pragma once

#include <cstddef>
#include <span>

#include "platform/local/records/dev_param_record.h"
#include "platform/local/records/param_mask.h"

namespace local {

struct ByteRange {
    std::size_t offset;
    std::size_t size;
};

#define LOCAL_RANGE(member) ByteRange{offsetof(DevParamRecord, member), sizeof(DevParamRecord::member)}

inline constexpr ByteRange kWifiRanges[] = {LOCAL_RANGE(wifi)};
inline constexpr ByteRange kEthRanges[] = {LOCAL_RANGE(eth)};
inline constexpr ByteRange kPppoeRanges[] = {LOCAL_RANGE(pppoe)};
inline constexpr ByteRange kStreamRanges[] = {
    LOCAL_RANGE(mainStream),
    ByteRange{offsetof(DevParamRecord, chnStreamIndex),
              offsetof(DevParamRecord, chnAudio) - offsetof(DevParamRecord, chnStreamIndex)},
    ByteRange{offsetof(DevParamRecord, mainStreamExt),
              offsetof(DevParamRecord, osdExt) - offsetof(DevParamRecord, mainStreamExt)}};
inline constexpr ByteRange kOsdRanges[] = {LOCAL_RANGE(osd), LOCAL_RANGE(osdExt)};
inline constexpr ByteRange kAudioRanges[] = {LOCAL_RANGE(audioExt), LOCAL_RANGE(audio), LOCAL_RANGE(chnAudio)};
inline constexpr ByteRange kBaseInfoRanges[] = {LOCAL_RANGE(baseInfo)};
inline constexpr ByteRange kAlarmRanges[] = {LOCAL_RANGE(alarm)};
inline constexpr ByteRange kRfRanges[] = {LOCAL_RANGE(rf)};
inline constexpr ByteRange kSystemRanges[] = {LOCAL_RANGE(system)};
inline constexpr ByteRange kPtzRanges[] = {LOCAL_RANGE(ptz)};
inline constexpr ByteRange kLocationRanges[] = {LOCAL_RANGE(location)};
inline constexpr ByteRange kColorRanges[] = {LOCAL_RANGE(color)};

// The per-channel parts of four-channel devices: stream by the index at 1225,
// colour by the channel at 17302.
inline constexpr ByteRange kChnStreamRange =
    ByteRange{offsetof(DevParamRecord, chnStreamIndex),
              offsetof(DevParamRecord, chnAudio) - offsetof(DevParamRecord, chnStreamIndex)};
inline constexpr ByteRange kChnColorRange = LOCAL_RANGE(color);

#undef LOCAL_RANGE

static_assert(kStreamRanges[1].offset == 1225 && kStreamRanges[1].size == 167);
static_assert(kStreamRanges[2].offset == 18335 && kStreamRanges[2].size == 36);

// The ranges of a group; empty for groups without bytes of their own (6, 7, 8,
// 20 and unused numbers; 13 and 20 share the pan-tilt text, carried under 13).
constexpr std::span<const ByteRange> GroupRanges(int group)
{
    switch (group) {
    case PARAM_WIFI: return kWifiRanges;
    case PARAM_ETH: return kEthRanges;
    case PARAM_PPPOE: return kPppoeRanges;
    case PARAM_STREAM: return kStreamRanges;
    case PARAM_OSD: return kOsdRanges;
    case PARAM_AUDIO: return kAudioRanges;
    case PARAM_BASEINFO: return kBaseInfoRanges;
    case PARAM_ALARM: return kAlarmRanges;
    case PARAM_RF: return kRfRanges;
    case PARAM_SYSTEM: return kSystemRanges;
    case PARAM_PTZ: return kPtzRanges;
    case PARAM_LOCATION: return kLocationRanges;
    case PARAM_COLOR: return kColorRanges;
    default: return {};
    }
}

// Bytes a group carries on the wire: its ranges, plus the sensor entries for 11.
constexpr std::size_t GroupByteCount(int group, std::uint32_t sensorCount = 0)
{
    std::size_t n = 0;
    for (const ByteRange& r : GroupRanges(group))
        n += r.size;
    if (group == PARAM_RF)
        n += static_cast<std::size_t>(sensorCount) * sizeof(RfSensorEntry);
    return n;
}
static_assert(GroupByteCount(PARAM_ETH) == 194);

} // namespace local
