// Bytes from a camera through the frame parser, the audio header and the RTP
// joiner. The first byte picks the codec hint; the rest is cut into payloads by
// a two-byte length before each, each also parsed as a whole frame.
#include <cstddef>
#include <cstdint>

#include "platform/video/frame_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto hint = static_cast<kavex::Codec>(data[0] % 3);
    kavex::CRtpJoiner joiner;
    std::size_t at = 1;
    unsigned sum = 0;
    while (at < size) {
        std::size_t len = size - at;
        int marker = 1;
        if (len >= 2) {
            const std::size_t announced = (static_cast<std::size_t>(data[at] & 0x7F) << 8) | data[at + 1];
            marker = data[at] >> 7;
            if (announced <= len - 2) {
                at += 2;
                len = announced;
            }
        }
        const std::uint8_t* p = data + at;
        kavex::VideoFrameInfo video;
        if (kavex::ParseVideoFrame(p, len, hint, &video) == kavex::FrameError::None)
            sum += static_cast<unsigned>(video.unitsOffset) + video.key;
        kavex::AudioFrameInfo audio;
        if (kavex::ParseAudioFrame(p, len, &audio) == kavex::FrameError::None && audio.payloadBytes)
            sum += p[audio.payloadOffset + audio.payloadBytes - 1];
        if (joiner.Add(marker, p, len) == kavex::CRtpJoiner::Complete) {
            const auto& frame = joiner.Frame();
            if (kavex::ParseVideoFrame(frame.data(), frame.size(), hint, &video) == kavex::FrameError::None)
                sum += video.picture;
        }
        at += len ? len : 1;
    }
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
