// Media frames as the cameras send them, parsed on a byte span with no state:
// video frames (00 00 00 01 and H.264 or H.265 units, optionally behind a 36-byte
// private header that begins 00 00 00 0C), audio frames (00 00 00 02, then a
// 24-byte audio header or bare G.711 A-law bytes), the talk packets the library
// sends to a camera, and the joining of RTP payloads into whole frames.
// Integers inside frames and packets are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kavex {

enum class Codec : std::uint8_t { None = 0, H264 = 1, H265 = 2 };

enum class FrameError : std::uint8_t {
    None = 0,
    Short,      // too few bytes for what the frame announces
    BadStart,   // neither 00 00 00 01, 00 00 00 0C nor 00 00 00 02
    NoUnits,    // a video frame without a coded unit
};

constexpr std::size_t kPrivateHeaderBytes = 36;
constexpr std::size_t kAudioHeaderBytes = 24;
constexpr std::size_t kAudioPrefixBytes = 4;
constexpr std::uint32_t kAudioRate = 8000;
constexpr std::size_t kTalkBlockBytes = 320; // 40 ms of 8 kHz A-law
constexpr std::size_t kTalkPacketBytes = 3 + kAudioHeaderBytes + kTalkBlockBytes;
constexpr std::size_t kMaxJoinedFrame = 4u << 20;

struct VideoFrameInfo {
    std::size_t unitsOffset = 0; // where the first start code is (after a private header)
    Codec codec = Codec::None;   // from the parameter sets, else the hint
    bool parameterSets = false;  // holds a sequence parameter set (H.265: VPS or SPS)
    bool key = false;            // parameter sets and an IDR (H.265: an IRAP picture)
    bool picture = false;        // holds a coded slice
};

// `hint` is the codec of the stream so far, used when the frame holds no
// parameter sets to tell the codec by.
FrameError ParseVideoFrame(const std::uint8_t* data, std::size_t len, Codec hint, VideoFrameInfo* out);

struct AudioFrameInfo {
    std::size_t payloadOffset = 0;
    std::size_t payloadBytes = 0;
    bool header = false;
    std::uint32_t captureMs = 0; // from the header, 0 for bare bytes
};

// Header (at frame offset 4): u32 codec (0 = A-law), u32 capture ms, u32 payload
// bytes (frame offset 12), u32 sample rate, 8 zero bytes. A frame whose offset-12
// field does not equal the bytes behind the header is bare A-law after the prefix.
FrameError ParseAudioFrame(const std::uint8_t* data, std::size_t len, AudioFrameInfo* out);

// An audio frame with the header around the A-law bytes (the simulated camera
// and the tests build theirs with it).
std::vector<std::uint8_t> BuildAudioFrame(std::uint32_t captureMs, const std::uint8_t* alaw, std::size_t n);

// Talk packet: u8 0x02, u16 24 + n, then the header (u32 codec 0, u32 capture ms,
// u32 n at packet offset 11, u32 8000, 8 zero bytes) and n A-law bytes.
std::vector<std::uint8_t> BuildTalkPacket(std::uint32_t captureMs, const std::uint8_t* alaw, std::size_t n);

// G.711 A-law.
std::int16_t AlawToLinear(std::uint8_t a);
std::uint8_t LinearToAlaw(std::int16_t pcm);

// Joins the RTP payloads of one frame (the start codes already put back by the
// receiver) up to and including the payload with marker 1.
class CRtpJoiner {
public:
    enum Result { Pending, Complete, Dropped };
    // Complete: Frame() holds the whole frame until the next Add. Dropped: the
    // frame grew past kMaxJoinedFrame; what follows up to the next marker is
    // dropped too.
    Result Add(int marker, const std::uint8_t* data, std::size_t len);
    const std::vector<std::uint8_t>& Frame() const { return m_frame; }
    void Clear();

private:
    std::vector<std::uint8_t> m_frame;
    bool m_complete = false;
    bool m_overflow = false;
};

} // namespace kavex
