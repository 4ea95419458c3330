#include "tirvane/replies.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "tirvane/message_catalogue.h"
#include "tirvane/requests.h"

using namespace tirvane;

namespace {

const std::uint8_t* B(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// Names resolve from a table; nothing is looked up.
bool FakeResolve(const std::string& host, std::string* dotted)
{
    static const std::map<std::string, std::string> names = {{"p2p.example", "127.0.0.5"},
                                                             {"relay.example", "127.0.0.6"}};
    auto it = names.find(host);
    if (it == names.end()) return false;
    *dotted = it->second;
    return true;
}

struct SerlistCase {
    const char* name;
    const char* list;
    const char* p2p;
    int p2pPort;
    const char* relay;
    int relayPort;
};

TEST(Serlist, Table)
{
    const SerlistCase cases[] = {
        {"both", "p2p@127.0.0.2:7100,tran@127.0.0.3:7200,", "127.0.0.2", 7100, "127.0.0.3", 7200},
        {"relay first", "tran@127.0.0.3:7200,p2p@127.0.0.2:7100,", "127.0.0.2", 7100, "127.0.0.3", 7200},
        {"no relay", "p2p@127.0.0.2:7100,", "127.0.0.2", 7100, "", 0},
        {"names", "p2p@p2p.example:1,tran@relay.example:65535,", "127.0.0.5", 1, "127.0.0.6", 65535},
        {"unknown name keeps the port", "p2p@nowhere.example:7100,", "", 7100, "", 0},
        {"no trailing comma", "p2p@127.0.0.2:7100,tran@127.0.0.3:7200", "127.0.0.2", 7100, "", 0},
        {"scheme", "p2p@http://p2p.example:7100,tran@tcp://127.0.0.3:7200,", "127.0.0.5", 7100, "127.0.0.3", 7200},
        {"path after host", "p2p@p2p.example/x:7100,", "127.0.0.5", 7100, "", 0},
        {"port 70000", "p2p@127.0.0.2:70000,tran@127.0.0.3:7200,", "", 0, "127.0.0.3", 7200},
        {"port 0", "p2p@127.0.0.2:0,", "", 0, "", 0},
        {"port not a number", "p2p@127.0.0.2:71a0,", "", 0, "", 0},
        {"no colon", "p2p@127.0.0.2,", "", 0, "", 0},
        {"prefix inside an entry", "xp2p@127.0.0.9:1,", "", 0, "", 0},
        {"empty", "", "", 0, "", 0},
    };
    for (const auto& c : cases) {
        ServerEntry p2p, relay;
        ParseSerlist(c.list, FakeResolve, &p2p, &relay);
        EXPECT_EQ(p2p.address, c.p2p) << c.name;
        EXPECT_EQ(+p2p.port, c.p2pPort) << c.name;
        EXPECT_EQ(relay.address, c.relay) << c.name;
        EXPECT_EQ(+relay.port, c.relayPort) << c.name;
    }
}

TEST(DevList, DuplicatesLocatAndServers)
{
    const std::string body =
        "<DevsInfo>"
        "<DevInfo><DevId>A</DevId><DevSn>old</DevSn><Locat>Old</Locat><Group>1</Group></DevInfo>"
        "<DevInfo><DevId>B</DevId><DevSn>SB</DevSn><Locat><m>Garage</m><c0>Gate</c0><c3>Back</c3></Locat>"
        "<Type>659464</Type><Serlist>p2p@127.0.0.2:7100,tran@127.0.0.3:7201,</Serlist></DevInfo>"
        "<DevInfo><DevId>A</DevId><DevSn>new</DevSn><Locat>Front door</Locat><Group>9</Group>"
        "<Serlist>p2p@127.0.0.2:7100,</Serlist><Made>x</Made><Used>1</Used></DevInfo>"
        "</DevsInfo>";
    std::vector<ST_DEV_INFO_T> r;
    ASSERT_TRUE(ParseDevList(B(body), body.size(), FakeResolve, &r));
    ASSERT_EQ(r.size(), 2u);
    const ST_DEV_INFO_T& a = std::string(r[0].DevId) == "A" ? r[0] : r[1];
    const ST_DEV_INFO_T& b = &a == &r[0] ? r[1] : r[0];
    EXPECT_STREQ(a.DevSn, "new");
    EXPECT_STREQ(a.Locat, "Front door");
    EXPECT_EQ(+a.Group, 9);
    EXPECT_EQ(+a.state, WAN_DEV_OFFLINE);
    EXPECT_STREQ(a.P2PSvr, "127.0.0.2");
    EXPECT_EQ(+a.P2PPort, 7100);
    EXPECT_STREQ(a.RelaySvr, "");
    EXPECT_EQ(+a.RelayPort, 0);
    EXPECT_STREQ(a.ChnName[0], "");
    EXPECT_STREQ(b.Locat, "Garage");
    EXPECT_STREQ(b.ChnName[0], "Gate");
    EXPECT_STREQ(b.ChnName[1], "");
    EXPECT_STREQ(b.ChnName[3], "Back");
    EXPECT_EQ(+b.Type, 659464);
    EXPECT_STREQ(b.RelaySvr, "127.0.0.3");
    EXPECT_EQ(+b.RelayPort, 7201);
    EXPECT_EQ(+b.DevPort, 0);
    EXPECT_STREQ(b.DevIp, "");
    for (char c : b.reserved) EXPECT_EQ(c, 0);
}

TEST(DevList, LongTextsAreCutAndBadNumbersAreZero)
{
    const std::string id(200, 'i');
    const std::string body = "<DevsInfo><DevInfo><DevId>" + id + "</DevId><Locat>" + std::string(300, 'l') +
                             "</Locat><Group>99999999999</Group><Type>12x</Type></DevInfo></DevsInfo>";
    std::vector<ST_DEV_INFO_T> r;
    ASSERT_TRUE(ParseDevList(B(body), body.size(), FakeResolve, &r));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(std::string(r[0].DevId), id.substr(0, 127));
    EXPECT_EQ(std::strlen(r[0].Locat), 255u);
    EXPECT_EQ(+r[0].Group, 0);
    EXPECT_EQ(+r[0].Type, 0);
}

struct RootCase {
    const char* name;
    std::string body;
    bool ok;
    std::size_t count;
};

TEST(Replies, RootRules)
{
    const RootCase cases[] = {
        {"root without children", "<DevGroups></DevGroups>", true, 0},
        {"self-closed root", "<DevGroups/>", true, 0},
        {"no root", "<Other><Group><Id>1</Id></Group></Other>", false, 0},
        {"empty body", "", false, 0},
        {"not xml", "\x01\x02garbage", false, 0},
        {"cut after the first group", "<DevGroups><Group><Id>1</Id><Name>Home</Name></Group><Group><Id>2", true, 2},
        {"cut inside the root tag", "<DevGro", false, 0},
        {"dedup by id", "<DevGroups><Group><Id>1</Id><Name>a</Name></Group><Group><Id>1</Id><Name>b</Name></Group></DevGroups>", true, 1},
    };
    for (const auto& c : cases) {
        std::vector<ST_GROUP_INFO_T> r;
        EXPECT_EQ(ParseGroupList(B(c.body), c.body.size(), &r), c.ok) << c.name;
        EXPECT_EQ(r.size(), c.count) << c.name;
    }
    std::vector<ST_GROUP_INFO_T> r;
    std::string dup = cases[7].body;
    ASSERT_TRUE(ParseGroupList(B(dup), dup.size(), &r));
    EXPECT_STREQ(r[0].Name, "b"); // the later one
}

TEST(Replies, DevStateFields)
{
    const std::string body =
        "<DevState><DevId>D</DevId><DevSn>S</DevSn><Last>2026-12-18 22:10:05</Last><Online>1</Online>"
        "<Mode>1073741825</Mode><HVer>HW2.1</HVer><SVer>V3.4.7-very-long-version</SVer><Ip>127.0.0.4</Ip>"
        "<Web>80</Web><Rtsp>70000</Rtsp><Ctrl>7000</Ctrl><Are1>1</Are1><Are4>-3</Are4><AllowPolice>1</AllowPolice>"
        "</DevState>";
    ST_DEV_STATE_T s;
    ASSERT_TRUE(ParseDevState(B(body), body.size(), &s));
    EXPECT_STREQ(s.DevId, "D");
    EXPECT_STREQ(s.Last, "2026-12-18 22:10:05");
    EXPECT_EQ(+s.Online, 1);
    EXPECT_EQ(s.Mode & 0x40000000, 0x40000000);
    EXPECT_STREQ(s.SVer, "V3.4.7-very-lon"); // 15 characters
    EXPECT_STREQ(s.Ip, "127.0.0.4");
    EXPECT_EQ(+s.Web, 80);
    EXPECT_EQ(+s.Rtsp, 0); // does not fit 16 bits
    EXPECT_EQ(+s.Ctrl, 7000);
    EXPECT_EQ(+s.Are1, 1);
    EXPECT_EQ(+s.Are2, 0);
    EXPECT_EQ(+s.Are4, -3);
    EXPECT_EQ(+s.AllowPolice, 1);
    const std::string none = "<Devs/>";
    EXPECT_FALSE(ParseDevState(B(none), none.size(), &s));
}

TEST(Replies, DevsStateOnlineAndZeroRest)
{
    const std::string body =
        "<Devs><Dev><DevId>A</DevId><DevSn>SA</DevSn><Online>1</Online><CanUse>1</CanUse></Dev>"
        "<Dev><DevId>B</DevId><DevSn>SB</DevSn><Online>0</Online></Dev>"
        "<Dev><DevId>C</DevId><Online>7</Online></Dev></Devs>";
    std::vector<ST_DEV_INFO_T> r;
    ASSERT_TRUE(ParseDevsState(B(body), body.size(), &r));
    ASSERT_EQ(r.size(), 3u);
    std::map<std::string, int> states;
    for (auto& d : r) {
        states[d.DevId] = d.state;
        EXPECT_STREQ(d.Locat, "");
        EXPECT_EQ(+d.Group, 0);
        EXPECT_EQ(+d.Type, 0);
        EXPECT_STREQ(d.P2PSvr, "");
    }
    EXPECT_EQ(states["A"], WAN_DEV_ONLINE);
    EXPECT_EQ(states["B"], WAN_DEV_OFFLINE);
    EXPECT_EQ(states["C"], WAN_DEV_OFFLINE);
}

TEST(Replies, AlarmKeysAndServiceFilter)
{
    const std::string msgs =
        "<Msgs>"
        "<Msg><DevId>D</DevId><Time>T</Time><WType>1</WType><FType>16</FType><AreaName>first</AreaName></Msg>"
        "<Msg><DevId>D</DevId><Time>T</Time><WType>1</WType><FType>32</FType></Msg>"
        "<Msg><DevId>D</DevId><Time>T</Time><WType>1</WType><FType>16</FType><AreaName>second</AreaName>"
        "<Recycle>1</Recycle></Msg>"
        "</Msgs>";
    std::vector<ST_ALARM_MSG_T> a;
    ASSERT_TRUE(ParseAlarmList(B(msgs), msgs.size(), &a));
    ASSERT_EQ(a.size(), 2u);
    for (auto& m : a)
        if (m.FType == 16) {
            EXPECT_STREQ(m.AreaName, "second");
            EXPECT_EQ(+m.Recycle, 1);
        }
    const std::string binds =
        "<Binds><Bind><Tid>1</Tid><Target>x</Target><Type>110</Type></Bind>"
        "<Bind><Tid>2</Tid><Target>phone</Target><Type>1</Type><State>1</State></Bind>"
        "<Bind><Tid>3</Tid><Target>mail</Target><Type>3</Type></Bind></Binds>";
    std::vector<ST_DEV_SERVICE> s;
    ASSERT_TRUE(ParseServiceList(B(binds), binds.size(), &s));
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(+s[0].Tid, 2); // reply order kept
    EXPECT_STREQ(s[0].Target, "phone");
    EXPECT_EQ(+s[0].State, 1);
    EXPECT_EQ(+s[1].Tid, 3);
}

// The catalogue's hand-over to the callback: lists, empty lists and the file.
struct Seen {
    bool null = false;
    int count = -1;
    bool recordsNull = false;
    ST_ALARM_FILE_T file{};
    std::string bytes;
};

void SeeList(void* data, void* user)
{
    auto* s = static_cast<Seen*>(user);
    s->null = !data;
    if (data) {
        auto* l = static_cast<ST_LIST_T*>(data);
        s->count = l->count;
        s->recordsNull = l->records == nullptr;
    }
}

void SeeFile(void* data, void* user)
{
    auto* s = static_cast<Seen*>(user);
    s->null = !data;
    if (data) {
        s->file = *static_cast<ST_ALARM_FILE_T*>(data);
        if (s->file.pFile) s->bytes.assign(static_cast<char*>(s->file.pFile), s->file.nLen);
    }
}

TEST(Catalogue, ListsAndFiles)
{
    CTirvaneCatalogue cat;
    cat.SetResolver(FakeResolve);
    std::vector<std::uint8_t> none;
    Seen s;
    std::string empty = "<Binds/>";
    cat.DeliverReply(0x8B, B(empty), empty.size(), none, SeeList, &s);
    EXPECT_FALSE(s.null);
    EXPECT_EQ(+s.count, 0);
    EXPECT_TRUE(s.recordsNull);
    Seen cut;
    cat.DeliverReply(0x87, nullptr, 0, none, SeeList, &cut); // incomplete body
    EXPECT_TRUE(cut.null);

    ReqDownFile req{};
    req.FType = 32;
    req.tag = 77;
    std::vector<std::uint8_t> copy(reinterpret_cast<std::uint8_t*>(&req),
                                   reinterpret_cast<std::uint8_t*>(&req) + sizeof req);
    const std::string file("\x00\x01\xFFzz", 5);
    Seen f;
    cat.DeliverReply(0x8A, B(file), file.size(), copy, SeeFile, &f);
    ASSERT_FALSE(f.null);
    EXPECT_EQ(+f.file.tag, 77);
    EXPECT_EQ(+f.file.FType, 32);
    EXPECT_EQ(+f.file.nLen, 5);
    EXPECT_EQ(f.bytes, file);
    static const std::uint8_t zero = 0;
    Seen e;
    cat.DeliverReply(0x8A, &zero, 0, copy, SeeFile, &e);
    ASSERT_FALSE(e.null);
    EXPECT_EQ(+e.file.nLen, 0);
    EXPECT_EQ(+e.file.pFile, nullptr);
    Seen noCopy;
    cat.DeliverReply(0x8A, B(file), file.size(), none, SeeFile, &noCopy);
    EXPECT_TRUE(noCopy.null);
}

} // namespace
