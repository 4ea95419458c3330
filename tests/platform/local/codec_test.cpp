// The library's coder: round trips through both paths, and a table of bad
// input, each row with the error it must give.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "platform/local/codec.h"
#include "platform/local/records/param_groups.h"
#include "platform/local/records/text_field.h"

using namespace local;

namespace {

// Puts ip and location into the text unchanged, so a bad value reaches the decoder. Channels are
// named from ch0 on: 4 gives ch0 to ch3.
std::string Announce(const std::string& ip, int channels, const std::string& location = "door")
{
    std::string chns;
    for (int i = 0; i < channels; ++i)
        chns += "<CHN>ch" + std::to_string(i) + "</CHN>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER><MessageType>"
           "MSG_LAN_ANNOUNCE</MessageType></QMX_HEADER>\r\n<PUA_ID>CAM2</PUA_ID><PUA_TYPE>659464</PUA_TYPE>"
           "<PUA_SN>SN2</PUA_SN><IP>" + ip + "</IP><MAC>00:11:22:33:44:55</MAC><LOCATE>" + location +
           "</LOCATE><SYSVER>1.0</SYSVER><APPVER>2.0</APPVER><VPORT>19000</VPORT><CPORT>19001</CPORT>"
           "<STATE>0</STATE><STATE2>3</STATE2><CHNS>" + chns + "</CHNS></Message>";
}

// A get reply as a camera would write it, with the group data given.
std::string GetReply(const std::string& groups, const std::string& data)
{
    return "<?xml version=\"1.0\"?><Message Version=\"1.0.0\"><QMX_HEADER><MessageType>MSG_PUA_GET_PARAM_RESP"
           "</MessageType></QMX_HEADER><QMX_PUA_ID>CAM2</QMX_PUA_ID><ErrorCode>0</ErrorCode><GROUPS>" + groups +
           "</GROUPS>" + data + "</Message>";
}

// Gives 2n copies of one digit, picked by the low three bits of v. The default 0x41 gives '1', so
// the n bytes decode to 0x11 and not to v; the callers need the length alone.
std::string Hex(std::size_t n, std::uint8_t v = 0x41) { return std::string(2 * n, '0' + (v & 7)); }

std::string RfHex(std::uint32_t count)
{
    RfHeader h{};
    h.count = count;
    std::string s = ToHex(reinterpret_cast<const std::uint8_t*>(&h), sizeof h);
    // An entry takes 174 bytes, which is 348 digits. The entries stop at 40 while the header keeps
    // the count as given, so a huge count does not build a huge text.
    return s + std::string(2 * 174 * std::min<std::uint32_t>(count, 40), '1');
}

} // namespace

TEST(LocalCodec, AnnouncementDecodesEveryField)
{
    Announcement a;
    ASSERT_EQ(DecodeAnnouncement(Announce("127.0.0.3", 4), &a), DecodeError::None);
    EXPECT_EQ(FieldText(a.info.devId), "CAM2");
    // The text carries the type in decimal: 659464 is 0xA1008. The plus sign hands the macro a
    // plain value instead of a reference to the record's member.
    EXPECT_EQ(+a.info.type, 0xA1008u);
    EXPECT_EQ(FieldText(a.info.ip), "127.0.0.3");
    EXPECT_EQ(+a.info.videoPort, 19000);
    EXPECT_EQ(a.controlPort, 19001);
    EXPECT_EQ(+a.info.state2, 3u);
    ASSERT_EQ(a.channels.size(), 4u);
    EXPECT_EQ(FieldText(a.channels[3].name), "ch3");
}

TEST(LocalCodec, AnnouncementCutAtEveryByteIsRefused)
{
    const std::string text = Announce("127.0.0.2", 1);
    // Runs from the empty text to the text without its last character, so even a missing final '>'
    // has to be refused.
    for (std::size_t n = 0; n < text.size(); ++n) {
        Announcement a;
        ASSERT_NE(DecodeAnnouncement(std::string_view(text).substr(0, n), &a), DecodeError::None) << "cut at " << n;
    }
}

TEST(LocalCodec, BadInputGivesItsNamedError)
{
    // Several rows lie just beyond a limit: 17 channels against 16, 33 sensors against 32, and
    // blocks of 193 and 195 bytes on either side of 194. The row with short entries keeps the
    // 9-byte header, one full entry of 174 bytes and 100 bytes of the second, so 74 are missing.
    struct Case {
        const char* what;
        std::string text;
        DecodeError error;
    } cases[] = {
        {"17 channels", Announce("127.0.0.2", 17), DecodeError::TooManyChannels},
        {"location longer than its field", Announce("127.0.0.2", 1, std::string(64, 'x')), DecodeError::TextTooLong},
        {"address not dotted", Announce("localhost", 1), DecodeError::BadNumber},
        {"group 1 block of 193 bytes", GetReply("1", "<G1>" + Hex(193) + "</G1>"), DecodeError::BadLength},
        {"group 1 block of 195 bytes", GetReply("1", "<G1>" + Hex(195) + "</G1>"), DecodeError::BadLength},
        {"group data not hex", GetReply("2", "<G2>" + std::string(520, 'z') + "</G2>"), DecodeError::BadHex},
        {"group missing", GetReply("0", ""), DecodeError::MissingElement},
        {"33 sensors", GetReply("11", "<G11>" + RfHex(33) + "</G11>"), DecodeError::TooManySensors},
        {"sensor entries short", GetReply("11", "<G11>" + RfHex(2).substr(0, 2 * (9 + 174 + 100)) + "</G11>"),
         DecodeError::BadLength},
        {"group number 28", GetReply("28", ""), DecodeError::BadNumber},
        {"wrong type", "<Message><QMX_HEADER><MessageType>MSG_X</MessageType></QMX_HEADER></Message>",
         DecodeError::WrongType},
        {"not xml", "<Message><QMX_HEADER>", DecodeError::NotXml},
    };
    for (const Case& c : cases) {
        // Get replies and the row with the wrong type go to the reply decoder. The others, the
        // broken XML among them, go to the announcement decoder.
        if (c.text.find("MSG_PUA_GET_PARAM_RESP") != std::string::npos || c.text.find("MSG_X") != std::string::npos) {
            auto r = std::make_unique<DevParamRecord>();
            // The fill pattern shows whether a failed decode wrote to the caller's record; byte
            // 700 is looked at as a sample.
            std::memset(r.get(), 0x5A, sizeof *r);
            ParamMask m{};
            EXPECT_EQ(DecodeParamReply(c.text, r.get(), &m), c.error) << c.what;
            EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(r.get())[700], 0x5A) << c.what << ": output touched";
        } else {
            Announcement a;
            EXPECT_EQ(DecodeAnnouncement(c.text, &a), c.error) << c.what;
        }
    }
}

TEST(LocalCodec, FramesRefuseLengthsAboveWhatFollows)
{
    std::string f;
    ASSERT_TRUE(MakeFrame("<a/>", &f));
    // One zero byte, two length bytes, the four characters and a closing NUL make 8.
    ASSERT_EQ(f.size(), 8u);
    const auto* b = reinterpret_cast<const std::uint8_t*>(f.data());
    std::string_view text;
    std::size_t used = 0;
    ASSERT_EQ(ParseFrame({b, f.size()}, &text, &used), DecodeError::None);
    EXPECT_EQ(text, "<a/>");
    EXPECT_EQ(used, 8u);
    EXPECT_EQ(ParseFrame({b, f.size() - 1}, &text, &used), DecodeError::BadFrame) << "NUL missing";
    std::string longer = f;
    // Byte 1 is the low byte of the length, so the frame now claims 9 characters where 4 follow.
    longer[1] = 9;
    EXPECT_EQ(ParseFrame({reinterpret_cast<const std::uint8_t*>(longer.data()), longer.size()}, &text, &used),
              DecodeError::BadFrame);
    std::string notZero = f;
    notZero[0] = 1;
    EXPECT_EQ(ParseFrame({reinterpret_cast<const std::uint8_t*>(notZero.data()), notZero.size()}, &text, &used),
              DecodeError::BadFrame);
    // Two length bytes could still hold 65535, but a text of that size is refused.
    EXPECT_FALSE(MakeFrame(std::string(65535, 'x'), &f));
}

// A set request carries exactly the flagged groups' bytes, which a get reply
// built from them decodes back byte-identical (the camera side writes the same
// G elements).
TEST(LocalCodec, GroupBytesRoundTripThroughTheTexts)
{
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    auto record = std::make_unique<DevParamRecord>();
    auto* bytes = reinterpret_cast<std::uint8_t*>(record.get());
    for (std::size_t i = 0; i < sizeof *record; ++i)
        bytes[i] = static_cast<std::uint8_t>(rng());
    // The random fill left arbitrary values here. The encoder refuses a count above 32, so a valid
    // count and marker are put in before encoding.
    record->rf.count = 32;
    record->rf.table = kRfTableMarker;
    ParamMask mask{};
    for (int g : {0, 1, 2, 3, 4, 5, 10, 11, 25, 26})
        mask.flags[g] = 1;
    // The LAN text carries the account's password element; the other form is wrapped as a
    // MSG_TCP_P2P_REQ and has none. Both must hold the same G elements.
    for (bool lan : {true, false}) {
        RequestHead head{"CAM2", lan, "kelpo", "kelpo", "SN2", 0xA1008};
        std::string text;
        ASSERT_TRUE(EncodeSetParam(head, *record, mask, &text));
        // Turn the request into the reply a camera would send: same G elements.
        const std::size_t first = text.find("<G0>");
        // Adds the 6 characters of the closing tag, so the cut takes it along. This relies on
        // group 0 being written first and group 26 last.
        const std::size_t end = text.rfind("</G26>") + 6;
        const std::string reply = GetReply("0,1,2,3,4,5,10,11,25,26", text.substr(first, end - first));
        auto back = std::make_unique<DevParamRecord>();
        ParamMask got{};
        ASSERT_EQ(DecodeParamReply(reply, back.get(), &got), DecodeError::None);
        for (int g = 0; g < kParamGroupCount; ++g) {
            EXPECT_EQ(got.flags[g] != 0, mask.flags[g] != 0) << g;
            if (!mask.flags[g])
                continue;
            // A group can occupy several separate ranges of the record, so each one is compared on
            // its own.
            for (const ByteRange& r : GroupRanges(g))
                EXPECT_EQ(std::memcmp(bytes + r.offset, reinterpret_cast<std::uint8_t*>(back.get()) + r.offset, r.size), 0)
                    << "group " << g;
        }
        // Comparing the whole array works because count is 32. With fewer entries sent, the random
        // bytes after the last one would not come back.
        EXPECT_EQ(std::memcmp(record->sensors, back->sensors, sizeof record->sensors), 0);
        EXPECT_EQ(FieldText(back->replyDeviceId), "CAM2");
        EXPECT_EQ(lan, text.find("<PASSWORD>") != std::string::npos);
        EXPECT_EQ(!lan, text.find("MSG_TCP_P2P_REQ") != std::string::npos);
    }
    record->rf.count = 33;
    std::string text;
    EXPECT_FALSE(EncodeSetParam(RequestHead{"CAM2", true, "", "", "", 0}, *record, mask, &text)) << "33 sensors are never sent";
}

TEST(LocalCodec, ListRepliesWriteAtMostTheirCapacity)
{
    std::string items;
    for (int i = 0; i < 5; ++i)
        items += "<ITEM>f" + std::to_string(i) + ".avi</ITEM>";
    const std::string text = "<Message><QMX_HEADER><MessageType>MSG_SD_FILELIST_RESP</MessageType></QMX_HEADER>"
                             "<PUA_ID>CAM2</PUA_ID><ErrorCode>0</ErrorCode><COUNT>5</COUNT><NEXT>0</NEXT>" +
                             items + "</Message>";
    SDFileList h{};
    // No array and a capacity of 0 ask for the head alone; its count of 5 tells how many entries
    // there are.
    ASSERT_EQ(DecodeFileList(text, &h, nullptr, 0), DecodeError::None);
    EXPECT_EQ(+h.count, 5u);
    SDListEntry e[3] = {};
    // Five items with room for three is no error: f0, f1 and f2 are stored and count still says 5.
    ASSERT_EQ(DecodeFileList(text, &h, e, 3), DecodeError::None);
    EXPECT_EQ(FieldText(e[2].name), "f2.avi");
    std::string wrong = text;
    // Now six are announced and five follow. This is refused although the array would hold just
    // three of them.
    wrong.replace(wrong.find("<COUNT>5"), 8, "<COUNT>6");
    EXPECT_EQ(DecodeFileList(wrong, &h, e, 3), DecodeError::BadLength);
}

// The viewer logs the first 299 characters of account texts: the Wi-Fi key and
// the PPPoE password lie beyond them whichever groups are flagged.
TEST(LocalCodec, SecretsLieBeyondTheLoggedStartOfAText)
{
    auto record = std::make_unique<DevParamRecord>();
    std::memset(record.get(), 0, sizeof *record);
    SetFieldText(record->wifi.key, "WIFIKEY1");
    SetFieldText(record->pppoe.password, "PPPOEPW1");
    // Group data travels as hex digits, so the secrets are searched for in that form and not as
    // plain text.
    const std::string key = ToHex(reinterpret_cast<const std::uint8_t*>("WIFIKEY1"), 8);
    const std::string pw = ToHex(reinterpret_cast<const std::uint8_t*>("PPPOEPW1"), 8);
    for (std::vector<int> groups : {std::vector<int>{0}, {2}, {0, 2}}) {
        ParamMask mask{};
        for (int g : groups)
            mask.flags[g] = 1;
        std::string text;
        // The head's texts are empty or one letter long, which puts the group data close to the
        // start and makes this a hard case for the limit.
        ASSERT_TRUE(EncodeSetParam(RequestHead{"C", false, "", "", "", 0}, *record, mask, &text));
        for (const std::string* secret : {&key, &pw}) {
            const std::size_t at = text.find(*secret);
            // A secret whose group is not flagged is absent from the text, which is fine too.
            if (at != std::string::npos) {
                EXPECT_GT(at, 299u);
            }
        }
    }
}
