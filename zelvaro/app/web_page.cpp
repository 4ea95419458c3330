/*
 * Turns a configured server setting into an http or https address and hands it to the system's
 * opener. Both address builders check the host with IsWebHost and answer a refusal with an empty
 * string, which OpenWebPage reports as false, so a builder's result can be passed straight on.
 */
#include "zelvaro/app/web_page.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/win/shell_execute.h"

namespace {

bool IsAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// inet_pton takes exactly four decimal parts of 0 to 255, so short forms such as "1.2.3" fail.
bool IsDottedIPv4(const std::string& host)
{
    in_addr a{};
    return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

// Only s is folded to lower case, so prefix must be given in lower case.
bool StartsWithNoCase(const std::string& s, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

} // namespace

std::string ServerHostOf(const char* setting)
{
    std::string s = setting ? setting : "";
    const size_t scheme = s.find("://");
    if (scheme != std::string::npos)
        s = s.substr(scheme + 3);
    const size_t cut = s.find_first_of("/\\");
    if (cut != std::string::npos)
        s.resize(cut);
    return s;
}

bool IsWebHost(const std::string& host)
{
    if (host.empty() || host.size() > 253)
        return false;
    bool allDigits = true;
    size_t i = 0;
    // The bound includes the size so that a trailing dot is noticed: for "a." i becomes 2, equal
    // to the size, and one more pass finds an empty label.
    while (i <= host.size()) {
        size_t end = host.find('.', i);
        if (end == std::string::npos)
            end = host.size();
        const std::string label = host.substr(i, end - i);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label) {
            if (!IsAlnum(c) && c != '-')
                return false;
            if (!IsDigit(c))
                allDigits = false;
        }
        i = end + 1;
    }
    // "1.2.3" has digits only and fails as an IPv4 address, while "1.2.3.a" has a letter and
    // passes as a name.
    return allDigits ? IsDottedIPv4(host) : true;
}

std::string PercentEncode(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        // Unsigned, because a negative char would shift to a negative index into kHex; byte 0xE4
        // becomes "%E4".
        const auto c = static_cast<unsigned char>(ch);
        if (IsAlnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string ServerPageUrl(const char* setting, const char* path)
{
    const std::string host = ServerHostOf(setting);
    if (!IsWebHost(host))
        return {};
    // The path is appended unencoded, so variable parts of it need PercentEncode beforehand.
    return "http://" + host + (path ? path : "");
}

std::string PlatformUrl(const char* setting)
{
    std::string url = setting ? setting : "";
    for (char c : url)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
            return {};
    // Without a scheme the text would be opened as a file.
    if (url.find("://") == std::string::npos)
        url = "http://" + url;
    size_t rest;
    if (StartsWithNoCase(url, "http://"))
        rest = 7;
    else if (StartsWithNoCase(url, "https://"))
        rest = 8;
    else
        return {};
    // '@' is not among the end characters, so it stays in the host and IsWebHost refuses it.
    const size_t end = url.find_first_of(":/?#\\", rest);
    const std::string host = url.substr(rest, end == std::string::npos ? std::string::npos : end - rest);
    if (!IsWebHost(host))
        return {};
    if (end != std::string::npos && url[end] == ':') {
        // A port is digits only.
        const size_t portEnd = url.find_first_of("/?#", end + 1);
        // A backslash does not end the port, so it lands in this text and fails the digit check
        // below.
        const std::string port = url.substr(end + 1, portEnd == std::string::npos ? std::string::npos : portEnd - end - 1);
        if (port.empty() || port.size() > 5)
            return {};
        for (char c : port)
            if (!IsDigit(c))
                return {};
    }
    return url;
}

bool OpenWebPage(const std::string& url)
{
    if (url.empty())
        return false;
    const auto rc = reinterpret_cast<std::intptr_t>(ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, 1));
    // ShellExecute reports success by a value above 32; smaller ones are error codes.
    return rc > 32;
}
