// Any bytes as the 69-byte NAT record from the local query port (a short read
// is refused before decoding, as the client does).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "peldor/nat_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < kNatInfoWireSize)
        return 0;
    const S_NatInfo n = DecodeNatInfo(data);
    if (strnlen(n.GIP, sizeof n.GIP) >= sizeof n.GIP || strnlen(n.LIP, sizeof n.LIP) >= sizeof n.LIP)
        __builtin_trap(); // both texts end inside their fields
    (void)IsValidNatInfo(n);
    // Coded back, the record is the input but for the two terminators.
    std::uint8_t again[kNatInfoWireSize];
    EncodeNatInfo(n, again);
    std::uint8_t expected[kNatInfoWireSize];
    std::memcpy(expected, data, kNatInfoWireSize);
    expected[31] = expected[63] = 0;
    if (std::memcmp(again, expected, kNatInfoWireSize) != 0)
        __builtin_trap();
    return 0;
}
