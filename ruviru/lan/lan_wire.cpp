/*
 * Decodes the lengths, ports and frame starts that a camera sends, and keeps no state. The channel
 * runs these checks before it reads or stores that many bytes.
 */
#include "ruviru/lan/lan_wire.h"

#include "util/xml_tag.h"

std::uint32_t LanLength(const std::uint8_t head[4])
{
    // Low byte first: 10 27 00 00 in hex is 10000. The casts come before the shifts, so a high top
    // byte cannot reach a sign bit.
    return static_cast<std::uint32_t>(head[0]) | static_cast<std::uint32_t>(head[1]) << 8 |
           static_cast<std::uint32_t>(head[2]) << 16 | static_cast<std::uint32_t>(head[3]) << 24;
}

bool LanFrameLengthOk(std::uint32_t length, std::uint32_t least)
{
    return length >= least && length <= static_cast<std::uint32_t>(kLanMaxFrame);
}

bool LanRingFrameStartOk(std::span<const std::uint8_t> frame)
{
    return frame.size() >= 3 && frame[0] == 0 && frame[1] == 0 && frame[2] == 0;
}

bool ParseLanReportIdHead(const std::uint8_t head[3], int* length)
{
    *length = head[1] | head[2] << 8;
    return *length < kLanMaxReportId;
}

bool LanSafeLoginLengthOk(std::uint32_t length)
{
    return length > 0 && length < static_cast<std::uint32_t>(kLanMaxSafeLogin);
}

bool ParseLanSafeLogin(const char* text, int* videoPort)
{
    char key[64], puaId[64], puaSn[32];
    *videoPort = 0;
    // Stops at the first tag that fails, so the port is read only when the three texts before it
    // were found.
    return QoGetXmlText(text, "QMX_KEY", key, sizeof key) && QoGetXmlText(text, "QMX_PUA_ID", puaId, sizeof puaId) &&
           QoGetXmlText(text, "QMX_PUA_SN", puaSn, sizeof puaSn) && QoGetXmlInt(text, "QMX_VPORT", videoPort);
}

int LanDownloadKeep(std::uint32_t blockLength, int done, int total)
{
    if (done >= total)
        return 0;
    // With 900 of 1000 bytes stored, a block of 300 keeps 100.
    const std::uint32_t left = static_cast<std::uint32_t>(total - done);
    return static_cast<int>(blockLength < left ? blockLength : left);
}
