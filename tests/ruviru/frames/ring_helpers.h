// Frames for ring tests: start-coded video (key or not) and audio.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "ruviru/frames/frame_list.h"

namespace ringtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Video(bool key, std::uint8_t tag = 0, size_t size = 16)
{
    Bytes b(size < 6 ? 6 : size, tag);
    b[0] = b[1] = b[2] = 0;
    b[3] = 1;
    b[4] = key ? 0x67 : 0x41;
    b[5] = tag;
    return b;
}

inline Bytes Audio(std::uint8_t tag = 0)
{
    return Bytes{0, 0, 0, 2, tag, tag, tag, tag};
}

// What a receiver does: fill the slot at m_recvindex, then PutFrame.
inline bool Put(CFrameList& ring, const Bytes& frame)
{
    std::uint8_t* buf = ring.RecvBuffer(static_cast<std::int32_t>(frame.size()));
    if (!buf)
        return false;
    std::memcpy(buf, frame.data(), frame.size());
    return ring.PutFrame();
}

} // namespace ringtest
