/*
 * Turns the bytes of a received datagram into fields and answers on the pack, then rewrites those
 * bytes for playback. ParseRtp has to run first: it sets m_recvLen, m_payloadType, m_headLen and
 * m_extLen, from which the key, key-frame and playback functions find their offsets. A screen's
 * key is split by SplitScreenKey and compared with the parts that RtpPackKeyParts finds in the
 * pack. PrepareRtpPack comes last, because it writes start codes over header and payload bytes
 * that the other functions read.
 */
#include "ruviru/rtp/rtp_pack.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr u8 kNalStapA = 24;

// All-or-nothing reads over the received bytes of a pack: every read says whether
// it was inside them.
class PackReader {
public:
    PackReader(const u8* data, int length) : m_data(data), m_size(length > 0 ? static_cast<size_t>(length) : 0) {}
    size_t Size() const { return m_size; }
    // Comparing count with m_size - offset avoids the wrap-around that offset + count could have;
    // the first test keeps the subtraction from going below zero.
    bool Has(size_t offset, size_t count) const { return offset <= m_size && count <= m_size - offset; }
    bool U8(size_t offset, u8* out) const
    {
        if (!Has(offset, 1))
            return false;
        *out = m_data[offset];
        return true;
    }
    bool U16(size_t offset, std::uint16_t* out) const
    {
        if (!Has(offset, 2))
            return false;
        *out = static_cast<std::uint16_t>((m_data[offset] << 8) | m_data[offset + 1]);
        return true;
    }
    bool U32(size_t offset, u32* out) const
    {
        if (!Has(offset, 4))
            return false;
        *out = (static_cast<u32>(m_data[offset]) << 24) | (static_cast<u32>(m_data[offset + 1]) << 16) |
               (static_cast<u32>(m_data[offset + 2]) << 8) | m_data[offset + 3];
        return true;
    }
    // Unchecked: callers prove the range first, with Has or PayloadOffset.
    const u8* At(size_t offset) const { return m_data + offset; }

private:
    const u8* m_data;
    size_t m_size;
};

PackReader ReaderOf(const CRtpPack* pack)
{
    // A length past the buffer is cut to its size, and a null buffer or negative length gives an
    // empty reader on which each checked read fails.
    int length = pack->m_recvLen;
    if (length > kRtpPackBytes)
        length = kRtpPackBytes;
    return PackReader(pack->m_data, pack->m_data ? length : 0);
}

// The payload offset when the pack has a header and at least one payload byte.
bool PayloadOffset(const CRtpPack* pack, size_t* offset)
{
    // A header that fills the whole datagram is refused too, so callers may read the byte at the
    // offset without another test.
    if (pack->m_headLen <= 0 || pack->m_headLen >= pack->m_recvLen || pack->m_recvLen > kRtpPackBytes)
        return false;
    *offset = static_cast<size_t>(pack->m_headLen);
    return true;
}

} // namespace

void CRtpPack::Release()
{
    m_timestamp = 0;
    m_seq = 0;
    m_headLen = 0;
    m_recvLen = 0;
    m_playPtr = nullptr;
    m_playLen = 0;
    m_payloadType = 0;
    m_next = nullptr;
    m_extLen = 0;
    std::memset(m_text, 0, sizeof m_text);
    // Stored last: whoever sees the flag set may refill the pack at once, and a field cleared
    // after this could wipe the new datagram's value.
    m_free.store(1, std::memory_order_release);
}

int RtpHeaderLength(CRtpPack* pack)
{
    pack->m_extLen = 0;
    const PackReader in = ReaderOf(pack);
    u8 b0 = 0, b1 = 0;
    if (in.U8(0, &b0) && in.U8(1, &b1) && b0 == 0x1A && b1 == 0xEE) {
        if (in.Has(0, kRtpPrivateHeader))
            return kRtpPrivateHeader;
        pack->m_free.store(1, std::memory_order_release);
        return 0;
    }
    if (!in.Has(0, kRtpFixedHeader)) {
        pack->m_free.store(1, std::memory_order_release);
        return 0;
    }
    // Example: b0 = 0x91 has one CSRC and the extension bit, so length starts at 12 + 4 = 16 and
    // the word count is read at 18. A count of 8 gives extLen 32 and a header of 16 + 4 + 32 = 52
    // bytes.
    size_t length = kRtpFixedHeader + 4u * (b0 & 0x0F);
    int extLen = 0;
    if (b0 & 0x10) {
        std::uint16_t words = 0;
        if (!in.U16(length + 2, &words)) { // profile word, then the length in words
            pack->m_free.store(1, std::memory_order_release);
            return 0;
        }
        extLen = 4 * words;
        length += 4u + static_cast<size_t>(extLen);
    }
    // The extension may announce up to 4 * 65535 bytes, so the total is checked before m_extLen is
    // stored; a refused header leaves it 0.
    if (!in.Has(0, length)) {
        pack->m_free.store(1, std::memory_order_release);
        return 0;
    }
    pack->m_extLen = extLen;
    return static_cast<int>(length);
}

bool ParseRtp(CRtpPack* pack, int length)
{
    if (length < 0 || length > kRtpPackBytes)
        length = 0;
    pack->m_recvLen = length;
    const PackReader in = ReaderOf(pack);
    std::uint16_t seq = 0;
    u32 ts = 0;
    u8 b1 = 0;
    // The results of these reads are ignored on purpose of the zeros above: a datagram too short
    // for a field leaves it 0, and RtpHeaderLength then rejects it.
    in.U16(2, &seq);
    in.U32(4, &ts);
    in.U8(1, &b1);
    pack->m_seq = seq;
    pack->m_timestamp = ts;
    pack->m_payloadType = b1 & 0x7F;
    // Marked taken before the header is measured, since RtpHeaderLength sets the flag back to free
    // on failure; the other order would keep a rejected pack taken.
    pack->m_free.store(0, std::memory_order_release);
    pack->m_headLen = RtpHeaderLength(pack);
    return pack->m_headLen > 0;
}

bool RtpPackKeyParts(CRtpPack* pack, const char** text, std::size_t* textLen, int* channel)
{
    if (pack->IsFree() || pack->m_headLen <= 0 || pack->m_extLen > pack->m_headLen)
        return false;
    const PackReader in = ReaderOf(pack);
    // Extension content ends where the payload begins: a 52-byte header with 32 content bytes puts
    // start at 20.
    const size_t start = static_cast<size_t>(pack->m_headLen - pack->m_extLen);
    if (pack->m_payloadType == kRtpType117) {
        if (!in.Has(start, 8))
            return false;
        // Little-endian: going from byte 7 down to 0 leaves the byte at start lowest.
        std::uint64_t raw = 0;
        for (int i = 7; i >= 0; --i)
            raw = (raw << 8) | *in.At(start + static_cast<size_t>(i));
        // The number as "%lld" writes it, without formatting each pack.
        const auto value = static_cast<std::int64_t>(raw);
        // Negating the unsigned form also works for the smallest 64-bit value, whose magnitude
        // does not fit a signed one.
        std::uint64_t magnitude = value < 0 ? 0 - raw : raw;
        char digits[24];
        int n = 0;
        // Digits come out lowest first and are copied back in reverse below. The body runs at
        // least once, so 0 becomes "0".
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        size_t len = 0;
        if (value < 0)
            pack->m_text[len++] = '-';
        while (n)
            pack->m_text[len++] = digits[--n];
        pack->m_text[len] = '\0';
        *text = pack->m_text;
        *textLen = len;
        *channel = 0; // byte 30 of the number's text is past its end
        return true;
    }
    // The channel byte sits 30 bytes into the key text, which ends at a NUL or there.
    if (!in.Has(start, kRtpKeyTextBound + 1))
        return false;
    // The text stays in the pack's own buffer and has no NUL when it fills all 30 bytes, so
    // callers must use textLen and must not keep the pointer past the pack's release.
    const char* t = reinterpret_cast<const char*>(in.At(start));
    *text = t;
    *textLen = strnlen(t, kRtpKeyTextBound);
    *channel = static_cast<signed char>(t[kRtpKeyTextBound]);
    return true;
}

bool RtpPackKey(CRtpPack* pack, char* out, int size)
{
    const char* text = nullptr;
    size_t len = 0;
    int channel = 0;
    if (!out || size <= 0 || !RtpPackKeyParts(pack, &text, &len, &channel))
        return false;
    const int n = std::snprintf(out, static_cast<size_t>(size), "%.*s:%d", static_cast<int>(len), text, channel);
    // snprintf returns the length it wanted, so n == size already means a cut key: "cam:0" needs a
    // size of 6.
    return n > 0 && n < size;
}

RtpScreenKey SplitScreenKey(const char* key)
{
    RtpScreenKey k;
    if (!key)
        return k;
    // The last colon separates the channel, so the text may hold colons itself: "a:b:1" gives
    // "a:b" and 1.
    const char* colon = std::strrchr(key, ':');
    if (!colon)
        return k;
    const size_t textLen = static_cast<size_t>(colon - key);
    if (textLen > kRtpKeyTextBound) // longer than any pack's key text
        return k;
    // The channel as "%d" writes a signed byte: '-' only before a non-zero value,
    // no leading zero, -128..127.
    const char* c = colon + 1;
    bool negative = false;
    if (*c == '-') {
        negative = true;
        ++c;
    }
    // Refuses an empty channel, "-0" and "01", which no formatted channel byte can equal.
    if (*c < '0' || *c > '9' || (*c == '0' && (c[1] != '\0' || negative)))
        return k;
    int value = 0;
    for (; *c; ++c) {
        if (*c < '0' || *c > '9')
            return k;
        value = value * 10 + (*c - '0');
        // Stops long digit strings before value can overflow. 128 passes here only for "-128"; a
        // plain "128" is refused after the sign is applied.
        if (value > 128)
            return k;
    }
    if (negative)
        value = -value;
    if (value < -128 || value > 127)
        return k;
    std::memcpy(k.text, key, textLen);
    k.text[textLen] = '\0';
    k.textLen = textLen;
    k.channel = value;
    k.valid = true;
    return k;
}

bool PackMatchesKey(CRtpPack* pack, const RtpScreenKey& key)
{
    if (!key.valid)
        return false;
    const char* text = nullptr;
    size_t len = 0;
    int channel = 0;
    return RtpPackKeyParts(pack, &text, &len, &channel) && channel == key.channel && len == key.textLen &&
           std::memcmp(text, key.text, len) == 0;
}

bool PackBelongsTo(CRtpPack* pack, const char* key)
{
    return key && PackMatchesKey(pack, SplitScreenKey(key));
}

bool IsRtpKeyFramePack(const CRtpPack* pack)
{
    const PackReader in = ReaderOf(pack);
    if (pack->m_payloadType == kRtpType110) {
        static const u8 kMark[9] = {0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01};
        // Fixed offsets from the datagram's start, independent of m_headLen.
        return pack->m_recvLen > 48 && in.Has(30, 9) && std::memcmp(in.At(30), kMark, 9) == 0;
    }
    size_t p = 0;
    if (!PayloadOffset(pack, &p))
        return false;
    if (pack->m_payloadType == kRtpType117) {
        static const u8 kStart[5] = {0x00, 0x00, 0x00, 0x01, 0x67};
        return p >= 4 && *in.At(p - 4) == '6' && in.Has(p, 5) && std::memcmp(in.At(p), kStart, 5) == 0;
    }
    const u8 n = *in.At(p);
    if ((n & 0x1F) == kNalStapA) {
        // A parameter set among the aggregated units starts a key frame too.
        size_t at = p + 1;
        std::uint16_t size = 0;
        // Ends at a zero or cut-off size, and each round moves at least three bytes on. With p =
        // 12 the first size is at 13 and its unit at 15; a size of 10 leads to the next size at
        // 25.
        while (in.U16(at, &size) && size > 0 && in.Has(at + 2, size)) {
            const u8 unit = *in.At(at + 2);
            if ((unit & 0xE0) == 0x60 && (unit & 0x1F) == 7)
                return true;
            at += 2u + size;
        }
        return false;
    }
    // The reference bits must both be set as well: 0x67 passes, 0x27 does not.
    return (n & 0xE0) == 0x60 && (n & 0x1F) == 7;
}

// Ask before PrepareRtpPack: with a 12-byte header and six aggregated units, the first start code
// begins at byte 1 and wipes the H.264 marker bit.
bool IsRtpFrameEndPack(const CRtpPack* pack)
{
    const PackReader in = ReaderOf(pack);
    u8 b = 0;
    switch (pack->m_payloadType) {
    case kRtpTypeH264:
        return in.U8(1, &b) && (b & 0x80) != 0;
    case kRtpType110:
        return in.U8(29, &b) && b == '1';
    case kRtpType117:
        return in.Size() >= 3 && in.U8(in.Size() - 3, &b) && b == '1';
    default:
        // Other types have no end mark here, so each pack counts as a complete frame.
        return true;
    }
}

namespace {

// An aggregate's units in place, each after a start code: the output is 2 bytes
// longer per unit, less the aggregate's header byte. Written front to back from
// 2k - 1 bytes before the payload when the header has room for that (every unit
// moves left), else back to front from 1 byte before it into the pack's spare
// tail (every unit moves right).
bool PrepareStapA(CRtpPack* pack, size_t h)
{
    u8* d = pack->m_data;
    const size_t end = static_cast<size_t>(pack->m_recvLen);
    size_t units = 0;
    size_t at = h + 1;
    // All sizes are checked before a byte moves, so a refused aggregate is left intact and the
    // later walks need no bounds tests.
    while (at < end) {
        if (end - at < 2)
            return false;
        const size_t size = (static_cast<size_t>(d[at]) << 8) | d[at + 1];
        if (size == 0 || size > end - at - 2)
            return false;
        at += 2 + size;
        ++units;
    }
    if (units == 0)
        return false;
    // Example: h = 12 with units of 10 and 5 bytes gives end = 32 and outLen = 19 + 4 = 23. Output
    // then starts at 12 - 3 = 9 and ends exactly at 32.
    const size_t outLen = end - h - 1 + 2 * units;
    if (2 * units - 1 <= h) {
        size_t out = h - (2 * units - 1);
        const size_t from = out;
        for (size_t in = h + 1; in < end;) {
            // Read before the writes, as the start code can cover this size field. Output never
            // passes the end of the current unit, so the next size is still whole.
            const size_t size = (static_cast<size_t>(d[in]) << 8) | d[in + 1];
            static const u8 kStart[4] = {0, 0, 0, 1};
            std::memmove(d + out + 4, d + in + 2, size);
            std::memcpy(d + out, kStart, 4);
            out += 4 + size;
            in += 2 + size;
        }
        pack->m_playPtr = d + from;
        pack->m_playLen = static_cast<int>(outLen);
        return true;
    }
    // The first unit already lies in place: its start code covers h - 1 to h + 2, the aggregate
    // header and size included. Each later unit moves two bytes further right than the one before,
    // so the last must go first.
    const size_t from = h - 1;
    if (from + outLen > kRtpPackBytes)
        return false; // no room behind the datagram either
    // Unit offsets first (at most one per two bytes), then moved last to first.
    size_t starts[kRtpPackBytes / 3];
    size_t k = 0;
    for (size_t in = h + 1; in < end; in += 2 + ((static_cast<size_t>(d[in]) << 8) | d[in + 1]))
        starts[k++] = in;
    size_t outEnd = from + outLen;
    while (k) {
        const size_t in = starts[--k];
        const size_t size = (static_cast<size_t>(d[in]) << 8) | d[in + 1];
        outEnd -= size;
        std::memmove(d + outEnd, d + in + 2, size);
        outEnd -= 4;
        d[outEnd] = 0;
        d[outEnd + 1] = 0;
        d[outEnd + 2] = 0;
        d[outEnd + 3] = 1;
    }
    pack->m_playPtr = d + from;
    pack->m_playLen = static_cast<int>(outLen);
    return true;
}

} // namespace

// Call once per pack, after key matching: with a 48-byte header and 32 extension bytes the channel
// is byte 46, and a single unit's start code overwrites 44 to 47.
bool PrepareRtpPack(CRtpPack* pack)
{
    pack->m_playPtr = nullptr;
    pack->m_playLen = 0;
    size_t h = 0;
    if (!PayloadOffset(pack, &h))
        return false;
    const size_t end = static_cast<size_t>(pack->m_recvLen);
    u8* d = pack->m_data;
    if (pack->m_payloadType != kRtpTypeH264) {
        pack->m_playPtr = d + h;
        pack->m_playLen = static_cast<int>(end - h);
        return true;
    }
    // Every header is at least 12 bytes, so the four bytes before h (and h + 1)
    // are inside the pack.
    const u8 n = d[h];
    size_t from = 0;
    if ((n & 0x1F) == kNalStapA)
        return PrepareStapA(pack, h);
    if ((n & 0x1F) >= 28) {
        if (end - h < 3)
            return false; // unit bytes with nothing behind them
        // True for anything but a first fragment, which has the start bit set and the end and
        // reserved bits clear.
        if ((d[h + 1] & 0xE0) != 0x80) {
            from = h + 2;
        } else {
            // Joins the top three bits of the first byte with the type from the second: 0x7C and
            // 0x85 give 0x65. The start code then ends on the first byte, directly before this
            // one.
            d[h + 1] = static_cast<u8>((n & 0xE0) | (d[h + 1] & 0x1F));
            from = h - 3;
            d[from] = 0;
            d[from + 1] = 0;
            d[from + 2] = 0;
            d[from + 3] = 1;
        }
    } else {
        from = h - 4;
        d[from] = 0;
        d[from + 1] = 0;
        d[from + 2] = 0;
        d[from + 3] = 1;
    }
    pack->m_playPtr = d + from;
    pack->m_playLen = static_cast<int>(end - from);
    return true;
}
