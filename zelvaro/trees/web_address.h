// The account server's web pages: the host taken from the server setting and the
// user name made safe for a path.
#pragma once

#include <string>

// The host of a server setting: a scheme ("http://") and anything from the first
// '/' on are dropped. Empty unless what is left is a dotted IPv4 address or a host
// name (letters, digits, '-', labels joined by '.').
std::string ServerHostOf(const char* setting);
// Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) as %XX.
std::string PercentEncode(const std::string& text);
// "http://<host>/plsvr/<user>.html"; empty when the host is not usable.
std::string AuthorizePageUrl(const char* serverSetting, const char* user);
