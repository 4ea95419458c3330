/*
 * Checks with small hand-made frames how kavex tells video and audio frames apart, builds audio
 * and talk packets, converts A-law samples and joins RTP parts. The table tests put each row
 * through one parse call, compare the error first and look at the parsed fields only when no error
 * is expected. One test reads the media files instead and passes the codec found in one frame as
 * the hint for the next, so there the order of the frames matters.
 */
#include "platform/video/frame_parse.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/platform/video/media_fixture.h"

namespace {

using kavex::Codec;
using kavex::FrameError;
using vtest::Bytes;

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One unit behind a start code. In H.264 the unit type is the low five bits of the next byte: 0x67
// & 0x1F = 7, and 0x65 gives 5.
const Bytes kSps264 = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E};
const Bytes kPps264 = {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdr264 = {0, 0, 0, 1, 0x65, 0x88, 0x84};
const Bytes kP264 = {0, 0, 0, 1, 0x41, 0x9A, 0x02};
// In H.265 the type has six bits and sits one bit higher: (0x40 >> 1) & 0x3F = 32, and 0x26 gives
// 19.
const Bytes kVps265 = {0, 0, 0, 1, 0x40, 0x01, 0x0C};
const Bytes kSps265 = {0, 0, 0, 1, 0x42, 0x01, 0x01};
const Bytes kPps265 = {0, 0, 0, 1, 0x44, 0x01, 0xC1};
const Bytes kIdr265 = {0, 0, 0, 1, 0x26, 0x01, 0xAF};
// The three-byte start code: a parser that knows only the four-byte form fails on it.
const Bytes kCra265 = {0, 0, 1, 0x2A, 0x01, 0xAF};
const Bytes kTrail265 = {0, 0, 0, 1, 0x02, 0x01, 0xD0};

Bytes Cut(Bytes b, size_t n)
{
    b.resize(n);
    return b;
}

// The filler is non-zero and the first four bytes are no start code, so one can come only from the
// units behind the header.
Bytes Private(const Bytes& units)
{
    Bytes b(kavex::kPrivateHeaderBytes, 0x5A);
    b[0] = b[1] = b[2] = 0;
    b[3] = 0x0C;
    b.insert(b.end(), units.begin(), units.end());
    return b;
}

TEST(FrameParse, VideoFrames)
{
    struct Case {
        const char* name;
        Bytes bytes;
        Codec hint;
        FrameError error;
        Codec codec;
        bool key, params, picture;
        size_t offset;
    };
    // A key frame needs both the parameter sets and an IDR or CRA picture; either alone gives key
    // = false. The hint counts only when the frame itself does not tell the codec: the CRA row
    // passes H264 and still expects H265. Cut to 40 bytes, the private frame keeps its 36-byte
    // header and a bare start code, as short as the "four bytes" row.
    const Case cases[] = {
        {"H.264 key frame", Cat({kSps264, kPps264, kIdr264}), Codec::None, FrameError::None, Codec::H264, true, true,
         true, 0},
        {"H.264 P frame, stream known", kP264, Codec::H264, FrameError::None, Codec::H264, false, false, true, 0},
        {"P frame, stream unknown", kP264, Codec::None, FrameError::None, Codec::None, false, false, true, 0},
        {"IDR without parameter sets", kIdr264, Codec::H264, FrameError::None, Codec::H264, false, false, true, 0},
        {"parameter sets without IDR", Cat({kSps264, kPps264, kP264}), Codec::None, FrameError::None, Codec::H264,
         false, true, true, 0},
        {"H.265 key frame (IDR)", Cat({kVps265, kSps265, kPps265, kIdr265}), Codec::None, FrameError::None,
         Codec::H265, true, true, true, 0},
        {"H.265 key frame (CRA, 3-byte start code)", Cat({kVps265, kSps265, kPps265, kCra265}), Codec::H264,
         FrameError::None, Codec::H265, true, true, true, 0},
        {"H.265 trailing picture", kTrail265, Codec::H265, FrameError::None, Codec::H265, false, false, true, 0},
        {"behind the private header", Private(Cat({kSps264, kPps264, kIdr264})), Codec::None, FrameError::None,
         Codec::H264, true, true, true, 36},
        {"private header cut short", Cut(Private(kIdr264), 40), Codec::None,
         FrameError::Short, Codec::None, false, false, false, 0},
        {"private header, no start code behind", Private({1, 2, 3, 4, 5, 6}), Codec::None, FrameError::BadStart,
         Codec::None, false, false, false, 0},
        {"audio start code", {0, 0, 0, 2, 1, 2, 3}, Codec::None, FrameError::BadStart, Codec::None, false, false,
         false, 0},
        {"four bytes", {0, 0, 0, 1}, Codec::None, FrameError::Short, Codec::None, false, false, false, 0},
        {"start code only, then zeros", {0, 0, 0, 1, 0}, Codec::None, FrameError::None, Codec::None, false, false,
         false, 0},
        {"no unit after the prefix", {0, 0, 0, 1, 0, 0, 0}, Codec::None, FrameError::None, Codec::None, false, false,
         false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kavex::VideoFrameInfo info;
        EXPECT_EQ(kavex::ParseVideoFrame(c.bytes.data(), c.bytes.size(), c.hint, &info), c.error);
        if (c.error != FrameError::None)
            continue;
        EXPECT_EQ(info.codec, c.codec);
        EXPECT_EQ(info.key, c.key);
        EXPECT_EQ(info.parameterSets, c.params);
        EXPECT_EQ(info.picture, c.picture);
        EXPECT_EQ(info.unitsOffset, c.offset);
    }
    kavex::VideoFrameInfo info;
    // Null data must be refused even when the length claims there are bytes.
    EXPECT_EQ(kavex::ParseVideoFrame(nullptr, 10, Codec::None, &info), FrameError::Short);
}

TEST(FrameParse, EveryFixtureKeyFrameIsKey)
{
    for (auto [file, h265] : {std::pair{"testsrc.h264", false}, std::pair{"testsrc.h265", true}}) {
        SCOPED_TRACE(file);
        auto frames = vtest::SplitFrames(vtest::ReadAll(vtest::Media(file)), h265);
        ASSERT_EQ(frames.size(), 100u);
        Codec codec = Codec::None;
        int keys = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            kavex::VideoFrameInfo info;
            ASSERT_EQ(kavex::ParseVideoFrame(frames[i].data(), frames[i].size(), codec, &info), FrameError::None);
            // A P frame alone does not tell its codec, so the next call gets it as the hint.
            codec = info.codec;
            // Key frames are 0, 25, 50 and 75 of the 100, hence the four counted below.
            EXPECT_EQ(info.key, i % 25 == 0) << i;
            keys += info.key;
        }
        EXPECT_EQ(codec, h265 ? Codec::H265 : Codec::H264);
        EXPECT_EQ(keys, 4);
    }
}

TEST(FrameParse, AudioFrames)
{
    Bytes alaw(320, 0xD5);
    Bytes headed = kavex::BuildAudioFrame(1234, alaw.data(), alaw.size());
    ASSERT_EQ(headed.size(), 4u + 24 + 320);
    // Low byte first: 320 is 0x140, stored as 0x40, 0x01.
    EXPECT_EQ(headed[12] | headed[13] << 8, 320) << "payload length at frame offset 12";
    Bytes wrongLength = headed;
    // The length now reads 0x141 = 321 with only 320 bytes present. The header then counts as
    // sound: the payload starts at 4 and has 24 + 320 = 344 bytes.
    wrongLength[12] = 0x41;
    struct Case {
        const char* name;
        Bytes bytes;
        FrameError error;
        bool header;
        size_t offset, n;
    };
    const Case cases[] = {
        {"with header", headed, FrameError::None, true, 28, 320},
        {"bare A-law", {0, 0, 0, 2, 0xD5, 0xD5, 0x55}, FrameError::None, false, 4, 3},
        {"header length disagrees: bare bytes", wrongLength, FrameError::None, false, 4, 344},
        {"header and no payload", kavex::BuildAudioFrame(0, nullptr, 0), FrameError::None, true, 28, 0},
        {"prefix only", {0, 0, 0, 2}, FrameError::Short, false, 0, 0},
        {"video start code", {0, 0, 0, 1, 0x41}, FrameError::BadStart, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kavex::AudioFrameInfo info;
        EXPECT_EQ(kavex::ParseAudioFrame(c.bytes.data(), c.bytes.size(), &info), c.error);
        if (c.error != FrameError::None)
            continue;
        EXPECT_EQ(info.header, c.header);
        EXPECT_EQ(info.payloadOffset, c.offset);
        EXPECT_EQ(info.payloadBytes, c.n);
    }
    kavex::AudioFrameInfo info;
    ASSERT_EQ(kavex::ParseAudioFrame(headed.data(), headed.size(), &info), FrameError::None);
    EXPECT_EQ(info.captureMs, 1234u);
}

TEST(FrameParse, TalkPacketLayout)
{
    Bytes alaw(kavex::kTalkBlockBytes);
    // Running values, wrapping at 256, so a shifted block shows in the memcmp.
    for (size_t i = 0; i < alaw.size(); ++i)
        alaw[i] = static_cast<std::uint8_t>(i);
    // Four different bytes in the time make a wrong byte order visible.
    Bytes p = kavex::BuildTalkPacket(0x01020304, alaw.data(), alaw.size());
    ASSERT_EQ(p.size(), kavex::kTalkPacketBytes);
    // 3 bytes in front, a 24-byte header and 320 bytes of sound.
    ASSERT_EQ(p.size(), 347u);
    auto u32 = [&](size_t at) { return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<unsigned>(p[at + 3]) << 24; };
    EXPECT_EQ(p[0], 0x02);
    EXPECT_EQ(p[1] | p[2] << 8, 24 + 320);
    EXPECT_EQ(u32(3), 0u) << "codec: A-law";
    EXPECT_EQ(u32(7), 0x01020304u) << "capture ms";
    EXPECT_EQ(u32(11), 320u) << "payload length at packet offset 11";
    EXPECT_EQ(u32(15), 8000u);
    for (size_t i = 19; i < 27; ++i)
        EXPECT_EQ(p[i], 0) << i;
    EXPECT_EQ(0, std::memcmp(p.data() + 27, alaw.data(), alaw.size()));
}

TEST(FrameParse, AlawAgainstTheStandardValues)
{
    // G.711 table values: 0xD5 and 0x55 are the smallest magnitudes (+8, -8), 0xAA and 0x2A the largest.
    EXPECT_EQ(kavex::AlawToLinear(0xD5), 8);
    EXPECT_EQ(kavex::AlawToLinear(0x55), -8);
    EXPECT_EQ(kavex::AlawToLinear(0xAA), 32256);
    EXPECT_EQ(kavex::AlawToLinear(0x2A), -32256);
    // All 256 codes must survive the round trip. The counter is an int because an 8-bit one would
    // never reach 256.
    for (int a = 0; a < 256; ++a)
        EXPECT_EQ(kavex::LinearToAlaw(kavex::AlawToLinear(static_cast<std::uint8_t>(a))), a) << a;
}

TEST(FrameParse, RtpJoinerUpToTheMarkerAndTheBound)
{
    // The first argument of Add is the marker: with 0 the frame stays open, with 1 it ends.
    kavex::CRtpJoiner j;
    const Bytes a = {0, 0, 0, 1, 0x65, 1}, b = {2, 3}, c = {0, 0, 0, 1, 0x41, 9};
    EXPECT_EQ(j.Add(0, a.data(), a.size()), kavex::CRtpJoiner::Pending);
    EXPECT_EQ(j.Add(1, b.data(), b.size()), kavex::CRtpJoiner::Complete);
    EXPECT_EQ(j.Frame(), Cat({a, b}));
    // An Add after Complete starts a new frame without a reset, so nothing of a and b may stand
    // before c.
    EXPECT_EQ(j.Add(1, c.data(), c.size()), kavex::CRtpJoiner::Complete);
    EXPECT_EQ(j.Frame(), c);

    // Four parts of 1 MiB make exactly 4 MiB and still fit; the six bytes of a go over. The loss
    // is reported only with the marker.
    Bytes big(1 << 20, 7);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(j.Add(0, big.data(), big.size()), kavex::CRtpJoiner::Pending);
    EXPECT_EQ(j.Add(0, a.data(), a.size()), kavex::CRtpJoiner::Pending) << "past 4 MiB: dropped";
    EXPECT_EQ(j.Add(1, b.data(), b.size()), kavex::CRtpJoiner::Dropped);
    EXPECT_EQ(j.Add(1, c.data(), c.size()), kavex::CRtpJoiner::Complete) << "the next frame joins again";
    EXPECT_EQ(j.Frame(), c);
}

} // namespace
