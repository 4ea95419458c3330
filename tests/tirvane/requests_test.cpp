#include "tirvane/requests.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tirvane/text.h"

using namespace tirvane;

namespace {

template <std::size_t N> void Put(char (&f)[N], const char* t) { CopyText(f, N, t, std::strlen(t)); }

struct BodyCase {
    const char* name;
    std::uint8_t command;
    const void* block;
    const char* golden;
};

TEST(RequestBodies, GoldenTexts)
{
    ReqDevice dev{};
    Put(dev.DevId, "DEV0001");
    Put(dev.DevSn, "SN<&>");
    ReqAlarmList alarms{};
    Put(alarms.DevId, "DEV0001");
    Put(alarms.DevSn, "SN0001");
    Put(alarms.Time, "2026-12-18 21:00:00");
    ReqDownFile down{};
    Put(down.DevId, "DEV0001");
    Put(down.DevSn, "SN0001");
    Put(down.Time, "2026-12-18 21:00:00");
    down.Delete = 7;
    down.FType = 32;
    down.tag = 5;
    ReqDownFile keep = down;
    keep.Delete = 0;
    keep.FType = -1;
    ReqSetService set{};
    Put(set.DevId, "DEV0001");
    Put(set.DevSn, "SN0001");
    Put(set.Target, "owner@example.org");
    set.Type = 3;
    ReqDelService del{-42};
    ReqSubUserDev sub{};
    Put(sub.SubUser, "child");
    Put(sub.DevId, "DEV0001");
    Put(sub.DevSn, "SN0001");
    ST_ALARM_MSG_T items[2];
    std::memset(items, 0, sizeof items);
    Put(items[0].DevId, "DEV0001");
    Put(items[0].DevSn, "SN0001");
    Put(items[0].Time, "t1");
    items[0].WType = 1;
    items[0].FType = 16;
    Put(items[1].DevId, "DEV0002");
    Put(items[1].Time, "t2");
    items[1].WType = 2;
    items[1].FType = 32;
    ReqDelAlarms two{2, items}, none{0, nullptr};

    const BodyCase cases[] = {
        {"devlist", 7, "demo&co", "<user><Account>demo&amp;co</Account></user>"},
        {"devstate", 8, &dev, "<DevState><DevId>DEV0001</DevId><DevSn>SN&lt;&amp;&gt;</DevSn></DevState>"},
        {"alarmlist", 9, &alarms,
         "<GetMsg><DevId>DEV0001</DevId><DevSn>SN0001</DevSn><Time>2026-12-18 21:00:00</Time></GetMsg>"},
        {"downfile", 10, &down,
         "<DownFile><DevId>DEV0001</DevId><DevSn>SN0001</DevSn><Time>2026-12-18 21:00:00</Time>"
         "<FType>32</FType><Delete>true</Delete></DownFile>"},
        {"downfile keep", 10, &keep,
         "<DownFile><DevId>DEV0001</DevId><DevSn>SN0001</DevSn><Time>2026-12-18 21:00:00</Time>"
         "<FType>-1</FType><Delete>false</Delete></DownFile>"},
        {"getservice", 11, &dev, "<Bind><DevId>DEV0001</DevId><DevSn>SN&lt;&amp;&gt;</DevSn></Bind>"},
        {"setservice", 12, &set,
         "<Bind><DevId>DEV0001</DevId><DevSn>SN0001</DevSn><Target>owner@example.org</Target><Type>3</Type></Bind>"},
        {"delservice", 13, &del, "<Bind><Tid>-42</Tid></Bind>"},
        {"subuser", 19, &sub,
         "<Userdev><SubUser>child</SubUser><DevId>DEV0001</DevId><DevSn>SN0001</DevSn></Userdev>"},
        {"devsstate", 22, nullptr, ""},
        {"groups", 26, "demo", "<GetDevGroup><User>demo</User></GetDevGroup>"},
        {"delalarms", 46, &two,
         "<Msgs><Msg><DevId>DEV0001</DevId><DevSn>SN0001</DevSn><Time>t1</Time><WType>1</WType><FType>16</FType></Msg>"
         "<Msg><DevId>DEV0002</DevId><DevSn/><Time>t2</Time><WType>2</WType><FType>32</FType></Msg></Msgs>"},
        {"delalarms none", 46, &none, "<Msgs/>"},
    };
    for (const auto& c : cases) {
        std::string body;
        std::vector<std::uint8_t> copy;
        ASSERT_TRUE(BuildRequestBody(c.command, c.block, &body, &copy)) << c.name;
        EXPECT_EQ(body, c.golden) << c.name;
        EXPECT_EQ(copy.size(), c.command == 10 ? sizeof(ReqDownFile) : 0u) << c.name;
    }
}

TEST(RequestBodies, RefusedBlocks)
{
    std::string body;
    std::vector<std::uint8_t> copy;
    for (std::uint8_t cmd : {2, 3, 14, 99}) EXPECT_FALSE(BuildRequestBody(cmd, "x", &body, &copy)) << int(cmd);
    EXPECT_FALSE(BuildRequestBody(7, nullptr, &body, &copy));
    ReqDelAlarms bad{-1, nullptr}, missing{2, nullptr};
    EXPECT_FALSE(BuildRequestBody(46, &bad, &body, &copy));
    EXPECT_FALSE(BuildRequestBody(46, &missing, &body, &copy));
}

TEST(RequestBodies, FieldsWithoutNulAreCutTo127)
{
    ReqDevice dev;
    std::memset(&dev, 'A', sizeof dev); // no NUL anywhere
    std::string body;
    std::vector<std::uint8_t> copy;
    ASSERT_TRUE(BuildRequestBody(8, &dev, &body, &copy));
    EXPECT_EQ(body, "<DevState><DevId>" + std::string(127, 'A') + "</DevId><DevSn>" + std::string(127, 'A') +
                        "</DevSn></DevState>");
}

TEST(Text, CutAtCharacterBoundary)
{
    char f[8];
    CopyText(f, sizeof f, "abcdef\xC3\xA9g", 9); // "é" would straddle byte 7
    EXPECT_STREQ(f, "abcdef");
    CopyText(f, sizeof f, "ab", 2);
    EXPECT_EQ(std::memcmp(f, "ab\0\0\0\0\0\0", 8), 0); // zero behind the NUL
    std::string longText(200, 'x');
    EXPECT_EQ(CutText(longText.c_str()).size(), 127u);
    EXPECT_EQ(CutText(nullptr), "");
    std::string cjk;
    for (int i = 0; i < 50; ++i) cjk += "\xE4\xB8\xAD"; // 150 bytes of 3-byte characters
    EXPECT_EQ(CutText(cjk.c_str()).size(), 126u);
}

} // namespace
