// "ConnModeSet.Xml" as outside input: any bytes give a flag set or none.
#include <cstddef>
#include <cstdint>

#include "ruviru/p2p/conn_mode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ConnModeForce flags;
    ParseConnModeSet(reinterpret_cast<const char*>(data), size, &flags);
    return 0;
}
