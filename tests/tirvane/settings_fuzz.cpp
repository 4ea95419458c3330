// Any text as Tirvane.ini: the field keys and the time-outs.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tirvane/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    FieldKeys keys;
    std::string why;
    if (!ParseFieldKeys(text, &keys, &why) && why.empty())
        __builtin_trap(); // a refusal always says why
    StackSettings settings;
    ParseTimeouts(text, &settings);
    for (int v : {settings.waitMs, settings.ageMs, settings.connectMs})
        if (v < 1 || v > 3600000)
            __builtin_trap();
    return 0;
}
