// RTP datagrams built by hand for tests, independent of the client's parser.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ruviru/rtp/rtp_pack.h"

namespace rtptest {

using Bytes = std::vector<std::uint8_t>;

struct RtpSpec {
    int seq = 0;
    std::uint32_t ts = 0;
    int pt = 96;
    bool marker = false;
    int csrc = 0;
    std::string keyText;     // non-empty: a header extension with it and the channel
    int channel = 0;
    Bytes payload;
};

inline void Put16(Bytes& b, int v)
{
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

inline Bytes Build(const RtpSpec& s)
{
    Bytes b;
    const bool ext = !s.keyText.empty();
    b.push_back(static_cast<std::uint8_t>(0x80 | (ext ? 0x10 : 0) | (s.csrc & 0x0F)));
    b.push_back(static_cast<std::uint8_t>((s.marker ? 0x80 : 0) | (s.pt & 0x7F)));
    Put16(b, s.seq & 0xFFFF);
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<std::uint8_t>(s.ts >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        b.push_back(0x11); // SSRC
    for (int i = 0; i < 4 * s.csrc; ++i)
        b.push_back(0x22);
    if (ext) {
        Put16(b, 0xABAC);
        Put16(b, 8); // 32 bytes: key text (NUL padded), channel at 30
        Bytes content(32, 0);
        std::memcpy(content.data(), s.keyText.data(), s.keyText.size() < 30 ? s.keyText.size() : 29);
        content[30] = static_cast<std::uint8_t>(s.channel);
        b.insert(b.end(), content.begin(), content.end());
    }
    b.insert(b.end(), s.payload.begin(), s.payload.end());
    return b;
}

// A pack over its own buffer, for tests without a pool.
struct OwnedPack {
    std::uint8_t buffer[kRtpPackBytes] = {};
    CRtpPack pack;
    OwnedPack() { pack.m_data = buffer; }
    bool Load(const Bytes& bytes)
    {
        if (!bytes.empty())
            std::memcpy(buffer, bytes.data(), bytes.size() < sizeof buffer ? bytes.size() : sizeof buffer);
        return ParseRtp(&pack, static_cast<int>(bytes.size()));
    }
};

} // namespace rtptest
