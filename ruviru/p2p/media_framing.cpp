/*
 * Turns byte streams and datagrams into bounded messages and builds the matching outgoing frames.
 * The two step readers keep their progress in a caller-owned state, so a message may arrive over
 * several calls, and each length is checked before a body byte is read. Media bytes go straight
 * into the buffer that FrameTarget::Begin returns, and Commit follows only when that buffer is
 * full. The relay reader works on exact reads instead and needs no resumable state. Talk packets
 * are repacked as relay media frames, while the datagram functions only inspect the bytes they are
 * given.
 */
#include "ruviru/p2p/media_framing.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "util/log.h"
#include "util/xml_tag.h"

namespace {
std::uint32_t Le32(const std::uint8_t* p)
{
    // Each byte is widened to unsigned 32 bits before its shift; as a plain int, a top byte of
    // 0x80 or more would be shifted into the sign bit. Bytes 01 02 00 00 give 513.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void PutLe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Reads up to n bytes that Readable() said are there; the count, or -1.
int ReadSome(MediaByteSource& in, std::uint8_t* buffer, int n)
{
    if (n <= 0)
        return 0;
    const int got = in.Read(buffer, n);
    // Callers add the result to their offset, so a count above n is refused as an error. Zero is
    // an error too, because the bytes had already been reported as readable.
    return got <= 0 || got > n ? -1 : got;
}
} // namespace

std::vector<std::uint8_t> BuildSignalFrame(const char* text, std::size_t length)
{
    // The length field has 16 bits, so 65535 is the largest text it can carry.
    if (!text || length == 0 || length > 0xFFFF)
        return {};
    // Three head bytes and the closing 0 make the 4 extra. A text of 300 bytes gives a frame of
    // 304 that starts 00 2C 01; the closing 0 is not counted in the length field.
    std::vector<std::uint8_t> frame(length + 4);
    frame[0] = 0;
    frame[1] = static_cast<std::uint8_t>(length);
    frame[2] = static_cast<std::uint8_t>(length >> 8);
    std::memcpy(frame.data() + 3, text, length);
    frame[length + 3] = 0;
    return frame;
}

// Doubles from 8192 up to 262144 and returns the first size that fits: 8191 gives 8192, 8192 gives
// 16384, 16385 gives 32768. Above 262144 it adds 1024 to the request instead.
int SignalBufferSize(int want)
{
    if (want <= 8191)
        return 8192;
    for (int size = 16384; size <= 262144; size *= 2)
        if (size >= want)
            return size;
    return want + 1024;
}

int ReadSignalStep(SignalReadState* s, MediaByteSource& in)
{
    if (!s->inMessage) {
        const int readable = in.Readable();
        if (readable < 0) {
            QoWriteLog(QoLogE, "ioctlsocket== SOCKET_ERROR! ");
            return -1;
        }
        // The head is taken only when it is there whole, so no partial head has to be remembered
        // between calls.
        if (readable < kSignalHead)
            return 0;
        std::uint8_t head[kSignalHead];
        if (in.Read(head, kSignalHead) != kSignalHead) {
            QoWriteLog(QoLogE, "(pClient->Receive(DATA_OFFSET) != DATA_OFFSET!");
            return -1;
        }
        QoWriteLog(QoLogD, "RecvSignalFromTCP_AS收到包头%d:%02X %02X %02X \n", kSignalHead, head[0], head[1], head[2]);
        if (head[0] != 0) {
            QoWriteLog(QoLogE, "pPos[0] != 0");
            return -1;
        }
        // The trailing 0 is counted as part of the body: length bytes 2C 01 give 301 bytes to
        // read. A zero length still waits for that one byte and then yields an empty text.
        s->want = (head[1] | head[2] << 8) + 1;
        s->got = 0;
        // One byte beyond the size of the rule keeps room for the terminator.
        s->buffer.assign(static_cast<std::size_t>(SignalBufferSize(s->want)) + 1, '\0');
        s->inMessage = true;
    }
    // The count is asked for again because reading the head has used up three of the bytes; the
    // body can therefore start in the same step.
    const int readable = in.Readable();
    if (readable < 0) {
        QoWriteLog(QoLogE, "ioctlsocket== SOCKET_ERROR");
        return -1;
    }
    // Capped at what this message still lacks, so the bytes of the next message stay in the
    // source.
    const int n = readable < s->want - s->got ? readable : s->want - s->got;
    if (n > 0) {
        const int got = ReadSome(in, reinterpret_cast<std::uint8_t*>(s->buffer.data()) + s->got, n);
        if (got < 0)
            return -1;
        s->got += got;
        QoWriteLog(QoLogD, "RecvSignalFromTCP_AS RECV %d 已读 %d, 未读%d\n", got, s->got, s->want - s->got);
    }
    if (s->got < s->want)
        return 0;
    // Terminates the text whatever the last body byte was. Only inMessage is reset after this, so
    // Text() stays valid until a later step reads the next head.
    s->buffer[static_cast<std::size_t>(s->want)] = '\0';
    s->inMessage = false;
    QoWriteLog(QoLogD, "RecvSignalFromTCP_AS:%d\t", s->want);
    return 1;
}

int ReadVideoStep(VideoReadState* s, MediaByteSource& in, FrameTarget& target)
{
    if (!s->inFrame) {
        const int readable = in.Readable();
        if (readable < 0) {
            QoWriteLog(QoLogE, "ioctlsocket(pClient->GetSocketDescriptor(), FIONREAD, &nLen) == SOCKET_ERROR");
            return -1;
        }
        if (readable < kVideoHead)
            return 0;
        if (in.Read(s->head, kVideoHead) != kVideoHead) {
            QoWriteLog(QoLogE, "pClient->Receive(C_VideoTcpPackHeadSize) != C_VideoTcpPackHeadSize");
            return -1;
        }
        const std::uint32_t length = Le32(s->head);
        // Checked before the cast to a signed size and before a buffer is requested. Exactly
        // 262144 is still accepted.
        if (length > kMaxVideoFrame) {
            s->badLength = length;
            return -1;
        }
        // The head is already consumed and inFrame is still false, so the next call reads a new
        // head. The target sees neither Begin nor Commit.
        if (length == 0)
            return 0;
        s->slot = target.Begin(static_cast<std::int32_t>(length));
        if (!s->slot)
            return -1;
        // The frame counts as open only once its buffer exists; a later call resumes at slot +
        // got.
        s->length = length;
        s->got = 0;
        s->inFrame = true;
    }
    const int readable = in.Readable();
    if (readable < 0) {
        QoWriteLog(QoLogE, "ioctlsocket(pClient->GetSocketDescriptor(), FIONREAD, &nLen) == SOCKET_ERROR");
        return -1;
    }
    const std::uint32_t left = s->length - s->got;
    const int n = static_cast<std::uint32_t>(readable) < left ? readable : static_cast<int>(left);
    if (n > 0) {
        const int got = ReadSome(in, s->slot + s->got, n);
        if (got < 0)
            return -1;
        s->got += static_cast<std::uint32_t>(got);
    }
    if (s->got < s->length)
        return 0;
    // The slot is dropped after the commit, so no later step can write into a frame that was
    // handed over.
    target.Commit();
    s->inFrame = false;
    s->slot = nullptr;
    s->length = s->got = 0;
    return 1;
}

// Three bytes of type 0x10 become eight: 10 03 00 00 00 and the data. The data pointer may be null
// when length is 0, since the copy is then skipped.
std::vector<std::uint8_t> BuildRelayFrame(std::uint8_t type, const std::uint8_t* data, std::uint32_t length)
{
    std::vector<std::uint8_t> frame(kRelayHead + static_cast<std::size_t>(length));
    frame[0] = type;
    PutLe32(frame.data() + 1, length);
    if (length)
        std::memcpy(frame.data() + kRelayHead, data, length);
    return frame;
}

// The NUL that c_str() guarantees is sent as well: "abc" has N = 4 and a frame of 9 bytes.
std::vector<std::uint8_t> BuildRelayTextFrame(const std::string& text)
{
    return BuildRelayFrame(kRelayText, reinterpret_cast<const std::uint8_t*>(text.c_str()),
                           static_cast<std::uint32_t>(text.size() + 1));
}

// The limit depends on the type, and a length equal to the limit passes. The length is stored
// before the type is judged, so it is set for refused heads too.
RelayHeadCheck CheckRelayHead(const std::uint8_t head[kRelayHead], std::uint32_t* length)
{
    *length = Le32(head + 1);
    if (head[0] == kRelayMedia)
        return *length > kMaxVideoFrame ? kRelayHeadTooLong : kRelayHeadMedia;
    if (head[0] == kRelayText)
        return *length > kMaxRelayText ? kRelayHeadTooLong : kRelayHeadText;
    return kRelayHeadBadType;
}

RelayReadResult ReadRelayMessage(const ReadExactFn& readExact, FrameTarget& media, RelayMessage* out)
{
    if (!readExact(out->head, kRelayHead))
        return kRelayReadHeadFailed;
    switch (CheckRelayHead(out->head, &out->length)) {
    case kRelayHeadTooLong:
        // A refused head leaves its body unread in the stream, so the next read would not start at
        // a message head.
        return kRelayReadTooLong;
    case kRelayHeadBadType:
        return kRelayReadBadType;
    case kRelayHeadText:
        out->text[0] = '\0';
        if (out->length && !readExact(reinterpret_cast<std::uint8_t*>(out->text), out->length))
            return kRelayReadBodyFailed;
        // The head check caps the length at 1024 and the array has one more element, so this index
        // is always inside it.
        out->text[out->length] = '\0';
        out->answerOk = AnswerErrorCodeZero(out->text);
        return kRelayReadAnswer;
    case kRelayHeadMedia:
        break;
    }
    // An empty media message reports success without touching the target; out->length of 0 tells
    // it from a committed frame.
    if (out->length == 0)
        return kRelayReadMedia;
    std::uint8_t* slot = media.Begin(static_cast<std::int32_t>(out->length));
    if (!slot)
        return kRelayReadNoBuffer;
    // A body that fails here has had its Begin but gets no Commit.
    if (!readExact(slot, out->length))
        return kRelayReadBodyFailed;
    media.Commit();
    return kRelayReadMedia;
}

bool AnswerErrorCodeZero(const char* xml)
{
    char code[32];
    if (!xml || !QoGetXmlText(xml, "ErrorCode", code, sizeof code))
        return false;
    // The text must be exactly "0"; a value such as "00" does not count as success.
    return std::strcmp(code, "0") == 0;
}

int TalkPayloadLength(const std::uint8_t* packet, int length)
{
    if (!packet || length < kTalkLead + kTalkHeader)
        return -1;
    const std::uint32_t n = Le32(packet + kTalkLengthAt);
    // The payload limit is tested first, which keeps the cast and the sum within int. A payload of
    // 160 needs 3 + 24 + 160 = 187 bytes; surplus bytes are allowed.
    if (n > static_cast<std::uint32_t>(kMaxTalkPayload) || static_cast<int>(n) + kTalkLead + kTalkHeader > length)
        return -1;
    return static_cast<int>(n);
}

std::vector<std::uint8_t> BuildFwdAudioFrame(const std::uint8_t* packet, int length)
{
    const int n = TalkPayloadLength(packet, length);
    if (n < 0)
        return {};
    // Four bytes of start code and the 24-byte talk header precede the payload: n = 160 gives a
    // body of 188 and a relay frame of 193. The 3 lead bytes are left out.
    std::vector<std::uint8_t> body(static_cast<std::size_t>(n) + 28);
    body[0] = body[1] = body[2] = 0;
    body[3] = 2;
    std::memcpy(body.data() + 4, packet + kTalkLead, static_cast<std::size_t>(n) + kTalkHeader);
    return BuildRelayFrame(kRelayMedia, body.data(), static_cast<std::uint32_t>(body.size()));
}

DatagramKind ClassifyDatagram(const std::uint8_t* d, std::size_t n)
{
    if (!d || n == 0 || n > kMaxDatagram)
        return kDatagramDrop;
    // The STUN length is big-endian, unlike the other lengths here, and must match the datagram
    // exactly: 00 0C means 32 bytes in all.
    if (n >= 20 && d[0] == 1 && d[1] == 1 && n == 20 + (std::size_t{d[2]} << 8 | d[3]))
        return kDatagramStun;
    if (n >= 5 && d[0] == 0 && d[3] == '<' && d[4] == '?')
        return kDatagramSignal;
    // What is left is taken as RTP by size alone, 12 bytes being the fixed RTP header, so the more
    // specific tests must come first.
    return n >= 12 ? kDatagramRtp : kDatagramDrop;
}

bool DatagramSignalText(const std::uint8_t* d, std::size_t n, std::string* text)
{
    if (!d || n < kSignalHead)
        return false;
    const std::size_t length = d[1] | std::size_t{d[2]} << 8;
    if (kSignalHead + length > n)
        return false;
    const char* p = reinterpret_cast<const char*>(d + kSignalHead);
    // Stops at the first NUL or at the stated length, so a trailing 0 counted in the length does
    // not end up in the string.
    text->assign(p, strnlen(p, length));
    return true;
}

bool DatagramStreamKey(const std::uint8_t* d, std::size_t n, int headLen, int extLen, std::string* key)
{
    if (!d || headLen <= 0 || extLen < 0 || extLen > headLen || static_cast<std::size_t>(headLen) > n || n < 2)
        return false;
    // The extension content is the tail of the header: headLen 28 and extLen 12 put it at offset
    // 16.
    const std::uint8_t* ext = d + (headLen - extLen);
    char out[64];
    // The mask removes the RTP marker bit, leaving the payload type.
    if ((d[1] & 0x7F) == 117) {
        if (extLen < 8)
            return false;
        std::uint64_t number = 0;
        // Starts from the highest byte because the number is little-endian: 05 01 and six zeros
        // give "261:0".
        for (int i = 7; i >= 0; --i)
            number = number << 8 | ext[i];
        std::snprintf(out, sizeof out, "%" PRIu64 ":0", number);
    } else {
        if (extLen < 31)
            return false;
        const char* id = reinterpret_cast<const char*>(ext);
        // The id need not be terminated within its 30 bytes, hence the bounded length. "ABC" with
        // channel byte 0xFF gives "ABC:-1".
        std::snprintf(out, sizeof out, "%.*s:%d", static_cast<int>(strnlen(id, 30)), id,
                      static_cast<int>(static_cast<std::int8_t>(ext[30])));
    }
    key->assign(out);
    return true;
}
