// The channel framings: round trips at every split, and a table of malformed input.
#include "ruviru/p2p/media_framing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/ruviru/p2p/media_source.h"

namespace {
// Feeds hand-built bytes to the framing readers and compares results and payloads, with no sockets
// or threads involved. ChunkSource lets a set number of bytes arrive per step, so the step readers
// stop and resume at chosen points while their progress stays in a state object; finished frames
// land in a VectorTarget. The relay reader instead pulls exact counts through a callback, which
// fails when too few bytes are left. Datagrams are handed over whole.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> list)
{
    std::vector<std::uint8_t> v;
    for (int b : list)
        v.push_back(static_cast<std::uint8_t>(b));
    return v;
}

// The length goes first in four bytes, lowest byte first: n = 10 gives 0A 00 00 00. It is not
// checked against the limit, so the tests can build frames that are too long.
std::vector<std::uint8_t> VideoFrame(std::uint32_t n, std::uint8_t fill)
{
    std::vector<std::uint8_t> v(4 + n, fill);
    for (int i = 0; i < 4; ++i)
        v[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    // The payload begins 00 00 00 01 if it has room for that; a shorter one keeps the plain fill,
    // since the writes would run past its end.
    if (n >= 4) {
        v[4] = v[5] = v[6] = 0;
        v[7] = 1;
    }
    return v;
}

// Runs the reader over the bytes until they are used up or it fails.
template <typename Step>
int RunAll(ChunkSource& in, Step step, int* completed)
{
    *completed = 0;
    // The bound turns a reader that never gets anywhere into a result of -2 instead of a hang.
    for (int guard = 0; guard < 1000000; ++guard) {
        const int r = step();
        if (r < 0)
            return -1;
        *completed += r;
        // Used-up input alone does not end the run: after a step that completed a frame one more
        // is made, and it has to find nothing.
        if (in.Done() && r == 0)
            return 0;
    }
    return -2;
}
} // namespace

// Both messages go through one state object, so the reader must come out of the first one ready
// for the second.
TEST(MediaFraming, SignalFrameRoundTripAtEverySplit)
{
    const std::string a = "<?xml version=\"1.0\"?><Message>a</Message>";
    const std::string b(9000, 'x'); // past the first buffer size
    std::vector<std::uint8_t> stream = BuildSignalFrame(a.data(), a.size());
    std::vector<std::uint8_t> second = BuildSignalFrame(b.data(), b.size());
    // The four extra bytes are the leading 0, two length bytes and the terminator.
    ASSERT_EQ(stream.size(), a.size() + 4);
    EXPECT_EQ(stream[0], 0);
    EXPECT_EQ(stream.back(), 0);
    stream.insert(stream.end(), second.begin(), second.end());
    // From one byte at a time up to 100000, where both messages are there at once and the reader
    // must stop at the end of the first.
    for (std::size_t chunk : {1u, 2u, 3u, 4u, 7u, 4096u, 100000u}) {
        ChunkSource in(stream.data(), stream.size(), chunk);
        SignalReadState state;
        std::vector<std::string> texts;
        for (int guard = 0; guard < 100000 && texts.size() < 2; ++guard) {
            const int r = ReadSignalStep(&state, in);
            ASSERT_GE(r, 0);
            // The text is copied out at once, because the next step goes on with the same state.
            if (r == 1)
                texts.emplace_back(state.Text());
        }
        ASSERT_EQ(texts.size(), 2u) << chunk;
        EXPECT_EQ(texts[0], a);
        EXPECT_EQ(texts[1], b);
        EXPECT_TRUE(in.Done());
    }
    // Nothing is built for an empty text or for 65536, one more than two length bytes can hold.
    // The second refusal must come before the data is touched, as b has only 9000 bytes.
    EXPECT_TRUE(BuildSignalFrame("", 0).empty());
    EXPECT_TRUE(BuildSignalFrame(b.data(), 65536).empty());
    // 8191 still fits the first size, while 8192 already moves on to 16384. 262144 is kept as it
    // is, and anything larger gets 1024 on top: 262145 gives 263169.
    EXPECT_EQ(SignalBufferSize(8191), 8192);
    EXPECT_EQ(SignalBufferSize(8192), 16384);
    EXPECT_EQ(SignalBufferSize(262144), 262144);
    EXPECT_EQ(SignalBufferSize(262145), 262145 + 1024);
}

TEST(MediaFraming, VideoFramesAtEverySplitAndTheLengthLimit)
{
    std::vector<std::uint8_t> stream = VideoFrame(10, 0xAB);
    // A length of 0 completes without handing over a frame, so three frames go in, two come out
    // and the largest has index 1.
    std::vector<std::uint8_t> empty = VideoFrame(0, 0);
    std::vector<std::uint8_t> largest = VideoFrame(kMaxVideoFrame, 0x5A);
    stream.insert(stream.end(), empty.begin(), empty.end());
    stream.insert(stream.end(), largest.begin(), largest.end());
    for (std::size_t chunk : {1u, 3u, 5u, 65536u, 1u << 20}) {
        if (chunk == 1 || chunk == 3) {
            // Byte-by-byte over a quarter megabyte is slow under the sanitizers:
            // every split of the header is covered by the small frame alone.
            std::vector<std::uint8_t> small = VideoFrame(10, 0xAB);
            small.insert(small.end(), small.begin(), small.end());
            ChunkSource in(small.data(), small.size(), chunk);
            VideoReadState state;
            VectorTarget target;
            int done = 0;
            ASSERT_EQ(RunAll(in, [&] { return ReadVideoStep(&state, in, target); }, &done), 0);
            ASSERT_EQ(target.m_frames.size(), 2u);
            // Both copies are the same, so the expected second frame is cut from the first: 4
            // length bytes, then 10 of payload.
            EXPECT_EQ(target.m_frames[1], std::vector<std::uint8_t>(small.begin() + 4, small.begin() + 14));
            continue;
        }
        ChunkSource in(stream.data(), stream.size(), chunk);
        VideoReadState state;
        VectorTarget target;
        int done = 0;
        ASSERT_EQ(RunAll(in, [&] { return ReadVideoStep(&state, in, target); }, &done), 0) << chunk;
        ASSERT_EQ(target.m_frames.size(), 2u) << chunk;
        EXPECT_EQ(target.m_frames[1].size(), kMaxVideoFrame);
        EXPECT_EQ(target.m_frames[1], std::vector<std::uint8_t>(largest.begin() + 4, largest.end()));
    }
    std::vector<std::uint8_t> tooLong = VideoFrame(kMaxVideoFrame + 1, 1);
    // Only the four length bytes are offered, so the refusal has to come from the length itself,
    // before any payload is read.
    ChunkSource in(tooLong.data(), 4, 4);
    VideoReadState state;
    VectorTarget target;
    EXPECT_EQ(ReadVideoStep(&state, in, target), -1);
    EXPECT_EQ(state.badLength, kMaxVideoFrame + 1);
}

// Every input goes to all four parsers, as the same bytes mean different things to each and a
// change in one must not shift the others.
TEST(MediaFraming, MalformedInputTable)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        int signal;  // ReadSignalStep result over the whole input (-1 error, 0 waiting, 1 a message)
        int video;   // the same for ReadVideoStep
        RelayReadResult relay;
        DatagramKind kind;
    };
    // Take 00 FF FF 3C 3F 78: the signal reader waits for 65535 bytes, the video reader sees the
    // length 0x3CFFFF00 and fails, and the relay reader sees type 0 with 0x3F3CFFFF, far over
    // 1024. With 07 01 00 00 the video length is 0x107, or 263, which is allowed, so that reader
    // just waits.
    const Case cases[] = {
        {"empty", {}, 0, 0, kRelayReadHeadFailed, kDatagramDrop},
        {"lead byte not 0", Bytes({1, 2, 0, '<', '?'}), -1, -1, kRelayReadBadType, kDatagramDrop},
        {"length past the end", Bytes({0, 0xFF, 0xFF, '<', '?', 'x'}), 0, -1, kRelayReadTooLong,
         kDatagramSignal},
        {"header cut", Bytes({0, 5}), 0, 0, kRelayReadHeadFailed, kDatagramDrop},
        {"video length 0x40001", Bytes({0x01, 0x00, 0x04, 0x00, 0, 0}), -1, -1, kRelayReadBadType, kDatagramDrop},
        {"relay type 7", Bytes({7, 1, 0, 0, 0, 'x'}), -1, 0, kRelayReadBadType, kDatagramDrop},
        {"relay text 1025", Bytes({0, 0x01, 0x04, 0, 0}), 0, -1, kRelayReadTooLong, kDatagramDrop},
        {"relay media 0x40001", Bytes({0x10, 0x01, 0x00, 0x04, 0x00}), -1, -1, kRelayReadTooLong, kDatagramDrop},
        {"relay media truncated", Bytes({0x10, 8, 0, 0, 0, 1, 2, 3}), -1, 0, kRelayReadBodyFailed,
         kDatagramDrop},
        {"relay text truncated", Bytes({0, 8, 0, 0, 0, 'a'}), 0, 0, kRelayReadBodyFailed, kDatagramDrop},
        {"stun length mismatch", Bytes({1, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), -1, -1,
         kRelayReadBadType, kDatagramRtp},
        {"rtp too short", Bytes({0x80, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0}), -1, -1, kRelayReadBadType, kDatagramDrop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            ChunkSource in(c.bytes.data(), c.bytes.size(), 1);
            SignalReadState state;
            int r = 0;
            // The longest input has 20 bytes and one arrives per step, so 64 steps use it up; a
            // reader still at 0 by then is waiting for more.
            for (int i = 0; i < 64 && r == 0; ++i)
                r = ReadSignalStep(&state, in);
            EXPECT_EQ(r, c.signal);
        }
        {
            ChunkSource in(c.bytes.data(), c.bytes.size(), 1);
            VideoReadState state;
            VectorTarget target;
            int r = 0;
            for (int i = 0; i < 64 && r == 0; ++i)
                r = ReadVideoStep(&state, in, target);
            EXPECT_EQ(r, c.video);
        }
        {
            std::size_t pos = 0;
            ReadExactFn readExact = [&](std::uint8_t* b, std::uint32_t n) {
                // All or nothing: a short read takes no bytes, and pos never passes the size, so
                // the subtraction cannot wrap.
                if (c.bytes.size() - pos < n)
                    return false;
                std::memcpy(b, c.bytes.data() + pos, n);
                pos += n;
                return true;
            };
            VectorTarget target;
            RelayMessage m;
            EXPECT_EQ(ReadRelayMessage(readExact, target, &m), c.relay);
        }
        // For the empty row the size is 0 and the pointer may be null, so the size has to be
        // looked at first.
        EXPECT_EQ(ClassifyDatagram(c.bytes.data(), c.bytes.size()), c.kind);
    }
    std::string text;
    // The length says 9 but only 3 bytes follow. Classifying lets such a datagram through as a
    // signal, as the table shows, so taking the text out is where it must fail.
    const std::vector<std::uint8_t> cut = Bytes({0, 9, 0, '<', '?', 'x'});
    EXPECT_FALSE(DatagramSignalText(cut.data(), cut.size(), &text));
}

// An answer, a media frame and a second answer follow each other in one stream, so a wrong byte
// count in one read would spoil the next.
TEST(MediaFraming, RelayAnswersAndMedia)
{
    const std::string ok = "<Message><ErrorCode>0</ErrorCode></Message>";
    const std::string bad = "<Message><ErrorCode>7</ErrorCode></Message>";
    std::vector<std::uint8_t> stream = BuildRelayTextFrame(ok);
    // The length counts the terminator too: 43 characters give 44, which fits in the lowest length
    // byte.
    EXPECT_EQ(stream[1], ok.size() + 1);
    const std::vector<std::uint8_t> f = VideoFrame(6, 9);
    // The video frame's own four length bytes are left out, since the relay header carries the
    // length.
    std::vector<std::uint8_t> media = BuildRelayFrame(kRelayMedia, f.data() + 4, 6);
    std::vector<std::uint8_t> badFrame = BuildRelayTextFrame(bad);
    stream.insert(stream.end(), media.begin(), media.end());
    stream.insert(stream.end(), badFrame.begin(), badFrame.end());
    std::size_t pos = 0;
    ReadExactFn readExact = [&](std::uint8_t* b, std::uint32_t n) {
        if (stream.size() - pos < n)
            return false;
        std::memcpy(b, stream.data() + pos, n);
        pos += n;
        return true;
    };
    VectorTarget target;
    RelayMessage m;
    ASSERT_EQ(ReadRelayMessage(readExact, target, &m), kRelayReadAnswer);
    EXPECT_TRUE(m.answerOk);
    EXPECT_STREQ(m.text, ok.c_str());
    ASSERT_EQ(ReadRelayMessage(readExact, target, &m), kRelayReadMedia);
    ASSERT_EQ(target.m_frames.size(), 1u);
    EXPECT_EQ(target.m_frames[0], std::vector<std::uint8_t>(f.begin() + 4, f.end()));
    // An answer with error code 7 is still read as an answer; only answerOk tells it from success.
    ASSERT_EQ(ReadRelayMessage(readExact, target, &m), kRelayReadAnswer);
    EXPECT_FALSE(m.answerOk);
    // A text without the element counts as a failure, not as code 0.
    EXPECT_FALSE(AnswerErrorCodeZero("<Message></Message>"));
}

// A talk packet needs 27 bytes besides its payload, so 100 needs 127 and fails with 126. The
// largest payload is 2015, in a packet of 2042.
TEST(MediaFraming, TalkPacketLimits)
{
    // The payload length sits in bytes 11 to 14, lowest first, and is set apart from the real size
    // so that the two can disagree.
    auto packet = [](std::uint32_t n, std::size_t size) {
        std::vector<std::uint8_t> p(size, 0x33);
        for (int i = 0; i < 4; ++i)
            p[static_cast<std::size_t>(11 + i)] = static_cast<std::uint8_t>(n >> (8 * i));
        return p;
    };
    const std::vector<std::uint8_t> good = packet(100, 127);
    EXPECT_EQ(TalkPayloadLength(good.data(), 127), 100);
    EXPECT_EQ(TalkPayloadLength(good.data(), 126), -1);
    const std::vector<std::uint8_t> largest = packet(2015, 2042);
    EXPECT_EQ(TalkPayloadLength(largest.data(), 2042), 2015);
    // 3000 bytes would be room enough for 2016, so this is refused by the payload limit alone.
    const std::vector<std::uint8_t> over = packet(2016, 3000);
    EXPECT_EQ(TalkPayloadLength(over.data(), 3000), -1);
    EXPECT_EQ(TalkPayloadLength(good.data(), 26), -1);
    const std::vector<std::uint8_t> frame = BuildFwdAudioFrame(good.data(), 127);
    // 5 header bytes, then 128: the four bytes 0 0 0 2 and the packet without its first 3 bytes,
    // 127 - 3 = 124.
    ASSERT_EQ(frame.size(), 5u + 128u);
    EXPECT_EQ(frame[0], kRelayMedia);
    EXPECT_EQ(frame[1], 128);
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 5, frame.begin() + 9), Bytes({0, 0, 0, 2}));
    EXPECT_TRUE(std::equal(frame.begin() + 9, frame.end(), good.begin() + 3));
    // The builder keeps to the same limit and gives an empty frame instead of a cut one.
    EXPECT_TRUE(BuildFwdAudioFrame(over.data(), 3000).empty());
}

TEST(MediaFraming, DatagramStreamKeys)
{
    // Header with an extension of 8 words: the key text, a 30-character id and channel 1.
    std::vector<std::uint8_t> d(12 + 4 + 32 + 10, 0);
    // 0x90 is RTP version 2 with the extension bit set; the extension length in bytes 14 and 15
    // counts words of four, so 8 means 32 bytes.
    d[0] = 0x90;
    d[1] = 96;
    d[14] = 0;
    d[15] = 8;
    const std::string id(30, 'D');
    std::memcpy(d.data() + 16, id.data(), 30);
    d[16 + 30] = 1;
    std::string key;
    // 48 is where the extension ends, 12 + 4 + 32, and 32 is its length.
    ASSERT_TRUE(DatagramStreamKey(d.data(), d.size(), 48, 32, &key));
    EXPECT_EQ(key, id + ":1");
    // The channel byte is read as signed, so 0xFF becomes -1 and not 255.
    d[16 + 30] = 0xFF;
    ASSERT_TRUE(DatagramStreamKey(d.data(), d.size(), 48, 32, &key));
    EXPECT_EQ(key, id + ":-1");
    // With 30 bytes the id fits but the channel byte behind it does not, so there is no key.
    EXPECT_FALSE(DatagramStreamKey(d.data(), d.size(), 48, 30, &key));
    // A datagram of 40 bytes ends inside the extension that should reach to 48.
    EXPECT_FALSE(DatagramStreamKey(d.data(), 40, 48, 32, &key));
    // For payload type 117 the key is a 64-bit number, lowest byte first, with channel 0. The 0xFF
    // from before is still at offset 46, so this also shows that the channel byte is not read
    // here.
    d[1] = 117;
    const std::uint64_t number = 1234567890123ull;
    for (int i = 0; i < 8; ++i)
        d[static_cast<std::size_t>(16 + i)] = static_cast<std::uint8_t>(number >> (8 * i));
    ASSERT_TRUE(DatagramStreamKey(d.data(), d.size(), 48, 32, &key));
    EXPECT_EQ(key, "1234567890123:0");
}
