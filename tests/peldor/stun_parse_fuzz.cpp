#include <cstddef>
#include <cstdint>

#include "peldor/stun_message.h"

// Whatever arrives, parsing must not crash, and what parsed must encode into a
// message that parses again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto message = CreateStunMessage(data, size);
    if (!message)
        return 0;
    (void)message->ToText();
    std::vector<std::uint8_t> wire = message->Encode();
    if (!CreateStunMessage(wire.data(), wire.size()))
        __builtin_trap();
    return 0;
}
