// A relay stream as outside input: messages are read until one fails; talk
// packets from the same bytes go through the relay audio framing.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tests/ruviru/p2p/media_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::size_t pos = 0;
    ReadExactFn readExact = [&](std::uint8_t* b, std::uint32_t n) {
        if (size - pos < n)
            return false;
        if (n)
            std::memcpy(b, data + pos, n);
        pos += n;
        return true;
    };
    VectorTarget target;
    for (;;) {
        RelayMessage m;
        const RelayReadResult r = ReadRelayMessage(readExact, target, &m);
        if (r != kRelayReadMedia && r != kRelayReadAnswer)
            break;
    }
    BuildFwdAudioFrame(data, static_cast<int>(size > 4096 ? 4096 : size));
    return 0;
}
