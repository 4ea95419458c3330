// The framings of device media channels, as pure readers and builders: the
// signalling frame [u8 0][u16 L][L bytes][u8 0], length-prefixed video
// [u32 N][N bytes], relay frames [u8 type][u32 N][N bytes], talk packets and the
// UDP datagram classifier. All integers little-endian. Every length a peer sends
// is checked before it is used; the readers never read past what they were given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline constexpr int kSignalHead = 3;
inline constexpr int kVideoHead = 4;
inline constexpr int kRelayHead = 5;
inline constexpr std::uint32_t kMaxVideoFrame = 262144;
inline constexpr std::uint32_t kMaxRelayText = 1024;
inline constexpr int kMaxTalkPayload = 2015;
inline constexpr int kTalkLead = 3;
inline constexpr int kTalkHeader = 24;
inline constexpr int kTalkLengthAt = 11;
inline constexpr std::uint8_t kRelayText = 0x00;
inline constexpr std::uint8_t kRelayMedia = 0x10;
inline constexpr std::size_t kMaxDatagram = 2048;

// What a non-blocking channel reader polls: the readable byte count (-1 on error)
// and a read of up to n bytes (the count read; <= 0 on error).
class MediaByteSource {
public:
    virtual ~MediaByteSource() = default;
    virtual int Readable() = 0;
    virtual int Read(std::uint8_t* buffer, int n) = 0;
};

// Where a frame reader puts a frame: a buffer for n bytes (null: none) and the
// commit once it is full.
class FrameTarget {
public:
    virtual ~FrameTarget() = default;
    virtual std::uint8_t* Begin(std::int32_t n) = 0;
    virtual void Commit() = 0;
};

// The signalling frame of a text; empty when the text is empty or longer than 65535.
std::vector<std::uint8_t> BuildSignalFrame(const char* text, std::size_t length);

// Buffer size for a signalling body of `want` bytes (the growth rule of the reader).
int SignalBufferSize(int want);

// Resumable state of the signalling reader.
struct SignalReadState {
    bool inMessage = false;
    int want = 0; // body bytes: L + the trailing 0
    int got = 0;
    std::vector<char> buffer; // want bytes and a NUL once complete
    void Clear()
    {
        inMessage = false;
        want = got = 0;
        buffer.clear();
        buffer.shrink_to_fit();
    }
    // The text of a complete message (NUL-terminated).
    const char* Text() const { return buffer.data(); }
};

// One step of the non-blocking signalling reader: 1 a message is complete (its
// text in state.Text(); the next call starts a new one), 0 not yet, -1 error
// (a first byte other than 0, a readable-count or read error).
int ReadSignalStep(SignalReadState* state, MediaByteSource& in);

// Resumable state of the length-prefixed video reader.
struct VideoReadState {
    bool inFrame = false;
    std::uint32_t length = 0;
    std::uint32_t got = 0;
    std::uint8_t* slot = nullptr;
    int headGot = 0;
    std::uint8_t head[kVideoHead] = {};
    std::uint32_t badLength = 0; // the refused length, for the log
    void Clear() { *this = VideoReadState(); }
};

// One step of the video reader: 1 a frame was committed, 0 not yet, -1 error
// (a length above kMaxVideoFrame, no buffer for it, or a read error). An empty
// frame (N = 0) carries nothing and is skipped.
int ReadVideoStep(VideoReadState* state, MediaByteSource& in, FrameTarget& target);

// Relay frames.
std::vector<std::uint8_t> BuildRelayFrame(std::uint8_t type, const std::uint8_t* data, std::uint32_t length);
// A relay request: the text and its NUL, N = length + 1.
std::vector<std::uint8_t> BuildRelayTextFrame(const std::string& text);

enum RelayHeadCheck { kRelayHeadText, kRelayHeadMedia, kRelayHeadTooLong, kRelayHeadBadType };
RelayHeadCheck CheckRelayHead(const std::uint8_t head[kRelayHead], std::uint32_t* length);

// One message of a relay stream, read with readExact (true when all n bytes came).
enum RelayReadResult { kRelayReadMedia, kRelayReadAnswer, kRelayReadHeadFailed, kRelayReadTooLong,
                       kRelayReadBadType, kRelayReadBodyFailed, kRelayReadNoBuffer };
struct RelayMessage {
    std::uint8_t head[kRelayHead] = {};
    std::uint32_t length = 0;
    char text[kMaxRelayText + 1] = {}; // a type-0 answer, NUL-terminated
    bool answerOk = false;             // ErrorCode present and 0
};
using ReadExactFn = std::function<bool(std::uint8_t* buffer, std::uint32_t n)>;
RelayReadResult ReadRelayMessage(const ReadExactFn& readExact, FrameTarget& media, RelayMessage* out);

// True when a relay or device answer names ErrorCode 0.
bool AnswerErrorCodeZero(const char* xml);

// Talk packets: the payload length n (at offset 11) when the packet holds it
// whole and n <= kMaxTalkPayload; -1 otherwise.
int TalkPayloadLength(const std::uint8_t* packet, int length);
// The relay frame of a talk packet: type 0x10, N = n + 28, the audio start code
// and then n + 24 bytes from offset 3. Empty when the packet is malformed.
std::vector<std::uint8_t> BuildFwdAudioFrame(const std::uint8_t* packet, int length);

// The UDP datagram classifier.
enum DatagramKind { kDatagramStun, kDatagramSignal, kDatagramRtp, kDatagramDrop };
DatagramKind ClassifyDatagram(const std::uint8_t* data, std::size_t length);
// The XML text of a signalling datagram (bounded by the datagram); false when
// its length field runs past the datagram.
bool DatagramSignalText(const std::uint8_t* data, std::size_t length, std::string* text);
// The stream key "%s:%d" of an RTP datagram whose header length is headLen and
// whose extension content is extLen bytes (from ParseRtp): payload type 117 keys
// by a 64-bit device number and channel 0, others by the 30-byte id text and
// the signed channel byte after it. False when the extension cannot hold the key.
bool DatagramStreamKey(const std::uint8_t* data, std::size_t length, int headLen, int extLen, std::string* key);
