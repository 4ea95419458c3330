/*
 * Feeds XML replies as text to OnRecvP2PMessage and checks the four things a reply can change: the
 * return value, the notices sent to the application, the calls made on the hand-over, and the
 * server and device records. A table runs the message types on a fresh stack per row; the tests
 * after it look closer at login, connect, port and device-information replies, the last against a
 * byte image built by offset. The final tests leave the dispatcher and cover the server slots, the
 * heartbeat and the send limits. No server is contacted, so requests that would go out fail.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <functional>
#include <vector>

#include "ruviru/p2p/p2p_client_stack.h"
#include "ruviru/signal/signal_dispatch.h"
#include "ruviru/signal/signal_messages.h"
#include "signalling_test_util.h"
#include "util/log.h"

namespace {

using sigtest::FakeHandover;
using sigtest::Msg;
using sigtest::NotifyCall;
using sigtest::NotifyRecorder;

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        rec.Attach(stack);
        stack.SetHandover(&handover);
        server = stack.GetP2PServer("127.0.0.1", 1);
        // A fatal failure in SetUp keeps the test body from running, so the tests may use server
        // without a check.
        ASSERT_NE(server, nullptr);
        server->SetPucId("PUC-7");
    }
    // Returns the record of `key`, making it at need. A repeated call finds the same record and
    // sets its screen and server again. Screen -1 means that no play is bound to it.
    CPuaNode* AddNode(const char* key, int screen = -1)
    {
        CPuaNode* n = stack.GetOrAddPua(key);
        n->nScreen = screen;
        n->pServer = server;
        return n;
    }
    bool Feed(const std::string& xml) { return OnRecvP2PMessage(server, xml.c_str(), &stack); }

    // Recorder and hand-over are declared before the stack and so destroyed after it; the stack
    // never outlives the objects it was given.
    NotifyRecorder rec;
    FakeHandover handover;
    CP2PClientStack stack;
    To_P2P_Server* server = nullptr;
};

// One reply and everything it should cause. The flags set up the stack before the text is fed; the
// last three fields are what must come out.
struct Case {
    const char* name;
    std::string xml;
    bool node;     // a record "D1:0" exists (bound to screen `screen`)
    int screen;
    bool logined;  // the connection counts as logged in
    bool handover; // a hand-over is installed
    bool result;
    std::vector<NotifyCall> notifies; // "$xml" = the whole reply text
    std::vector<std::string> handovers;
};

// A reply from device D1, channel 0, which the dispatcher looks up as record "D1:0". `extra` goes
// in after the common fields, and a non-zero `error` makes it a refusal.
std::string Dev(const std::string& type, const std::string& extra = "", int error = 0)
{
    return Msg(type, "<ErrorCode>" + std::to_string(error) + "</ErrorCode>\r\n<PUA_ID>D1</PUA_ID>\r\n<CHN>0</CHN>\r\n" +
                         extra);
}

TEST_F(Dispatch, EveryMessageTypeOfTheCatalogue)
{
    // The notice text for a message the dispatcher cannot place. Its code depends on the login
    // flag: Device_Play when logged in, Server_Login when not, which is why some of these rows
    // differ only in that flag.
    const std::string fail = "In ProcessP2PMsg()";
    // The screen matters for a stop reply: with -1 the channel is closed and Device_Stop reported,
    // but with screen 4 a new play already owns the record, so the late reply succeeds without
    // touching it. A connect reply needs no record beforehand, whereas port and video replies fail
    // without one. Without a hand-over, port and accepted-video replies fail, while stop and
    // card-play replies still succeed and send their own notice.
    const Case cases[] = {
        {"login ok", Msg("MSG_PUC_LOGIN_RESP", "<ErrorCode>0</ErrorCode><PUC_ID>P1</PUC_ID>"), false, -1, false, true,
         true, {{"P1", Server_Login, 1}}, {}},
        {"login refused", Msg("MSG_PUC_LOGIN_RESP", "<ErrorCode>3</ErrorCode><PUC_ID>P1</PUC_ID>"), false, -1, true,
         true, false, {{"P1", Server_Login, 0}}, {}},
        {"login without PUC_ID", Msg("MSG_PUC_LOGIN_RESP", "<ErrorCode>0</ErrorCode>"), false, -1, false, true, false,
         {{"", Server_Login, 0}}, {}},
        {"login without ErrorCode", Msg("MSG_PUC_LOGIN_RESP", "<PUC_ID>P1</PUC_ID>"), false, -1, false, true, false,
         {{"P1", Server_Login, 0}}, {}},
        {"logout ok", Msg("MSG_PUC_LOGOUT_RESP", "<ErrorCode>0</ErrorCode>"), false, -1, true, true, true,
         {{"PUC-7", Server_Logout, 1}}, {}},
        {"logout error", Msg("MSG_PUC_LOGOUT_RESP", "<ErrorCode>2</ErrorCode>"), false, -1, true, true, false,
         {{"PUC-7", Server_Logout, 0}}, {}},
        {"server passes on", Msg("MSG_TCP_P2P_RESP", "<ErrorCode>0</ErrorCode><PUA_ID>D1</PUA_ID>"), true, -1, true,
         true, true, {}, {}},
        {"server error on wrapped request", Msg("MSG_TCP_P2P_RESP", "<ErrorCode>9</ErrorCode><PUA_ID>D1</PUA_ID>"), true,
         -1, true, true, false, {{"D1", Device_Connect, 0}}, {"ShowStatus D1:0 P2P服务器返回 9"}},
        {"device connected", Msg("MSG_TCP_CNT_RESP", "<ErrorCode>0</ErrorCode><PUA_ID>D1</PUA_ID><EXTEND><CHN>0</CHN></EXTEND>"),
         false, -1, true, true, true, {{"D1:0", Device_Connect, 1}}, {}},
        {"device not connected", Msg("MSG_TCP_CNT_RESP", "<ErrorCode>4</ErrorCode><PUA_ID>D1</PUA_ID><EXTEND><CHN>0</CHN></EXTEND>"),
         false, -1, true, true, false, {{"D1:0", Device_Connect, 0}}, {}},
        {"connect reply without PUA_ID", Msg("MSG_TCP_CNT_RESP", "<ErrorCode>0</ErrorCode>"), false, -1, true, true,
         false, {{":0", Device_Connect, 0}}, {}},
        {"heartbeat reply", Msg("MSG_PUC_HEART_RESP", ""), false, -1, true, true, true, {}, {}},
        {"device information for no record", Dev("MSG_PUC_GETPUA_RESP"), false, -1, true, true, false,
         {{"D1:0", Device_Connect, 0}}, {}},
        {"device information error", Dev("MSG_PUC_GETPUA_RESP", "", 1), true, -1, true, true, false,
         {{"D1:0", Device_Connect, 0}}, {}},
        {"disconnect reply", Msg("MSG_PUC_DCNT_RESP", ""), false, -1, true, true, false, {{fail, Device_Play, 0}}, {}},
        {"disconnect reply, not logged in", Msg("MSG_PUC_DCNT_RESP", ""), false, -1, false, true, false,
         {{fail, Server_Login, 0}}, {}},
        {"video ports", Dev("MSG_P2P_GET_VPORT_RESP", "<VTCPPORT>3000</VTCPPORT><VUDPPORT>3001</VUDPPORT>"), true, -1,
         true, true, true, {}, {"OnVideoPorts D1:0"}},
        {"video ports without PUA_ID", Msg("MSG_P2P_GET_VPORT_RESP", "<ErrorCode>0</ErrorCode>"), true, -1, true, true,
         false, {}, {}},
        {"video ports error", Dev("MSG_P2P_GET_VPORT_RESP", "", 5), true, -1, true, true, false,
         {{"D1:0", Device_Play, 0}}, {}},
        {"video ports for no record", Dev("MSG_P2P_GET_VPORT_RESP"), false, -1, true, true, false,
         {{"D1:0", Device_Play, 0}}, {}},
        {"video ports, no media layer", Dev("MSG_P2P_GET_VPORT_RESP"), true, -1, true, false, false,
         {{"D1:0", Device_Play, 0}}, {}},
        {"video accepted", Dev("MSG_P2P_GET_VIDEO_RESP"), true, 2, true, true, true, {}, {"OpenVideoChannel D1:0"}},
        {"video refused", Dev("MSG_P2P_GET_VIDEO_RESP", "", 1), true, 2, true, true, false, {{"D1:0", Device_Play, 0}},
         {}},
        {"video for no record", Dev("MSG_P2P_GET_VIDEO_RESP"), false, -1, true, true, false, {}, {}},
        {"video accepted, no media layer", Dev("MSG_P2P_GET_VIDEO_RESP"), true, 2, true, false, false,
         {{"D1:0", Device_Play, 0}}, {}},
        {"video stopped", Dev("MSG_P2P_STOP_VIDEO_RESP"), true, -1, true, true, true, {{"D1:0", Device_Stop, 1}},
         {"CloseVideoChannel D1:0"}},
        {"video stopped, new play began", Dev("MSG_P2P_STOP_VIDEO_RESP"), true, 4, true, true, true, {}, {}},
        {"video stop error", Dev("MSG_P2P_STOP_VIDEO_RESP", "", 1), true, -1, true, true, false,
         {{"D1:0", Device_Stop, 0}}, {}},
        {"video stop for no record", Dev("MSG_P2P_STOP_VIDEO_RESP"), false, -1, true, true, false,
         {{"D1:0", Device_Stop, 0}}, {}},
        {"video stopped, the stack's own channel close", Dev("MSG_P2P_STOP_VIDEO_RESP"), true, -1, true, false, true,
         {{"D1:0", Device_Stop, 1}}, {}},
        {"report id on the server link", Msg("MSG_P2P_REPORTID_REQ", ""), false, -1, true, true, false,
         {{fail, Device_Play, 0}}, {}},
        {"report id answer on the server link", Msg("MSG_P2P_REPORTID_RESP", ""), false, -1, false, true, false,
         {{fail, Server_Login, 0}}, {}},
        {"set parameters", Dev("MSG_PUA_SET_PARAM_RESP"), false, -1, true, true, true, {{"$xml", Device_Set, 1}}, {}},
        {"get parameters", Dev("MSG_PUA_GET_PARAM_RESP"), false, -1, true, true, true, {{"$xml", Device_Get, 1}}, {}},
        {"card folders", Dev("MSG_SD_DIRLIST_RESP"), false, -1, true, true, true, {{"$xml", SD_GetDirList, 1}}, {}},
        {"card files", Dev("MSG_SD_FILELIST_RESP"), false, -1, true, true, true, {{"$xml", SD_GetFileList, 1}}, {}},
        {"card play speed", Dev("MSG_SET_REC_VIDEO_SPD_RESP"), false, -1, true, true, true,
         {{"$xml", SD_SetRecVideoSpeed, 1}}, {}},
        {"card play position", Dev("MSG_SET_REC_VIDEO_POS_RESP"), false, -1, true, true, true,
         {{"$xml", SD_SetRecVideoPos, 1}}, {}},
        {"card play", Dev("MSG_GET_REC_VIDEO_RESP"), false, -1, true, true, true, {}, {"OnMemoryCardReply 21"}},
        {"card stop", Dev("MSG_STOP_REC_VIDEO_RESP"), false, -1, true, true, true, {}, {"OnMemoryCardReply 24"}},
        {"card download", Dev("MSG_DOWN_REC_VIDEO_RESP"), false, -1, true, true, true, {}, {"OnMemoryCardReply 25"}},
        {"card play, the stack's own card layer", Dev("MSG_GET_REC_VIDEO_RESP"), false, -1, true, false, true,
         {{"$xml", SD_PlyRecVideo, 1}}, {}},
        {"unknown type", Msg("MSG_SIM_UNKNOWN_RESP", ""), false, -1, true, true, false, {{fail, Device_Play, 0}}, {}},
        {"no MessageType", "<Message><PUA_ID>D1</PUA_ID></Message>", false, -1, false, true, false,
         {{fail, Server_Login, 0}}, {}},
        {"empty text", "", false, -1, true, true, false, {{fail, Device_Play, 0}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NotifyRecorder r;
        FakeHandover h;
        // Each row gets its own stack, so a login or record from one row can't help the next to
        // pass.
        CP2PClientStack fresh;
        r.Attach(fresh);
        if (c.handover)
            fresh.SetHandover(&h);
        To_P2P_Server* s = fresh.GetP2PServer("127.0.0.1", 1);
        // Logout replies carry no id, so their notices must take this one from the server record.
        s->SetPucId("PUC-7");
        // Only the flag is set; there is no socket behind it.
        s->conn.SetLogined(c.logined);
        if (c.node) {
            CPuaNode* n = fresh.GetOrAddPua("D1:0");
            n->nScreen = c.screen;
            n->pServer = s;
        }
        EXPECT_EQ(OnRecvP2PMessage(s, c.xml.c_str(), &fresh), c.result);
        // A copy, because the placeholder can only be filled in with the row's own text, and the
        // table is const.
        std::vector<NotifyCall> want = c.notifies;
        for (NotifyCall& w : want)
            if (w.text == "$xml")
                w.text = c.xml;
        // Whole lists are compared, so an extra, missing or reordered notice fails the row as
        // well.
        EXPECT_EQ(r.Calls(), want);
        EXPECT_EQ(h.Calls(), c.handovers);
    }
}

TEST_F(Dispatch, LoginReplySetsTheRecordAndTheFlag)
{
    EXPECT_TRUE(Feed(Msg("MSG_PUC_LOGIN_RESP", "<ErrorCode>0</ErrorCode><PUC_ID>a&amp;b</PUC_ID>")));
    EXPECT_TRUE(server->conn.IsLogined());
    // The id is kept in two forms: unescaped for use as text, and as an element still escaped, so
    // that it can go into a later request as it is.
    EXPECT_EQ(server->PucId(), "a&b");
    EXPECT_STREQ(server->PUC_ID_Elem, "<PUC_ID>a&amp;b</PUC_ID>");
    std::string longId(80, 'p');
    EXPECT_TRUE(Feed(Msg("MSG_PUC_LOGIN_RESP", "<ErrorCode>0</ErrorCode><PUC_ID>" + longId + "</PUC_ID>")));
    // An id of 80 characters is cut to 63, and the login still counts.
    EXPECT_EQ(server->PucId(), longId.substr(0, 63));
    // The flag is still set from the login before; a refusal has to clear it, not just leave it
    // alone.
    EXPECT_FALSE(Feed(Msg("MSG_PUC_LOGIN_RESP", "<ErrorCode>1</ErrorCode><PUC_ID>x</PUC_ID>")));
    EXPECT_FALSE(server->conn.IsLogined());
}

TEST_F(Dispatch, ConnectReplyMakesAConnectedRecordBoundToTheServer)
{
    // Shows that the record found below was made by the reply.
    EXPECT_EQ(stack.FindPua("D1:2"), nullptr);
    EXPECT_TRUE(Feed(Msg("MSG_TCP_CNT_RESP", "<ErrorCode>0</ErrorCode><PUA_ID>D1</PUA_ID><EXTEND><CHN>2</CHN></EXTEND>")));
    CPuaNode* n = stack.FindPua("D1:2");
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->key, "D1:2");
    EXPECT_EQ(n->bConnected, 1);
    EXPECT_EQ(n->pServer, server);
    // The reply sets the connection only: no screen is bound, and the NAT type keeps its starting
    // value until device information arrives.
    EXPECT_EQ(n->nScreen, -1);
    EXPECT_EQ(n->nNatType, 255);
    // A second reply keeps the same record.
    EXPECT_TRUE(Feed(Msg("MSG_TCP_CNT_RESP", "<ErrorCode>0</ErrorCode><PUA_ID>D1</PUA_ID><EXTEND><CHN>2</CHN></EXTEND>")));
    EXPECT_EQ(stack.FindPua("D1:2"), n);
}

TEST_F(Dispatch, VideoPortsAreStoredAsPorts)
{
    CPuaNode* n = AddNode("D1:0");
    // 65535 is the highest port and must pass unchanged.
    EXPECT_TRUE(Feed(Dev("MSG_P2P_GET_VPORT_RESP", "<VTCPPORT>3000</VTCPPORT><VUDPPORT>65535</VUDPPORT>")));
    EXPECT_EQ(n->nVTcpPort, 3000);
    EXPECT_EQ(n->nVUdpPort, 65535);
    // Values that are not ports count as unknown (0), not as a port cut to 16 bits.
    EXPECT_TRUE(Feed(Dev("MSG_P2P_GET_VPORT_RESP", "<VTCPPORT>65536</VTCPPORT><VUDPPORT>-1</VUDPPORT>")));
    // Both fields held ports from the first reply, so 0 shows that they were overwritten. -1 is
    // the telling case: cut to 16 bits it would read 65535, while 65536 would become 0 either way.
    EXPECT_EQ(n->nVTcpPort, 0);
    EXPECT_EQ(n->nVUdpPort, 0);
}

// --- device information ---------------------------------------------------

// The 1300-byte record as bytes, built by offsets (not through the struct).
class Golden {
public:
    // The layout is a 16-byte head, 16 channel blocks of 80 bytes up to offset 1296, and 4 bytes
    // that stay 0. In the head, three numbers start at -1 and the channel count at offset 12
    // starts at 0.
    Golden() : m_bytes(1300, 0)
    {
        for (int i = 0; i < 3; ++i)
            Put(4 * i, -1);
        // The last three numbers of a block start at -1, while its flag and text start as zeros. A
        // channel that the device doesn't describe must look exactly like this.
        for (int j = 0; j < 16; ++j) {
            Put(Block(j) + 68, -1);
            Put(Block(j) + 72, -1);
            Put(Block(j) + 76, -1);
        }
    }
    // Block 0 starts at 16 and block 15 at 1216.
    static int Block(int j) { return 16 + 80 * j; }
    void Put(int offset, std::int32_t v)
    {
        // Written low byte first, as a little-endian host stores the struct. The unsigned cast
        // makes the shifts well defined for negative values: -1 becomes four bytes of 0xFF.
        auto u = static_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i)
            m_bytes[offset + i] = static_cast<std::uint8_t>(u >> (8 * i));
    }
    // Fills a block as a described channel: the flag at 0, the text from 4, the two streams at 72
    // and 76. The number at 68 is not touched and keeps its -1.
    void Channel(int j, int s0, int s1, const char* locate)
    {
        Put(Block(j), 1);
        // Copied without its end mark, relying on the zeros already there. The text field runs
        // from 4 to 67, so `locate` may have at most 63 characters.
        std::memcpy(&m_bytes[Block(j) + 4], locate, std::strlen(locate));
        Put(Block(j) + 72, s0);
        Put(Block(j) + 76, s1);
    }
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

// Takes the record's raw memory, padding included. Since vectors of different length are unequal,
// a struct that isn't 1300 bytes long fails too.
std::vector<std::uint8_t> BytesOf(const S_PUA_INFO& info)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(&info);
    return std::vector<std::uint8_t>(p, p + sizeof info);
}

// Ch(0, "1;2", "Door") gives a CH0 element with two streams split by a semicolon; the element's
// number, not its place in the text, selects the block.
std::string Ch(int j, const std::string& stream, const std::string& locate)
{
    std::string tag = "CH" + std::to_string(j);
    return "<" + tag + "><QMX_STREAM>" + stream + "</QMX_STREAM><LOCATE>" + locate + "</LOCATE></" + tag + ">\r\n";
}

// A complete device-information reply. With `type` 1 the channels are read from the CH elements in
// `rest`; with 0 the device has a single channel and its streams stand directly in `rest`. `chn`
// is the count the device claims, whatever `rest` holds.
std::string PuaResp(int type, int chn, const std::string& rest)
{
    return Dev("MSG_PUC_GETPUA_RESP", "<PUA_TYPE>" + std::to_string(type) + "</PUA_TYPE><QMX_NET_TYPE>4</QMX_NET_TYPE>"
                                      "<QMX_GIP>203.0.113.7</QMX_GIP><QMX_LIP>192.168.1.64</QMX_LIP>"
                                      "<QMX_P2PSVR>198.51.100.2</QMX_P2PSVR><QMX_CHN>" +
                                          std::to_string(chn) + "</QMX_CHN>\r\n" + rest);
}

struct PuaCase {
    const char* name;
    std::string xml;
    // Changes an untouched image into the expected one, so each case states only what differs from
    // an empty record.
    std::function<void(Golden&)> expect;
};

TEST_F(Dispatch, DeviceInformationRecordMatchesGoldenBytes)
{
    // Seven characters over what the text field holds, to show the cut at 63.
    const std::string longLocate(70, 'L');
    const PuaCase cases[] = {
        {"four channels", PuaResp(1, 4, Ch(0, "1;2", "Door") + Ch(1, "3;4", "Yard") + Ch(2, "5", "") + Ch(3, "", longLocate)),
         [&](Golden& g) {
             g.Put(12, 4);
             g.Channel(0, 1, 2, "Door");
             g.Channel(1, 3, 4, "Yard");
             // A single stream leaves the second at -1.
             g.Channel(2, 5, -1, "");
             // An empty stream list leaves both at -1, but the block is still marked as present.
             g.Channel(3, -1, -1, longLocate.substr(0, 63).c_str());
         }},
        {"missing CH2 leaves its block", PuaResp(1, 4, Ch(0, "1;2", "A") + Ch(1, "3;4", "B") + Ch(3, "7;8", "D")),
         [](Golden& g) {
             // The count stays at the 4 the device claims; block 2 keeps its starting values, and
             // CH3 doesn't move up into it.
             g.Put(12, 4);
             g.Channel(0, 1, 2, "A");
             g.Channel(1, 3, 4, "B");
             g.Channel(3, 7, 8, "D");
         }},
        {"QMX_CHN 20 fills 16 blocks and counts 16", [] {
             // The text is built by a lambda called on the spot. Channel j gets streams j and 100
             // + j, so a block filled from the wrong element would show.
             std::string chs;
             for (int j = 0; j < 20; ++j)
                 chs += Ch(j, std::to_string(j) + ";" + std::to_string(100 + j), "c" + std::to_string(j));
             return PuaResp(1, 20, chs);
         }(),
         [](Golden& g) {
             // Blocks 16 to 19 would lie past the end of the record: block 16 would start at 1296.
             // Both the count and the filling must stop at 16.
             g.Put(12, 16);
             for (int j = 0; j < 16; ++j)
                 g.Channel(j, j, 100 + j, ("c" + std::to_string(j)).c_str());
         }},
        {"single channel 1;2", PuaResp(0, 1, "<QMX_STREAM>1;2</QMX_STREAM>\r\n" + Ch(0, "8;9", "ignored")),
         [](Golden& g) {
             // For a single channel the streams go into the head at 0 and 4. The blocks stay
             // empty, even though the reply holds a CH0.
             g.Put(12, 1);
             g.Put(0, 1);
             g.Put(4, 2);
         }},
        {"single channel without streams", PuaResp(0, 1, ""), [](Golden& g) { g.Put(12, 1); }},
    };
    for (const PuaCase& c : cases) {
        SCOPED_TRACE(c.name);
        CP2PClientStack fresh;
        NotifyRecorder r;
        r.Attach(fresh);
        To_P2P_Server* s = fresh.GetP2PServer("127.0.0.1", 1);
        CPuaNode* n = fresh.GetOrAddPua("D1:0");
        n->pServer = s;
        // Not connected, so the play chain's next request fails to go out.
        EXPECT_FALSE(OnRecvP2PMessage(s, c.xml.c_str(), &fresh));
        Golden g;
        c.expect(g);
        // Byte equality also proves that nothing was written outside the expected fields.
        EXPECT_EQ(BytesOf(n->puaInfo), g.Bytes());
        EXPECT_EQ(n->nNatType, 4);
        EXPECT_STREQ(n->szGIP, "203.0.113.7");
        EXPECT_STREQ(n->szLIP, "192.168.1.64");
        EXPECT_STREQ(n->szP2PSvr, "198.51.100.2");
        // The failed follow-up request shows in the return value alone; no notice is sent.
        EXPECT_TRUE(r.Calls().empty());
    }
}

// A device-information callback that copies what it is given into the cookie's object, so the test
// can look at it after the dispatcher has returned.
struct InfoSink {
    static int Fn(const char* key, const S_PUA_INFO* info, void* cookie)
    {
        auto* self = static_cast<InfoSink*>(cookie);
        self->key = key;
        self->info = *info;
        ++self->calls;
        return 0;
    }
    std::string key;
    S_PUA_INFO info{};
    int calls = 0;
};

TEST_F(Dispatch, PendingDeviceInformationRequestGetsTheRecord)
{
    CPuaNode* n = AddNode("D1:0");
    InfoSink sink;
    // Marks the request as pending; without this the reply would go on to the play chain, as in
    // the golden test.
    n->bGetPuaInfo = 1;
    n->fnPuaInfo = &InfoSink::Fn;
    n->pPuaInfoCookie = &sink;
    // Succeeds without a connection, because a pending request ends with the callback and sends
    // nothing further.
    EXPECT_TRUE(Feed(PuaResp(1, 2, Ch(0, "1;2", "A") + Ch(1, "3;4", "B"))));
    EXPECT_EQ(sink.calls, 1);
    EXPECT_EQ(sink.key, "D1:0");
    // The second stream of channel 1, from "3;4".
    EXPECT_EQ(sink.info.chn[1].stream[1], 4);
    // The request is answered once; a later reply won't call the function again.
    EXPECT_EQ(n->bGetPuaInfo, 0);
    EXPECT_EQ(rec.Calls(), (std::vector<NotifyCall>{{"D1:0", Device_GetPuaInfo, 1}}));
}

// The device's raw channel count never reaches a caller outside 0..16.
TEST_F(Dispatch, DeviceInformationChannelCountIsBounded)
{
    // `raw` is the count in the reply, `seen` what may come out: negative counts become 0 and
    // those above 16 become 16.
    const struct {
        int raw;
        int seen;
    } cases[] = {{-3, 0}, {0, 0}, {2, 2}, {16, 16}, {17, 16}, {100000, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        // The same record on each pass, so a count left over from the previous row would show.
        CPuaNode* n = AddNode("D1:0");
        InfoSink sink;
        // Has to be set again each time, since an answered request clears it.
        n->bGetPuaInfo = 1;
        n->fnPuaInfo = &InfoSink::Fn;
        n->pPuaInfoCookie = &sink;
        Feed(PuaResp(1, c.raw, Ch(0, "1;2", "A")));
        EXPECT_EQ(sink.calls, 1);
        // The callback's copy and the stored record are checked separately; both are used as loop
        // limits for 16 channel blocks. The callback runs even when the count is 0.
        EXPECT_EQ(sink.info.chnCount, c.seen);
        EXPECT_EQ(n->puaInfo.chnCount, c.seen);
    }
}

// --- server slots ----------------------------------------------------------

TEST(SignallingServerSlots, EightHostsThenNone)
{
    CP2PClientStack stack;
    To_P2P_Server* first = stack.GetP2PServer("127.0.0.1", 7000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(stack.GetP2PServer("127.0.0.1", 7001), first); // the port is not compared
    // The second call didn't overwrite the port: the first caller's port stays with the slot.
    EXPECT_EQ(first->port, 7000);
    // The same address in numbers but other text, so it takes slot 1.
    EXPECT_NE(stack.GetP2PServer("127.0.0.01", 7000), first); // exact text
    // Six more hosts, .3 to .8, fill slots 2 to 7.
    for (int i = 3; i <= 8; ++i)
        EXPECT_NE(stack.GetP2PServer(("127.0.0." + std::to_string(i)).c_str(), 7000), nullptr);
    // The ninth host gets no slot, and none of the others is given up for it.
    EXPECT_EQ(stack.GetP2PServer("127.0.0.9", 7000), nullptr);
    // A full table still answers for hosts it knows. .3 was the third host added, so it sits in
    // slot 2.
    EXPECT_EQ(stack.GetP2PServer("127.0.0.3", 7000), stack.ServerSlot(2)); // found again
}

namespace {
// Global because the hook is a plain function, installed here with a null cookie.
std::vector<std::string> g_logLines;
void KeepLine(const char* line, void*) { g_logLines.emplace_back(line); }
}

TEST(SignallingServerSlots, HostLongerThan31CharactersIsRefused)
{
    // The process id keeps test processes that run at the same time from sharing a log.
    const std::string dir = ::testing::TempDir() + "slots_" + std::to_string(getpid());
    QoSetLogFile(dir.c_str(), false, true, 0, 0);
    QoGlobalLog().SetLineHook(&KeepLine, nullptr);
    g_logLines.clear();
    CP2PClientStack stack;
    const std::string longHost(40, 'h');
    // Nine tries against eight slots: if a refused host still used one up, the table would be full
    // before the end.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(stack.GetP2PServer(longHost.c_str(), 7000), nullptr);
    const std::string refusal = "GetP2PServer(" + longHost + ") host longer than 31 characters refused";
    int refused = 0;
    // Adds 1 for each line that holds the refusal; the line may have other text around it.
    for (const std::string& line : g_logLines)
        refused += line.find(refusal) != std::string::npos;
    EXPECT_EQ(refused, 9);
    for (int i = 0; i < CP2PClientStack::kServerSlots; ++i)
        EXPECT_EQ(stack.ServerSlot(i), nullptr) << "no slot taken";
    // 31 characters still fit; a normal address gets a slot.
    const std::string fits(31, 'h');
    ASSERT_NE(stack.GetP2PServer(fits.c_str(), 7000), nullptr);
    // The stored name is complete, so a later lookup by exact text finds it.
    EXPECT_STREQ(stack.ServerSlot(0)->host, fits.c_str());
    EXPECT_NE(stack.GetP2PServer("127.0.0.1", 7000), nullptr);
    // The hook outlives this test unless it is removed, and later tests would go on filling the
    // list.
    QoGlobalLog().SetLineHook(nullptr, nullptr);
    std::remove(QoGlobalLog().CurrentFileName());
}

TEST(SignallingHeartbeat, FailedHeartbeatClearsTheFlag)
{
    P2pSignalSettings settings;
    // A clock the test moves by hand, so no real time has to pass.
    settings.clock = &sigtest::TestClock;
    CP2PClientStack stack;
    stack.SetSignalSettings(settings);
    To_P2P_Server* s = stack.GetP2PServer("127.0.0.1", 1);
    EXPECT_FALSE(SendHeart000(&s->conn)); // not logged in
    s->conn.SetLogined(true);             // but no socket behind it
    sigtest::g_clock += 1000;
    // The login flag lets the heartbeat get as far as sending, where the missing socket makes it
    // fail.
    EXPECT_FALSE(SendHeart000(&s->conn));
    // A failed heartbeat means the connection is lost, so the flag must not go on claiming a
    // login.
    EXPECT_FALSE(s->conn.IsLogined());
}

TEST(SignallingSend, RefusesBadLengths)
{
    TcpToP2PServer conn;
    EXPECT_FALSE(SendToP2P(&conn, nullptr, 5));
    EXPECT_FALSE(SendToP2P(&conn, "abc", -1));
    // 65536 characters, one more than 16 bits can count.
    std::string big(65536, 'x');
    EXPECT_FALSE(SendToP2P(&conn, big.c_str(), static_cast<int>(big.size())));
    conn.SetLogined(true);
    EXPECT_FALSE(conn.SendBuf(big));
    // A failed SendBuf drops the login flag, as a failed heartbeat does.
    EXPECT_FALSE(conn.IsLogined());
}

} // namespace
