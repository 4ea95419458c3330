/*
 * Reads the server list and check period from an XML file into a PeldorConfig. ReadPeldorConfig
 * loads the text into a bounded buffer, and ParsePeldorConfig extracts the tags.
 */
#include "peldor/peldor_config.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "util/str_helpers.h"
#include "util/xml_tag.h"

bool ParsePeldorConfig(const char* xml, PeldorConfig* out)
{
    if (!xml || !out)
        return false;
    // Filled locally and copied out at the end, so a failed parse leaves the caller's
    // configuration as it was.
    PeldorConfig config;
    char count[16];
    if (!QoGetXmlText(xml, "StunCount", count, sizeof count))
        return false;
    // Text that is not a number counts as 0 servers, which still parses successfully.
    config.stunCount = std::atoi(count);
    if (config.stunCount > kMaxStunServers)
        config.stunCount = kMaxStunServers;
    if (config.stunCount < 0)
        config.stunCount = 0;
    for (int i = 0; i < config.stunCount; ++i) {
        char tag[16], block[128], port[16];
        // Tags count from 1 and the array from 0: Stun1 fills servers[0]. One incomplete entry
        // fails the whole parse.
        QoStrFormat(tag, sizeof tag, "Stun%d", i + 1);
        if (!QoGetXmlText(xml, tag, block, sizeof block) ||
            !QoGetXmlText(block, "Host", config.servers[i].host, sizeof config.servers[i].host) ||
            !QoGetXmlText(block, "Port", port, sizeof port))
            return false;
        config.servers[i].port = std::atoi(port);
    }
    char period[16];
    if (QoGetXmlText(xml, "CheckPeriod", period, sizeof period))
        config.checkPeriod = std::atoi(period);
    // No period, or a nonsensical one, keeps the default rather than checking
    // without pause.
    if (config.checkPeriod <= 0)
        config.checkPeriod = kDefaultCheckPeriod;
    *out = config;
    return true;
}

bool ReadPeldorConfig(const std::string& path, PeldorConfig* out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    // One byte more than is read leaves room for the terminator; a longer file is cut at
    // kMaxConfigBytes.
    std::vector<char> text(kMaxConfigBytes + 1, '\0');
    size_t n = std::fread(text.data(), 1, kMaxConfigBytes, f);
    std::fclose(f);
    text[n] = '\0';
    return ParsePeldorConfig(text.data(), out);
}
