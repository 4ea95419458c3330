// The account server's web pages and the account server link: building their
// addresses from the [QMX_SERVER] IP setting and handing them to the desktop's
// opener. Only http and https addresses to a host name or a dotted IPv4 address
// leave the program, by argument vector.
//
// Thread: any (no shared state).
#pragma once

#include <string>

// The host of a server setting as the login strips it: a leading scheme up to
// "://" skipped, the rest ended at its first '/' and its first '\'.
std::string ServerHostOf(const char* setting);
// A host name (letters, digits, '-' between dots, at most 253 characters) or a
// dotted IPv4 address; all-digit labels must make a valid IPv4 address.
bool IsWebHost(const std::string& host);
// Every byte outside the unreserved set (RFC 3986) as %XX.
std::string PercentEncode(const std::string& text);
// "http://<host><path>" for a server setting; empty when its host is no web host.
std::string ServerPageUrl(const char* setting, const char* path);
// The account server link: a setting without a scheme gets "http://"; empty
// unless the result is an http or https address with a web host, an optional
// numeric port and no blanks or control characters.
std::string PlatformUrl(const char* setting);
// Opens an address built above with the "open" verb; false when it is empty or
// the opener could not be started.
bool OpenWebPage(const std::string& url);
