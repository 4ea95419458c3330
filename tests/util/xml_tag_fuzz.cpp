/*
 * Feeds arbitrary bytes to QoGetXmlText and QoGetXmlInt and traps if the text placed in a small
 * buffer does not end inside it.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "util/xml_tag.h"

// Input: a tag name, a zero byte, then the XML text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t zero = all.find('\0');
    // Without a zero byte the whole input is XML, searched for tag A.
    std::string tag = zero == std::string::npos ? std::string("A") : all.substr(0, zero);
    std::string xml = zero == std::string::npos ? all : all.substr(zero + 1);
    char out[16];
    QoGetXmlText(xml.c_str(), tag.c_str(), out, sizeof out);
    if (std::strlen(out) >= sizeof out)
        __builtin_trap();
    int value = 0;
    QoGetXmlInt(xml.c_str(), tag.c_str(), &value);
    return 0;
}
