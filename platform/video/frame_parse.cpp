/*
 * Classifies video frames, locates the sound inside audio frames, builds audio frames and talk
 * packets, converts A-law samples and gathers RTP payloads into frames. The two parsers reset the
 * caller's result before checking the input, so out must not be null, and they report offsets into
 * the caller's bytes instead of copying them. Both builders share one header writer, whose fields
 * ParseAudioFrame reads back at the same places. Only CRtpJoiner keeps state between calls.
 */
#include "platform/video/frame_parse.h"

#include <cstring>

namespace kavex {

namespace {

std::uint32_t U32At(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutU32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Reads four bytes unchecked, so callers test the length first.
bool Prefix(const std::uint8_t* p, std::uint8_t last)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == last;
}

// VPS or SPS of H.265: forbidden bit and layer id 0, temporal id + 1 not 0.
bool IsH265ParameterSet(std::uint8_t b0, int b1)
{
    const int type = (b0 >> 1) & 0x3F;
    // An H.264 sequence parameter set cannot pass here: its low five bits are 00111, so 0x67 fails
    // the 0x81 mask on the lowest bit, while 0x40 gives type 32 and 0x42 type 33. A b1 of -1 means
    // the frame ended after the first header byte, and is refused.
    return (b0 & 0x81) == 0 && (type == 32 || type == 33) && b1 >= 0 && (b1 & 0xF8) == 0 && (b1 & 0x07) != 0;
}

bool IsH264Sps(std::uint8_t b0)
{
    return (b0 & 0x80) == 0 && (b0 & 0x1F) == 7 && (b0 & 0x60) != 0;
}

} // namespace

FrameError ParseVideoFrame(const std::uint8_t* data, std::size_t len, Codec hint, VideoFrameInfo* out)
{
    *out = VideoFrameInfo{};
    if (!data || len < 5)
        return FrameError::Short;
    std::size_t at = 0;
    if (Prefix(data, 0x0C)) {
        // At least 41 bytes are needed: the private header, a four-byte start code and one unit
        // byte. This also keeps the second Prefix call inside the buffer.
        if (len < kPrivateHeaderBytes + 5)
            return FrameError::Short;
        at = kPrivateHeaderBytes;
        if (!Prefix(data + at, 0x01))
            return FrameError::BadStart;
    } else if (!Prefix(data, 0x01)) {
        return FrameError::BadStart;
    }
    out->unitsOffset = at;

    // Unit headers: the byte after each start code, and the one after it (-1 at the end).
    constexpr std::size_t kMaxUnits = 64;
    std::uint8_t first[kMaxUnits];
    int second[kMaxUnits];
    std::size_t units = 0;
    for (std::size_t i = at; i + 3 < len && units < kMaxUnits; ++i) {
        // Three bytes match both start code lengths: in 00 00 00 01 67 the match comes at the
        // second zero and first takes 0x67. Units after the sixty-fourth are not looked at.
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        first[units] = data[i + 3];
        second[units] = i + 4 < len ? data[i + 4] : -1;
        ++units;
        i += 3;
    }
    if (units == 0)
        return FrameError::NoUnits;

    // The first parameter set found overrules the hint, so a stream that changes codec is followed
    // from that frame on.
    Codec codec = hint;
    for (std::size_t u = 0; u < units; ++u) {
        if (IsH265ParameterSet(first[u], second[u])) {
            codec = Codec::H265;
            break;
        }
        if (IsH264Sps(first[u])) {
            codec = Codec::H264;
            break;
        }
    }
    out->codec = codec;
    bool random = false;
    for (std::size_t u = 0; u < units; ++u) {
        if (codec == Codec::H265) {
            const int type = (first[u] >> 1) & 0x3F;
            if (type == 32 || type == 33)
                out->parameterSets = true;
            if (type <= 21)
                out->picture = true;
            if (type >= 16 && type <= 23)
                random = true;
        } else {
            // Codec::None is read by the H.264 rules too: picture may be set, but parameterSets
            // and key stay false.
            const int type = first[u] & 0x1F;
            if (type == 7)
                out->parameterSets = codec == Codec::H264;
            if (type >= 1 && type <= 5)
                out->picture = true;
            if (type == 5)
                random = true;
        }
    }
    out->key = codec != Codec::None && out->parameterSets && random;
    return FrameError::None;
}

FrameError ParseAudioFrame(const std::uint8_t* data, std::size_t len, AudioFrameInfo* out)
{
    *out = AudioFrameInfo{};
    if (!data || len < kAudioPrefixBytes + 1)
        return FrameError::Short;
    if (!Prefix(data, 0x02))
        return FrameError::BadStart;
    const std::size_t headed = kAudioPrefixBytes + kAudioHeaderBytes;
    // With 320 A-law bytes a headed frame is 348 long, and the field at 12 must hold 348 - 28 =
    // 320. The length test comes first because it also covers the read at offset 12.
    if (len >= headed && U32At(data + 12) == len - headed) {
        out->header = true;
        out->captureMs = U32At(data + 8);
        out->payloadOffset = headed;
        out->payloadBytes = len - headed;
        return FrameError::None;
    }
    out->payloadOffset = kAudioPrefixBytes;
    out->payloadBytes = len - kAudioPrefixBytes;
    return FrameError::None;
}

namespace {

void PutAudioHeader(std::uint8_t* h, std::uint32_t captureMs, std::size_t n)
{
    // Clearing first supplies the eight zero bytes at the end, which no PutU32 below writes.
    std::memset(h, 0, kAudioHeaderBytes);
    PutU32(h, 0);
    PutU32(h + 4, captureMs);
    PutU32(h + 8, static_cast<std::uint32_t>(n));
    PutU32(h + 12, kAudioRate);
}

} // namespace

std::vector<std::uint8_t> BuildAudioFrame(std::uint32_t captureMs, const std::uint8_t* alaw, std::size_t n)
{
    std::vector<std::uint8_t> frame(kAudioPrefixBytes + kAudioHeaderBytes + n);
    frame[3] = 0x02;
    PutAudioHeader(frame.data() + kAudioPrefixBytes, captureMs, n);
    if (n)
        std::memcpy(frame.data() + kAudioPrefixBytes + kAudioHeaderBytes, alaw, n);
    return frame;
}

std::vector<std::uint8_t> BuildTalkPacket(std::uint32_t captureMs, const std::uint8_t* alaw, std::size_t n)
{
    std::vector<std::uint8_t> packet(3 + kAudioHeaderBytes + n);
    // The length leaves out the three bytes before the header: n = 320 gives 344, stored as 58 01.
    // The field has 16 bits, so n must not exceed 65511.
    const std::size_t length = kAudioHeaderBytes + n;
    packet[0] = 0x02;
    packet[1] = static_cast<std::uint8_t>(length);
    packet[2] = static_cast<std::uint8_t>(length >> 8);
    PutAudioHeader(packet.data() + 3, captureMs, n);
    if (n)
        std::memcpy(packet.data() + 3 + kAudioHeaderBytes, alaw, n);
    return packet;
}

std::int16_t AlawToLinear(std::uint8_t a)
{
    // Undoes the bit inversion of the coded byte; a set top bit then means positive. 0xD5 becomes
    // 0x80 and decodes to 8, the middle of the smallest step, and 0x55 becomes 0 and decodes to
    // -8.
    a ^= 0x55;
    int t = (a & 0x0F) << 4;
    const int seg = (a & 0x70) >> 4;
    if (seg == 0)
        t += 8;
    else if (seg == 1)
        t += 0x108;
    else
        t = (t + 0x108) << (seg - 1);
    return static_cast<std::int16_t>((a & 0x80) ? t : -t);
}

std::uint8_t LinearToAlaw(std::int16_t pcm)
{
    static const int kSegmentEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
    int value = pcm >> 3;
    int mask = 0xD5;
    if (value < 0) {
        mask = 0x55;
        // Folds -1..-4096 onto 0..4095, so even -32768 stays within the segment table.
        value = -value - 1;
    }
    int segment = 0;
    while (segment < 8 && value > kSegmentEnd[segment])
        ++segment;
    if (segment >= 8)
        return static_cast<std::uint8_t>(0x7F ^ mask);
    int code = segment << 4;
    // Segments 0 and 1 share one step size, hence the fixed shift. For pcm 1000, value is 125 and
    // segment 2, code is 0x2F and the result 0xFA, which AlawToLinear turns into 1008.
    code |= segment < 2 ? (value >> 1) & 0x0F : (value >> segment) & 0x0F;
    return static_cast<std::uint8_t>(code ^ mask);
}

CRtpJoiner::Result CRtpJoiner::Add(int marker, const std::uint8_t* data, std::size_t len)
{
    // The finished frame is cleared only now, so that the caller could read Frame() after
    // Complete.
    if (m_complete) {
        m_frame.clear();
        m_complete = false;
    }
    if (!m_overflow && data && len) {
        // Subtracting from the limit avoids a sum that could wrap; the stored size never exceeds
        // the limit.
        if (len > kMaxJoinedFrame - m_frame.size()) {
            m_overflow = true;
            m_frame.clear();
        } else {
            m_frame.insert(m_frame.end(), data, data + len);
        }
    }
    // A marker ends the frame even when its payload is null or empty, so Complete can come with an
    // empty Frame().
    if (!marker)
        return Pending;
    if (m_overflow) {
        m_overflow = false;
        m_frame.clear();
        return Dropped;
    }
    m_complete = true;
    return Complete;
}

void CRtpJoiner::Clear()
{
    m_frame.clear();
    m_complete = false;
    m_overflow = false;
}

} // namespace kavex
