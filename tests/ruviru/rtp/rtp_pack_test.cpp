// Header lengths, stream keys, frame marks and the start-code rebuild of packs.
#include <gtest/gtest.h>

#include "ruviru/rtp/rtp_pack.h"
#include "tests/ruviru/rtp/rtp_test_packets.h"

using namespace rtptest;

namespace {

// Pads with zeros to exactly total bytes, so header fields a case leaves out read as zero. The
// resize would also cut a head longer than total.
Bytes Raw(std::initializer_list<int> head, size_t total)
{
    Bytes b;
    for (int v : head)
        b.push_back(static_cast<std::uint8_t>(v));
    b.resize(total, 0);
    return b;
}

// A headLen of 0 means the parse must refuse the datagram; extLen is compared only for accepted
// ones.
struct HeaderCase {
    const char* name;
    Bytes bytes;
    int headLen;
    int extLen;
};

TEST(RtpPack, HeaderLengthIsCheckedAgainstTheDatagram)
{
    // The low four bits of the first byte count 4-byte CSRC entries: 0x82 gives 12 + 2 * 4 = 20,
    // and 0x8F gives 72, which 60 bytes can't hold but 72 can, even with no payload left. Bit 0x10
    // adds a 4-byte extension head plus its words: 12 + 4 + 2 * 4 = 24. The extLen of 8 leaves out
    // that 4-byte head.
    const HeaderCase cases[] = {
        {"plain", Raw({0x80, 96}, 20), 12, 0},
        {"exactly the header", Raw({0x80, 96}, 12), 12, 0},
        {"too short", Raw({0x80, 96}, 11), 0, 0},
        {"empty", Bytes{}, 0, 0},
        {"two csrc", Raw({0x82, 96}, 24), 20, 0},
        {"fifteen csrc past the end", Raw({0x8F, 96}, 60), 0, 0},
        {"fifteen csrc fit", Raw({0x8F, 96}, 72), 72, 0},
        // extension of 2 words after the fixed header
        {"extension", Raw({0x90, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0x00, 0x02}, 30), 24, 8},
        {"extension length past the end",
         Raw({0x90, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0xFF, 0xFF}, 100), 0, 0},
        {"extension head cut", Raw({0x90, 96}, 14), 0, 0},
        {"csrc and extension", Raw({0x91, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0x00, 0x01}, 24),
         24, 4},
        {"private header", Raw({0x1A, 0xEE}, 40), 32, 0},
        {"private header cut", Raw({0x1A, 0xEE}, 31), 0, 0},
    };
    for (const auto& c : cases) {
        OwnedPack p;
        const bool ok = p.Load(c.bytes);
        EXPECT_EQ(p.pack.m_headLen, c.headLen) << c.name;
        EXPECT_EQ(ok, c.headLen > 0) << c.name;
        // A refused datagram must leave the pack free, because a receive loop may simply move on
        // after a failed parse without calling Release.
        EXPECT_EQ(p.pack.IsFree(), c.headLen == 0) << c.name;
        if (ok) {
            EXPECT_EQ(p.pack.m_extLen, c.extLen) << c.name;
        }
    }
}

TEST(RtpPack, ParseReadsTheFixedFields)
{
    OwnedPack p;
    RtpSpec s;
    // Every byte of the two values differs from its neighbours and the top bits are set, so a
    // swapped byte order or a sign extension shows up. The marker shares its byte with the payload
    // type and must not leak into the 96.
    s.seq = 0xBEEF;
    s.ts = 0x89ABCDEF;
    s.pt = 96;
    s.marker = true;
    s.payload = {0x65, 1};
    ASSERT_TRUE(p.Load(Build(s)));
    EXPECT_EQ(p.pack.m_seq, 0xBEEF);
    EXPECT_EQ(p.pack.m_timestamp, 0x89ABCDEFu);
    EXPECT_EQ(p.pack.m_payloadType, 96);
    // The received length counts the whole datagram: 12 header bytes and 2 of payload.
    EXPECT_EQ(p.pack.m_recvLen, 14);
    EXPECT_FALSE(p.pack.IsFree());
}

TEST(RtpPack, StreamKeyComesFromTheExtension)
{
    RtpSpec s;
    s.keyText = "QMX0042";
    s.channel = 2;
    s.payload = {0x65, 1, 2};
    OwnedPack p;
    ASSERT_TRUE(p.Load(Build(s)));
    EXPECT_TRUE(PackBelongsTo(&p.pack, "QMX0042:2"));
    EXPECT_FALSE(PackBelongsTo(&p.pack, "QMX0042:0"));
    // An id that is only a prefix of the pack's id must not match.
    EXPECT_FALSE(PackBelongsTo(&p.pack, "QMX004:2"));
    EXPECT_FALSE(PackBelongsTo(&p.pack, nullptr));

    s.channel = 0xFF; // the channel byte is signed
    ASSERT_TRUE(p.Load(Build(s)));
    EXPECT_TRUE(PackBelongsTo(&p.pack, "QMX0042:-1"));

    // The same key matched just above, so only the free state can turn the answer to false.
    p.pack.Release();
    EXPECT_FALSE(PackBelongsTo(&p.pack, "QMX0042:-1")) << "a free pack never matches";
}

TEST(RtpPack, StreamKeyOfType117IsADecimalNumber)
{
    // Two extension words give 8 bytes at offset 16, after the 12-byte header and the 4-byte
    // extension head. They hold the whole number, lowest byte first.
    Bytes b = Raw({0x90, 117, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0x00, 0x02}, 24);
    const std::int64_t id = 1234567890123LL;
    for (int i = 0; i < 8; ++i)
        b[16 + static_cast<size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(id) >> (8 * i));
    b.push_back(0x00);
    OwnedPack p;
    ASSERT_TRUE(p.Load(b));
    EXPECT_TRUE(PackBelongsTo(&p.pack, "1234567890123:0"));

    // The number is signed: -77 is stored as 0xB3 followed by seven 0xFF bytes and must come back
    // with its minus sign.
    const std::int64_t negative = -77;
    for (int i = 0; i < 8; ++i)
        b[16 + static_cast<size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(negative) >> (8 * i));
    ASSERT_TRUE(p.Load(b));
    EXPECT_TRUE(PackBelongsTo(&p.pack, "-77:0"));
}

TEST(RtpPack, ThirtyCharacterIdOnChannelOne)
{
    // The key text fills its 30 bytes; byte 30 is the channel, not more text.
    Bytes b = Raw({0x90, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0x00, 0x08}, 48);
    const std::string id(30, 'Q');
    std::memcpy(&b[16], id.data(), id.size());
    // Offset 46 is 16 + 30. The 8 extension words cover offsets 16 to 47, so the channel byte
    // still lies inside the extension.
    b[46] = 1;
    b[47] = 0;
    b.push_back(0x65);
    OwnedPack p;
    ASSERT_TRUE(p.Load(b));
    EXPECT_TRUE(PackBelongsTo(&p.pack, (id + ":1").c_str()));
    EXPECT_FALSE(PackBelongsTo(&p.pack, (id + "Q:1").c_str()));
}

// A screen key matches only when its channel part is what "%d" writes for the
// pack's channel byte.
TEST(RtpPack, ScreenKeyChannelMustBeWhatPercentDWrites)
{
    RtpSpec s;
    // The id itself holds a colon, so the key has to be split at its last one: "CAM:7:0" is id
    // "CAM:7" on channel 0, while "CAM:7" alone would be id "CAM" on channel 7.
    s.keyText = "CAM:7";
    s.channel = 0;
    s.payload = {0x65, 1};
    OwnedPack p;
    ASSERT_TRUE(p.Load(Build(s)));
    const struct {
        const char* key;
        bool matches;
    } cases[] = {
        {"CAM:7:0", true}, {"CAM:7:00", false}, {"CAM:7:+0", false}, {"CAM:7:-0", false}, {"CAM:7: 0", false},
        {"CAM:7:", false}, {"CAM:7", false},    {"CAM:7:0x", false}, {"CAM:0", false},    {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PackBelongsTo(&p.pack, c.key), c.matches) << c.key;
    s.channel = 0x80; // -128
    ASSERT_TRUE(p.Load(Build(s)));
    EXPECT_TRUE(PackBelongsTo(&p.pack, "CAM:7:-128"));
    // Channels run from -128 to 127. A 128 must be refused, not wrapped round to the -128 this
    // pack carries.
    EXPECT_FALSE(PackBelongsTo(&p.pack, "CAM:7:128"));
    EXPECT_FALSE(SplitScreenKey("CAM:7:128").valid);
    EXPECT_FALSE(SplitScreenKey("CAM:7:-129").valid);
    EXPECT_TRUE(SplitScreenKey("CAM:7:127").valid);
}

TEST(RtpPack, AggregatedParameterSetsStartAKeyFrame)
{
    const struct {
        const char* name;
        Bytes payload;
        bool key;
    } cases[] = {
        {"sps alone", {0x67, 0x42}, true},
        {"stap-a sps pps", {0x18, 0, 2, 0x67, 0x42, 0, 1, 0x68}, true},
        {"stap-a sei then sps", {0x18, 0, 1, 0x06, 0, 2, 0x67, 0x42}, true},
        {"stap-a pps only", {0x18, 0, 1, 0x68}, false},
        {"stap-a sps cut off", {0x18, 0, 4, 0x67, 0x42}, false},
        {"idr slice", {0x65, 1}, false},
    };
    for (const auto& c : cases) {
        RtpSpec s;
        s.payload = c.payload;
        OwnedPack p;
        ASSERT_TRUE(p.Load(Build(s))) << c.name;
        EXPECT_EQ(IsRtpKeyFramePack(&p.pack), c.key) << c.name;
    }
}

TEST(RtpPack, StreamKeyReadsStayInsideTheDatagram)
{
    // Key text without a terminator, running to the end of the datagram.
    Bytes b = Raw({0x90, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0x00, 0x08}, 48);
    for (size_t i = 16; i < 48; ++i)
        b[i] = 'A';
    OwnedPack p;
    ASSERT_TRUE(p.Load(b));
    // 65 is the code of 'A', so the channel part agrees with the byte at offset 46; the
    // 32-character text is what must fail.
    EXPECT_FALSE(PackBelongsTo(&p.pack, std::string(32, 'A').append(":65").c_str()));

    // Too short to hold the channel byte.
    Bytes shortExt = Raw({0x90, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0x00, 0x01, 'K', 0, 0, 0}, 20);
    // Parsing accepts this datagram because the 20-byte header fits exactly; the refusal has to
    // come from the key match.
    ASSERT_TRUE(p.Load(shortExt));
    EXPECT_FALSE(PackBelongsTo(&p.pack, "K:0"));

    // Type 117 with fewer than 8 bytes where the number should be.
    Bytes cut = Raw({0x80, 117, 0, 1}, 16);
    ASSERT_TRUE(p.Load(cut));
    EXPECT_FALSE(PackBelongsTo(&p.pack, "0:0"));
}

// The two marks are independent: a pack can carry either, both or neither.
struct MarkCase {
    const char* name;
    Bytes bytes;
    bool key;
    bool end;
};

TEST(RtpPack, KeyFrameAndFrameEndMarks)
{
    auto h264 = [](bool marker, Bytes payload) {
        RtpSpec s;
        s.marker = marker;
        s.payload = std::move(payload);
        return Build(s);
    };
    Bytes t110 = Raw({0x80, 110}, 60);
    const std::uint8_t mark[9] = {0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01};
    std::memcpy(&t110[30], mark, 9);
    t110[29] = '1';
    // The cut to 48 bytes leaves the mark at offsets 30 to 38 whole, so the length alone takes
    // away the key mark. The frame end stays.
    Bytes t110Short = t110;
    t110Short.resize(48);
    Bytes t117 = Raw({0x80, 117}, 12);
    t117[8] = '6'; // four bytes before the payload
    for (int v : {0, 0, 0, 1, 0x67, 0x42, int('1'), 0, 0})
        t117.push_back(static_cast<std::uint8_t>(v));
    Bytes t117Plain = t117;
    t117Plain[8] = '5';
    // The datagram is 21 bytes long, so this is offset 18, where the '1' was pushed. With this
    // byte and the one at offset 8 changed, both marks are gone.
    t117Plain[t117Plain.size() - 3] = '0';

    // 0x67 and 0x27 are both SPS units and differ only in the NRI bits, so the key test looks at
    // more than the unit type. The "other type" pack ends a frame with its marker bit clear.
    const MarkCase cases[] = {
        {"sps", h264(false, {0x67, 0x42}), true, false},
        {"sps low nri", h264(false, {0x27, 0x42}), false, false},
        {"pps", h264(false, {0x68, 0xCE}), false, false},
        {"idr end", h264(true, {0x65, 0x88}), false, true},
        {"fu-a of an idr", h264(false, {0x7C, 0x85, 0x88}), false, false},
        {"header only", h264(true, {}), false, true},
        {"type 110 key", t110, true, true},
        {"type 110 too short", t110Short, false, true},
        {"type 117 key", t117, true, true},
        {"type 117 plain", t117Plain, false, false},
        {"other type", Raw({0x80, 8}, 20), false, true},
    };
    for (const auto& c : cases) {
        OwnedPack p;
        ASSERT_TRUE(p.Load(c.bytes)) << c.name;
        EXPECT_EQ(IsRtpKeyFramePack(&p.pack), c.key) << c.name;
        EXPECT_EQ(IsRtpFrameEndPack(&p.pack), c.end) << c.name;
    }
}

// When plays is false the pack must be refused and out is not looked at.
struct RebuildCase {
    const char* name;
    int pt;
    Bytes payload;
    bool plays;
    Bytes out;
};

TEST(RtpPack, StartCodesAreRebuiltInsideThePack)
{
    // A fragment's unit byte is put together from two: the top bits of 0x7C (0x60) and the type in
    // 0x85 (5) give 0x65. Only the start fragment gets it and a start code; the others yield bare
    // data. Eight aggregated units grow from 25 to 40 bytes, 15 more than before, while the header
    // ahead of them has 12. One broken unit refuses the whole pack, even after a good first one.
    const RebuildCase cases[] = {
        {"single unit", 96, {0x65, 0xAA, 0xBB}, true, {0, 0, 0, 1, 0x65, 0xAA, 0xBB}},
        {"fu-a start", 96, {0x7C, 0x85, 0xAA, 0xBB}, true, {0, 0, 0, 1, 0x65, 0xAA, 0xBB}},
        {"fu-a middle", 96, {0x7C, 0x05, 0xAA, 0xBB}, true, {0xAA, 0xBB}},
        {"fu-a end", 96, {0x7C, 0x45, 0xCC}, true, {0xCC}},
        {"fu-a without data", 96, {0x7C, 0x85}, false, {}},
        {"stap-a of one unit", 96, {0x18, 0x00, 0x02, 0x67, 0x42}, true, {0, 0, 0, 1, 0x67, 0x42}},
        {"stap-a becomes its units", 96, {0x18, 0, 2, 0x67, 0x42, 0, 1, 0x68}, true,
         {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68}},
        // More units than the header has room for: written back to front.
        {"stap-a of eight units", 96, {0x18, 0, 1, 1, 0, 1, 2, 0, 1, 3, 0, 1, 4, 0, 1, 5, 0, 1, 6, 0, 1, 7, 0, 1, 8},
         true, {0, 0, 0, 1, 1, 0, 0, 0, 1, 2, 0, 0, 0, 1, 3, 0, 0, 0, 1, 4, 0, 0, 0, 1, 5, 0, 0, 0, 1, 6,
                0, 0, 0, 1, 7, 0, 0, 0, 1, 8}},
        {"stap-a size past the end", 96, {0x18, 0, 5, 0x67, 0x42}, false, {}},
        {"stap-a empty unit", 96, {0x18, 0, 0, 0, 1, 0x68}, false, {}},
        {"stap-a cut in a size", 96, {0x18, 0, 1, 0x68, 0}, false, {}},
        {"no payload", 96, {}, false, {}},
        {"other type", 97, {0x01, 0x02}, true, {0x01, 0x02}},
    };
    for (const auto& c : cases) {
        RtpSpec s;
        s.pt = c.pt;
        s.payload = c.payload;
        OwnedPack p;
        ASSERT_TRUE(p.Load(Build(s))) << c.name;
        EXPECT_EQ(PrepareRtpPack(&p.pack), c.plays) << c.name;
        if (!c.plays)
            continue;
        // The rebuilt data must lie within the pack's own buffer. These two checks stop the test
        // before the comparison below would read outside it.
        ASSERT_GE(p.pack.m_playPtr, p.buffer) << c.name;
        ASSERT_LE(p.pack.m_playPtr + p.pack.m_playLen, p.buffer + kRtpPackBytes) << c.name;
        EXPECT_EQ(Bytes(p.pack.m_playPtr, p.pack.m_playPtr + p.pack.m_playLen), c.out) << c.name;
    }
}

} // namespace
