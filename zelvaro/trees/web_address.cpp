/*
 * Turns a server setting and a user name into a page address. AuthorizePageUrl joins the two
 * halves: ServerHostOf reduces the setting to a bare host, and PercentEncode makes the name fit
 * one path segment. An empty host is the sign of failure and gives an empty address.
 */
#include "zelvaro/trees/web_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

// ASCII only, whatever the locale says of single bytes.
bool IsAsciiAlnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsHostName(const std::string& host)
{
    if (host.empty() || host.size() > 253)
        return false;
    size_t label = 0;
    // Runs one step past the end so that the last label is checked like those before a dot.
    for (size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            // label == 0 is tested first, which keeps host[i - 1] from being read at i = 0.
            if (label == 0 || label > 63 || host[i - 1] == '-' || host[i - label] == '-')
                return false;
            label = 0;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(host[i]);
        if (!IsAsciiAlnum(c) && c != '-')
            return false;
        ++label;
    }
    return true;
}

} // namespace

std::string ServerHostOf(const char* setting)
{
    std::string s = setting ? setting : "";
    if (const size_t scheme = s.find("://"); scheme != std::string::npos)
        s.erase(0, scheme + 3);
    if (const size_t slash = s.find('/'); slash != std::string::npos)
        s.erase(slash);
    in_addr addr{};
    if (inet_pton(AF_INET, s.c_str(), &addr) == 1 || IsHostName(s))
        return s;
    return std::string();
}

std::string PercentEncode(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that c >> 4 stays within 0 to 15 for bytes from 0x80 up: 0xE6 becomes "%E6".
    for (unsigned char c : text) {
        if (IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string AuthorizePageUrl(const char* serverSetting, const char* user)
{
    const std::string host = ServerHostOf(serverSetting);
    if (host.empty())
        return std::string();
    return "http://" + host + "/plsvr/" + PercentEncode(user ? user : "") + ".html";
}
