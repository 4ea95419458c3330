/*
 * Turns XML reply bodies into fixed-width records. The list parsers enter the root, step through
 * its repeated children and read each field by element name, returning the cursor to the child so
 * the next search moves on to its sibling. Missing texts become empty, and missing or unusable
 * numbers become 0. Where a map is used, the output is sorted by its key and the last duplicate
 * wins. Device lists also have their server names turned into addresses through the resolver they
 * are given.
 */
#include "tirvane/replies.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/xml/markup.h"
#include "tirvane/text.h"

namespace tirvane {

namespace {

// The named child of the current element (reset to the first child each time, so
// children may come in any order); "" when absent.
std::string Child(CMarkup& x, const char* name)
{
    // IntoElem and OutOfElem must stay paired: the cursor has to be back on the same element, or
    // the callers' loops would lose their place.
    x.IntoElem();
    std::string v = x.FindElem(name) ? x.GetData() : std::string();
    x.OutOfElem();
    return v;
}

// A number outside the range becomes 0 instead of wrapping, so a port of 70000 reads as 0; callers
// cannot tell this from a real 0.
long long Number(const std::string& text, long long min, long long max)
{
    long long v = 0;
    return ParseDecimal(text, min, max, &v) ? v : 0;
}

int Int(CMarkup& x, const char* name) { return static_cast<int>(Number(Child(x, name), INT_MIN, INT_MAX)); }
std::uint16_t U16(CMarkup& x, const char* name) { return static_cast<std::uint16_t>(Number(Child(x, name), 0, 65535)); }
std::uint8_t U8(CMarkup& x, const char* name) { return static_cast<std::uint8_t>(Number(Child(x, name), 0, 255)); }

// The name serves as both struct member and XML element, so renaming a member changes what is
// read. The member must be an array for sizeof to give its width.
#define TEXT(rec, x, name) CopyText((rec).name, sizeof((rec).name), Child(x, #name))

// Loads the body and enters its root; false when the root is not there.
bool EnterRoot(CMarkup& x, const std::uint8_t* body, std::size_t length, const char* root)
{
    if (!body || length == 0) return false;
    x.SetDoc(reinterpret_cast<const char*>(body), length); // a cut document may still hold the root
    if (!x.FindElem(root)) return false;
    x.IntoElem();
    return true;
}

bool ParseEntry(const std::string& list, const char* prefix, const Resolver& resolve, ServerEntry* out)
{
    *out = ServerEntry();
    const std::size_t plen = std::strlen(prefix);
    std::size_t at = std::string::npos;
    // The prefix is compared only at the start of an item. After a trailing comma start equals the
    // size, which compare still accepts; one more would throw.
    for (std::size_t start = 0; start <= list.size();) {
        if (list.compare(start, plen, prefix) == 0) {
            at = start + plen;
            break;
        }
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (at == std::string::npos) return false;
    // The closing comma also protects against a shortened list: an entry cut in the middle has
    // none and is dropped, so port 8000 cannot be read as 80.
    std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) return false; // every entry ends with a comma
    std::string entry = list.substr(at, comma - at);
    // A scheme goes before the host is cut at its colon.
    std::size_t scheme = entry.find("://");
    // Otherwise the colon of the scheme would be taken for the one before the port.
    if (scheme != std::string::npos) entry.erase(0, scheme + 3);
    std::size_t colon = entry.find(':');
    if (colon == std::string::npos) return false;
    std::string host = entry.substr(0, std::min<std::size_t>(colon, 127));
    std::size_t slash = host.find_first_of("/\\");
    if (slash != std::string::npos) host.erase(slash);
    std::string portText = entry.substr(colon + 1);
    long long port = 0;
    // Port text over 15 characters is refused rather than cut; port 0 and an empty host are
    // refused too.
    if (portText.size() > 15 || !ParseDecimal(portText, 1, 65535, &port) || host.empty()) return false;
    std::string dotted;
    in_addr a;
    // A dotted IPv4 host skips the lookup. The address is in network order, so its bytes in memory
    // order are the four printed parts.
    if (inet_pton(AF_INET, host.c_str(), &a) == 1) {
        const auto* b = reinterpret_cast<const unsigned char*>(&a.s_addr);
        char text[32];
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
        dotted = text;
    } else if (!resolve || !resolve(host, &dotted) || dotted.size() > 31) {
        dotted.clear();
    }
    out->address = dotted;
    out->port = static_cast<std::uint16_t>(port);
    return true;
}

} // namespace

// getaddrinfo can block, and DeliverReply runs this on the worker, so a slow lookup holds up that
// thread.
bool ResolveWithSystem(const std::string& host, std::string* dotted)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
    bool ok = false;
    for (addrinfo* p = list; p && !ok; p = p->ai_next) {
        // The length test makes the copy below stay inside the returned address.
        if (p->ai_family != AF_INET || p->ai_addrlen < sizeof(sockaddr_in)) continue;
        sockaddr_in sin;
        std::memcpy(&sin, p->ai_addr, sizeof sin);
        const auto* b = reinterpret_cast<const unsigned char*>(&sin.sin_addr.s_addr);
        char text[32];
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
        *dotted = text;
        ok = true;
    }
    freeaddrinfo(list);
    return ok;
}

// The two entries are independent: if one is missing or malformed, it stays empty with port 0 and
// the other is still filled.
void ParseSerlist(const std::string& list, const Resolver& resolve, ServerEntry* p2p, ServerEntry* relay)
{
    ParseEntry(list, "p2p@", resolve, p2p);
    ParseEntry(list, "tran@", resolve, relay);
}

bool ParseDevList(const std::uint8_t* body, std::size_t length, const Resolver& resolve,
                  std::vector<ST_DEV_INFO_T>* out)
{
    out->clear();
    CMarkup x;
    if (!EnterRoot(x, body, length, "DevsInfo")) return false;
    // Sorting is by text, so DevId "10" comes out before "2". Entries without a DevId share the
    // empty key, and only the last of them remains.
    std::map<std::string, ST_DEV_INFO_T> byId; // a later entry of one DevId replaces the earlier
    while (x.FindElem("DevInfo")) {
        ST_DEV_INFO_T d;
        std::memset(&d, 0, sizeof d);
        TEXT(d, x, DevId);
        TEXT(d, x, DevSn);
        x.IntoElem();
        // Locat holds either plain text or child elements: m for the device name and c0 to c3 for
        // the channel names. In the plain form the channel names stay empty.
        if (x.FindElem("Locat")) {
            CopyText(d.Locat, sizeof d.Locat, x.GetData());
            if (x.HasChildElem("m")) {
                CopyText(d.Locat, sizeof d.Locat, Child(x, "m"));
                const char* names[4] = {"c0", "c1", "c2", "c3"};
                for (int c = 0; c < 4; ++c) CopyText(d.ChnName[c], sizeof d.ChnName[c], Child(x, names[c]));
            }
        }
        // Stands outside the test because IntoElem ran whether or not Locat was found; the fields
        // below are read from DevInfo.
        x.OutOfElem();
        d.Group = Int(x, "Group");
        d.Type = Int(x, "Type");
        d.state = WAN_DEV_OFFLINE; // the list never reports a device online
        ServerEntry p2p, relay;
        ParseSerlist(CutText(Child(x, "Serlist").c_str(), 255), resolve, &p2p, &relay);
        CopyText(d.P2PSvr, sizeof d.P2PSvr, p2p.address);
        d.P2PPort = p2p.port;
        CopyText(d.RelaySvr, sizeof d.RelaySvr, relay.address);
        d.RelayPort = relay.port;
        byId[d.DevId] = d;
    }
    for (auto& [id, d] : byId) out->push_back(d);
    return true;
}

bool ParseDevState(const std::uint8_t* body, std::size_t length, ST_DEV_STATE_T* s)
{
    std::memset(s, 0, sizeof *s);
    CMarkup x;
    if (!body || length == 0) return false;
    x.SetDoc(reinterpret_cast<const char*>(body), length);
    // The root is itself the record here, so it is found but not entered: Child steps into the
    // current element. The record was zeroed first, so a failure leaves it all zero.
    if (!x.FindElem("DevState")) return false;
    TEXT(*s, x, DevId);
    TEXT(*s, x, DevSn);
    TEXT(*s, x, Last);
    s->Online = U8(x, "Online");
    s->Mode = Int(x, "Mode");
    TEXT(*s, x, HVer);
    TEXT(*s, x, SVer);
    TEXT(*s, x, Ip);
    s->Web = U16(x, "Web");
    s->Rtsp = U16(x, "Rtsp");
    s->Ctrl = U16(x, "Ctrl");
    s->Are1 = Int(x, "Are1");
    s->Are2 = Int(x, "Are2");
    s->Are3 = Int(x, "Are3");
    s->Are4 = Int(x, "Are4");
    s->AllowPolice = U8(x, "AllowPolice");
    return true;
}

bool ParseDevsState(const std::uint8_t* body, std::size_t length, std::vector<ST_DEV_INFO_T>* out)
{
    out->clear();
    CMarkup x;
    if (!EnterRoot(x, body, length, "Devs")) return false;
    std::map<std::string, ST_DEV_INFO_T> byId;
    while (x.FindElem("Dev")) {
        ST_DEV_INFO_T d;
        std::memset(&d, 0, sizeof d);
        TEXT(d, x, DevId);
        TEXT(d, x, DevSn);
        // Only the value 1 counts as online; any other value or a missing element gives offline.
        d.state = Int(x, "Online") == 1 ? WAN_DEV_ONLINE : WAN_DEV_OFFLINE;
        byId[d.DevId] = d;
    }
    for (auto& [id, d] : byId) out->push_back(d);
    return true;
}

bool ParseAlarmList(const std::uint8_t* body, std::size_t length, std::vector<ST_ALARM_MSG_T>* out)
{
    out->clear();
    CMarkup x;
    if (!EnterRoot(x, body, length, "Msgs")) return false;
    std::map<std::string, ST_ALARM_MSG_T> byKey;
    while (x.FindElem("Msg")) {
        ST_ALARM_MSG_T m;
        std::memset(&m, 0, sizeof m);
        TEXT(m, x, DevId);
        TEXT(m, x, DevSn);
        TEXT(m, x, Time);
        m.WType = Int(x, "WType");
        m.FType = Int(x, "FType");
        TEXT(m, x, AreaName);
        m.Recycle = U8(x, "Recycle");
        char key[160];
        // Messages equal in Time, WType and FType count as one. DevId is not part of the key; the
        // request names a single device.
        std::snprintf(key, sizeof key, "%s_%d_%d", m.Time, m.WType, m.FType);
        byKey[key] = m;
    }
    for (auto& [k, m] : byKey) out->push_back(m);
    return true;
}

bool ParseServiceList(const std::uint8_t* body, std::size_t length, std::vector<ST_DEV_SERVICE>* out)
{
    out->clear();
    CMarkup x;
    if (!EnterRoot(x, body, length, "Binds")) return false;
    // No map here: services keep the order of the reply, and repeated ones stay.
    while (x.FindElem("Bind")) {
        ST_DEV_SERVICE s;
        std::memset(&s, 0, sizeof s);
        TEXT(s, x, DevId);
        TEXT(s, x, DevSn);
        s.Tid = Int(x, "Tid");
        TEXT(s, x, Target);
        s.Type = Int(x, "Type");
        s.State = Int(x, "State");
        if (s.Type == 110) continue; // a service the viewer does not show
        out->push_back(s);
    }
    return true;
}

bool ParseGroupList(const std::uint8_t* body, std::size_t length, std::vector<ST_GROUP_INFO_T>* out)
{
    out->clear();
    CMarkup x;
    if (!EnterRoot(x, body, length, "DevGroups")) return false;
    // An integer key sorts groups numerically, so 2 comes before 10; a group without a usable Id
    // is stored under 0.
    std::map<int, ST_GROUP_INFO_T> byId;
    while (x.FindElem("Group")) {
        ST_GROUP_INFO_T g;
        std::memset(&g, 0, sizeof g);
        g.Id = Int(x, "Id");
        TEXT(g, x, Name);
        const int id = g.Id; // not bound by reference: the field is unaligned
        byId[id] = g;
    }
    for (auto& [id, g] : byId) out->push_back(g);
    return true;
}

} // namespace tirvane
