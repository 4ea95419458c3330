// Any text as PeldorConfig.xml, cut to the bytes the reader takes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "peldor/peldor_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::size_t n = size < static_cast<std::size_t>(kMaxConfigBytes) ? size : kMaxConfigBytes;
    // The copy gives the parser a terminating zero, which the raw input lacks; a zero byte inside
    // the input ends the text early.
    const std::string text(reinterpret_cast<const char*>(data), n);
    PeldorConfig config;
    if (!ParsePeldorConfig(text.c_str(), &config))
        return 0;
    if (config.stunCount < 0 || config.stunCount > kMaxStunServers || config.checkPeriod <= 0)
        __builtin_trap();
    // strnlen returns the full array size when it finds no terminator, so this traps on an
    // unterminated host name.
    for (int i = 0; i < config.stunCount; ++i)
        if (strnlen(config.servers[i].host, sizeof config.servers[i].host) >= sizeof config.servers[i].host)
            __builtin_trap();
    return 0;
}
