// The web page addresses: which hosts pass, the user name's encoding, the
// account server link's scheme rule.
#include <gtest/gtest.h>

#include "zelvaro/app/web_page.h"

namespace {

// Feeds literal settings to the address helpers and compares the results exactly, without a window
// or a network. The checks do not stop the test, so one bad row leaves the others running, and a
// failing table row prints its input.
TEST(WebPage, HostsAndAddresses)
{
    // Digits and dots must form a full IPv4 address: 1.2.3 lacks a part, 256 is out of range, 01
    // has a leading zero.
    struct Host {
        const char* host;
        bool ok;
    } hosts[] = {
        {"127.0.0.6", true},     {"localhost", true},       {"a-b.example.test", true}, {"255.255.255.255", true},
        {"256.1.1.1", false},    {"1.2.3", false},          {"01.2.3.4", false},        {"", false},
        {"-a.test", false},      {"a..b", false},           {"a b", false},             {"a;rm", false},
        {"h\xC3\xA9.test", false}, {"user@host", false},    {"[::1]", false},
    };
    for (const Host& h : hosts)
        EXPECT_EQ(IsWebHost(h.host), h.ok) << h.host;

    // The host ends at the first slash or backslash but keeps a port, which then makes the page
    // refused; https settings still give an http page.
    struct Setting {
        const char* setting;
        std::string host;  // as the login strips it
        std::string page;  // the register page, empty when refused
    } settings[] = {
        {"127.0.0.6", "127.0.0.6", "http://127.0.0.6/register.jsp"},
        {"http://127.0.0.6/x/y", "127.0.0.6", "http://127.0.0.6/register.jsp"},
        {"https://srv.test\\x", "srv.test", "http://srv.test/register.jsp"},
        {"srv.test/a\\b", "srv.test", "http://srv.test/register.jsp"},
        {"file:///etc/passwd", "", ""},
        {"127.0.0.6:7005", "127.0.0.6:7005", ""},
    };
    for (const Setting& s : settings) {
        EXPECT_EQ(ServerHostOf(s.setting), s.host) << s.setting;
        EXPECT_EQ(ServerPageUrl(s.setting, "/register.jsp"), s.page) << s.setting;
    }

    EXPECT_EQ(PercentEncode("a b&c"), "a%20b%26c");
    EXPECT_EQ(PercentEncode("Az09-._~"), "Az09-._~");
    // Escaping goes byte by byte, so the two-byte UTF-8 character becomes %D0%B6.
    EXPECT_EQ(PercentEncode("/?#%\xD0\xB6"), "%2F%3F%23%25%D0%B6");

    struct Link {
        const char* setting;
        std::string url;
    } links[] = {
        {"localhost", "http://localhost"},
        {"127.0.0.6/plsvr", "http://127.0.0.6/plsvr"},
        {"HTTPS://srv.test:8443/p?q=1", "HTTPS://srv.test:8443/p?q=1"},
        {"file:///etc/passwd", ""},
        {"ftp://srv.test", ""},
        {"javascript:alert(1)", ""},
        {"http://srv.test:80x", ""},
        {"http://a b", ""},
        {"", ""},
    };
    for (const Link& l : links)
        EXPECT_EQ(PlatformUrl(l.setting), l.url) << l.setting;
}

} // namespace
