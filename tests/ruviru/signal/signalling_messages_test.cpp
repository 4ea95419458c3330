/*
 * Checks the signalling texts, reply parsing, frame headers and buffer sizes as plain functions,
 * with no socket and no server. The request builders are compared with whole golden texts, so any
 * changed byte, line break or tag order fails. The parsing tests are mostly tables of input and
 * expected result, and they include null, empty and malformed input. Nothing is shared between
 * tests except the constant texts, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ruviru/signal/signal_frame.h"
#include "ruviru/signal/signal_messages.h"
#include "ruviru/signal/tcp_to_p2p_server.h"
#include "signalling_test_util.h"

namespace {

using sigtest::kLogin;
using sigtest::kLogout;
// Differs from the other requests in layout: a space stands before the closing ?> and the header
// has no line breaks inside it. Tidying it to match the others would break the byte comparison.
const char kCnt[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER><MessageType>"
    "MSG_TCP_CNT_REQ</MessageType></QMX_HEADER>\r\n<PUA_ID>DEV1</PUA_ID>\r\n<EXTEND><CHN>2</CHN></EXTEND></Message>\r\n";
// The inner request is nested as plain markup inside P2P_MSGS, not escaped, and has its own
// Message element and header. The outer header carries MSG_TCP_P2P_REQ and the inner one the real
// request type.
const char kGetPua[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>"
    "MSG_TCP_P2P_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUA_ID>DEV1</PUA_ID>\r\n<P2P_MSGS>\r\n<Message Version=\"1.0.0\">"
    "\r\n<QMX_HEADER>\r\n<MessageType>MSG_PUC_GETPUA_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUC_ID>PUC-7</PUC_ID>\r\n"
    "<PUA_ID>DEV1</PUA_ID>\r\n<CHN>2</CHN>\r\n</Message>\r\n</P2P_MSGS>\r\n</Message>\r\n";
const char kVPort[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>"
    "MSG_TCP_P2P_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUA_ID>DEV1</PUA_ID>\r\n<P2P_MSGS>\r\n<Message Version=\"1.0.0\">"
    "\r\n<QMX_HEADER>\r\n<MessageType>MSG_P2P_GET_VPORT_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUA_ID>DEV1</PUA_ID>\r\n"
    "<CHN>2</CHN>\r\n</Message>\r\n</P2P_MSGS>\r\n</Message>\r\n";
const char kStop[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>"
    "MSG_TCP_P2P_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUA_ID>DEV1</PUA_ID>\r\n<P2P_MSGS>\r\n<Message Version=\"1.0.0\">"
    "\r\n<QMX_HEADER>\r\n<MessageType>MSG_P2P_STOP_VIDEO_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUC_ID>PUC-7</PUC_ID>\r\n"
    "<CHN>2</CHN>\r\n<STREAM>1</STREAM>\r\n</Message>\r\n</P2P_MSGS>\r\n</Message>\r\n";

TEST(SignallingRequests, TextsAreByteExact)
{
    EXPECT_EQ(BuildLoginReq("alice"), kLogin);
    EXPECT_EQ(BuildLogoutReq("PUC-7"), kLogout);
    EXPECT_EQ(BuildTcpCntReq("DEV1", 2), kCnt);
    EXPECT_EQ(BuildGetPuaReq("DEV1", "PUC-7", 2), kGetPua);
    EXPECT_EQ(BuildGetVPortReq("DEV1", 2), kVPort);
    EXPECT_EQ(BuildStopVideoReq("DEV1", "PUC-7", 2, 1), kStop);
}

TEST(SignallingRequests, IdsAreEscaped)
{
    std::string t = BuildTcpCntReq("a</PUA_ID><X>&'\"", 0);
    // The id holds a closing tag of its own. Unescaped it would end PUA_ID early and put a stray X
    // element into the request; escaped it stays text.
    EXPECT_NE(t.find("<PUA_ID>a&lt;/PUA_ID&gt;&lt;X&gt;&amp;&apos;&quot;</PUA_ID>"), std::string::npos) << t;
    std::string login = BuildLoginReq("x<y");
    EXPECT_NE(login.find("<PUC_ID>x&lt;y</PUC_ID>"), std::string::npos);
    // An entity that is not one of the five XML names, here &bogus;, has to come through
    // unchanged.
    EXPECT_EQ(XmlUnescape("a&lt;b&amp;c&gt;&quot;&apos;&bogus;"), "a<b&c>\"'&bogus;");
}

TEST(SignallingMessages, TypeCodes)
{
    const struct {
        const char* type;
        int code;
    } cases[] = {
        {"MSG_PUC_LOGIN_RESP", 1}, {"MSG_PUC_LOGOUT_RESP", 2}, {"MSG_TCP_P2P_RESP", 3}, {"MSG_TCP_CNT_RESP", 4},
        {"MSG_PUC_HEART_RESP", 7}, {"MSG_PUC_GETPUA_RESP", 8}, {"MSG_PUC_DCNT_RESP", 10},
        {"MSG_P2P_GET_VPORT_RESP", 11}, {"MSG_P2P_GET_VIDEO_RESP", 12}, {"MSG_P2P_STOP_VIDEO_RESP", 13},
        {"MSG_P2P_REPORTID_REQ", 14}, {"MSG_P2P_REPORTID_RESP", 15}, {"MSG_PUA_SET_PARAM_RESP", 17},
        {"MSG_PUA_GET_PARAM_RESP", 18}, {"MSG_SD_DIRLIST_RESP", 19}, {"MSG_SD_FILELIST_RESP", 20},
        {"MSG_GET_REC_VIDEO_RESP", 21}, {"MSG_SET_REC_VIDEO_SPD_RESP", 22}, {"MSG_SET_REC_VIDEO_POS_RESP", 23},
        {"MSG_STOP_REC_VIDEO_RESP", 24}, {"MSG_DOWN_REC_VIDEO_RESP", 25},
        // whole text, exact case; requests have no code
        {"MSG_PUC_LOGIN_RESP ", 0}, {"msg_puc_login_resp", 0}, {"MSG_PUC_LOGIN", 0}, {"MSG_PUC_LOGIN_REQ", 0},
        {"", 0}, {nullptr, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageTypeCode(c.type), c.code) << (c.type ? c.type : "null");
}

TEST(SignallingMessages, DeviceKeys)
{
    char key[kDeviceKeySize];
    EXPECT_TRUE(ReplyDeviceKey("<PUA_ID>D1</PUA_ID><CHN>3</CHN>", key));
    // A key is the device id, a colon and the channel. A reply without CHN counts as channel 0, so
    // it gives D1:0.
    EXPECT_STREQ(key, "D1:3");
    EXPECT_TRUE(ReplyDeviceKey("<PUA_ID>D1</PUA_ID>", key));
    EXPECT_STREQ(key, "D1:0");
    EXPECT_TRUE(ReplyDeviceKey("<PUA_ID>a&amp;b</PUA_ID>", key)); // the id as the request carried it
    EXPECT_STREQ(key, "a&b:0");
    // Without a PUA_ID there is no key to build, and a channel alone is reported as failure.
    EXPECT_FALSE(ReplyDeviceKey("<CHN>1</CHN>", key));
    std::string longId(100, 'x');
    ReplyDeviceKey(("<PUA_ID>" + longId + "</PUA_ID>").c_str(), key);
    // The 100-character id does not fit, so the key is cut to 63 characters and still ends with a
    // NUL.
    EXPECT_EQ(std::strlen(key), 63u);

    std::string id;
    int chn = 0;
    SplitDeviceKey("D1:2", &id, &chn);
    EXPECT_EQ(id, "D1");
    EXPECT_EQ(chn, 2);
    SplitDeviceKey("a:b:7", &id, &chn); // the last colon splits
    EXPECT_EQ(id, "a:b");
    EXPECT_EQ(chn, 7);
    SplitDeviceKey("D9", &id, &chn);
    EXPECT_EQ(id, "D9");
    // A key with no colon is all id, and the channel becomes -1 instead of keeping the 7 from the
    // call before.
    EXPECT_EQ(chn, -1);
}

TEST(SignallingFrame, HeaderAndBufferSizes)
{
    std::uint8_t h[3];
    ASSERT_TRUE(MakeSignalHeader(0x1234, h));
    // Byte 0 is zero and the length follows low byte first: 0x1234 is written as 0, 0x34, 0x12.
    EXPECT_EQ(h[0], 0);
    EXPECT_EQ(h[1], 0x34);
    EXPECT_EQ(h[2], 0x12);
    // The length field has 16 bits, so 65535 is the largest text length and 65536 must be refused.
    EXPECT_FALSE(MakeSignalHeader(65536, h));
    std::uint16_t len = 0;
    const std::uint8_t in[] = {7, 0xFF, 0xFF}; // byte 0 is not tested
    ASSERT_TRUE(ParseSignalHeader(in, &len));
    EXPECT_EQ(len, 65535);
    // Two bytes are one short of a header, so parsing fails.
    EXPECT_FALSE(ParseSignalHeader(std::span<const std::uint8_t>(in, 2), &len));

    const struct {
        int need;
        // The new size is strictly larger than the need. Up to 262144 it is a power of two, from
        // 16384 on: 16383 gives 16384, but 16384 gives 32768. From a need of 262144 it is the next
        // multiple of 1024: 262144 gives 263168, and 300000 gives 293 * 1024 = 300032.
        int size;
    } sizes[] = {{8192, 16384}, {16383, 16384}, {16384, 32768}, {65536, 131072}, {131071, 131072},
                 {262143, 262144}, {262144, 263168}, {300000, 300032}};
    for (const auto& s : sizes)
        EXPECT_EQ(TcpToP2PServer::GetNewBufSize(s.need), s.size) << s.need;
}

TEST(SignallingMessages, StreamSplit)
{
    const struct {
        const char* text;
        // An empty or missing field is -1, and fields past the third are ignored: "1;;3;9" gives
        // 1, -1, 3.
        int v[3];
    } cases[] = {{"1;2;3", {1, 2, 3}}, {"1;2", {1, 2, -1}}, {"7", {7, -1, -1}}, {"", {-1, -1, -1}},
                 {";5", {-1, 5, -1}}, {"1;;3;9", {1, -1, 3}}, {nullptr, {-1, -1, -1}}};
    for (const auto& c : cases) {
        // Filled with 0, not -1, so that a slot the function leaves untouched shows up as a
        // failure.
        int v[3] = {0, 0, 0};
        SplitStreams(c.text, v, 3);
        EXPECT_EQ(std::vector<int>(v, v + 3), std::vector<int>(c.v, c.v + 3)) << (c.text ? c.text : "null");
    }
}

} // namespace
