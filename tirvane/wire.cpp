/*
 * Converts the 10-byte message header to and from bytes, low byte first, and judges decoded
 * headers. DecodeHeader pulls the fields through ByteReader in wire order; GreetingKeyLength and
 * ReplyHeaderOk then apply the body limit, and of these two only ReplyHeaderOk looks at the magic.
 */
#include "tirvane/wire.h"

namespace tirvane {

bool ByteReader::U8(std::uint8_t* v)
{
    if (Remaining() < 1) return false;
    *v = m_bytes[m_pos++];
    return true;
}

bool ByteReader::U16Le(std::uint16_t* v)
{
    if (Remaining() < 2) return false;
    *v = std::uint16_t(m_bytes[m_pos] | m_bytes[m_pos + 1] << 8);
    m_pos += 2;
    return true;
}

bool ByteReader::U32Le(std::uint32_t* v)
{
    if (Remaining() < 4) return false;
    *v = std::uint32_t(m_bytes[m_pos]) | std::uint32_t(m_bytes[m_pos + 1]) << 8 |
         std::uint32_t(m_bytes[m_pos + 2]) << 16 | std::uint32_t(m_bytes[m_pos + 3]) << 24;
    m_pos += 4;
    return true;
}

void EncodeHeader(std::uint8_t type, std::uint8_t command, std::uint32_t length,
                  std::uint8_t out[kHeaderSize])
{
    out[0] = kMagic1;
    out[1] = kMagic2;
    out[2] = 0;
    out[3] = 0;
    out[4] = type;
    out[5] = command;
    // Low byte first, the order U32Le reads back: a length of 300 (0x12C) goes out as 2C 01 00 00.
    out[6] = std::uint8_t(length);
    out[7] = std::uint8_t(length >> 8);
    out[8] = std::uint8_t(length >> 16);
    out[9] = std::uint8_t(length >> 24);
}

bool DecodeHeader(std::span<const std::uint8_t> bytes, SkHeader* h)
{
    if (bytes.size() < kHeaderSize) return false;
    ByteReader r(bytes.first(kHeaderSize));
    return r.U8(&h->magic1) && r.U8(&h->magic2) && r.U16Le(&h->reserved) && r.U8(&h->type) &&
           r.U8(&h->command) && r.U32Le(&h->length);
}

bool GreetingKeyLength(const SkHeader& h, std::size_t* keep)
{
    // A 40-byte body keeps 32 and leaves 8 to drop; a 16-byte one keeps 16.
    if (h.length > kMaxBody) return false;
    *keep = h.length < kMaxGreetingKey ? h.length : kMaxGreetingKey;
    return true;
}

bool ReplyHeaderOk(const SkHeader& h)
{
    return h.MagicOk() && h.length <= kMaxBody;
}

} // namespace tirvane
