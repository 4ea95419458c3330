// A datagram on the stack's UDP video socket as outside input: classified, then
// read as a signalling frame or as RTP with its stream key.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ruviru/p2p/media_framing.h"
#include "ruviru/rtp/rtp_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kMaxDatagram)
        size = kMaxDatagram;
    std::string text;
    switch (ClassifyDatagram(data, size)) {
    case kDatagramSignal:
        DatagramSignalText(data, size, &text);
        break;
    case kDatagramRtp: {
        static std::uint8_t buffer[kRtpPackBytes];
        std::memcpy(buffer, data, size);
        CRtpPack pack;
        pack.m_data = buffer;
        if (ParseRtp(&pack, static_cast<int>(size)))
            DatagramStreamKey(data, size, pack.m_headLen, pack.m_extLen, &text);
        pack.m_data = nullptr;
        break;
    }
    default:
        break;
    }
    return 0;
}
