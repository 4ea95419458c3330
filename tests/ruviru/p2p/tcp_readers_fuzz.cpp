// The device TCP channel readers as outside input: the first byte picks the split
// size, the rest is the stream; both readers run over it until it is used up.
#include <cstddef>
#include <cstdint>

#include "tests/ruviru/p2p/media_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t chunk = data[0] % 16 + 1;
    {
        ChunkSource in(data + 1, size - 1, chunk);
        SignalReadState state;
        for (std::size_t i = 0; i < 4 * size + 8; ++i)
            if (ReadSignalStep(&state, in) < 0)
                break;
    }
    {
        ChunkSource in(data + 1, size - 1, chunk);
        VideoReadState state;
        VectorTarget target;
        for (std::size_t i = 0; i < 4 * size + 8; ++i)
            if (ReadVideoStep(&state, in, target) < 0)
                break;
    }
    return 0;
}
