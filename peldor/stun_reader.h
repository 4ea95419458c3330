// Bounded big-endian reader over received bytes. Every read says whether it
// succeeded; nothing is read past the span, and a failed read leaves the cursor.
#pragma once

#include <cstddef>
#include <cstdint>

// Holds a pointer, not a copy, so the bytes must outlive the reader and the sub-readers taken from
// it. m_pos never exceeds m_size, which keeps the subtraction in Remaining from wrapping.
class StunReader {
public:
    // Null data forces the size to 0, so every later read of one or more bytes fails instead of
    // touching the pointer.
    StunReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(data ? size : 0) {}

    std::size_t Remaining() const { return m_size - m_pos; }
    std::size_t Position() const { return m_pos; }

    bool U8(std::uint8_t* out)
    {
        if (Remaining() < 1)
            return false;
        *out = m_data[m_pos++];
        return true;
    }
    // The first byte is the high one: 0x01 0x11 reads as 0x0111. On failure *out keeps its value.
    bool U16(std::uint16_t* out)
    {
        if (Remaining() < 2)
            return false;
        *out = static_cast<std::uint16_t>((m_data[m_pos] << 8) | m_data[m_pos + 1]);
        m_pos += 2;
        return true;
    }
    bool U32(std::uint32_t* out)
    {
        // Each byte is widened to 32 unsigned bits before its shift; as a plain int, a byte of
        // 0x80 or more shifted by 24 would reach the sign bit.
        if (Remaining() < 4)
            return false;
        *out = (std::uint32_t{m_data[m_pos]} << 24) | (std::uint32_t{m_data[m_pos + 1]} << 16) |
               (std::uint32_t{m_data[m_pos + 2]} << 8) | std::uint32_t{m_data[m_pos + 3]};
        m_pos += 4;
        return true;
    }
    // A sub-reader over the next length bytes, which are consumed.
    bool Span(std::size_t length, StunReader* out)
    {
        // Compared with what remains, not as m_pos + length, which could overflow for a huge
        // length.
        if (length > Remaining())
            return false;
        *out = StunReader(m_data + m_pos, length);
        m_pos += length;
        return true;
    }
    bool Bytes(std::size_t length, std::uint8_t* out)
    {
        if (length > Remaining())
            return false;
        for (std::size_t i = 0; i < length; ++i)
            out[i] = m_data[m_pos + i];
        m_pos += length;
        return true;
    }
    bool Skip(std::size_t length)
    {
        if (length > Remaining())
            return false;
        m_pos += length;
        return true;
    }
    // The next unread byte, without a bound; pair it with Remaining.
    const std::uint8_t* Here() const { return m_data + m_pos; }

private:
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_pos = 0;
};

// Big-endian writes into a buffer the caller has sized.
inline std::uint8_t* StunPut16(std::uint8_t* at, std::uint16_t v)
{
    at[0] = static_cast<std::uint8_t>(v >> 8);
    at[1] = static_cast<std::uint8_t>(v);
    // The returned position lets calls be chained field after field.
    return at + 2;
}
inline std::uint8_t* StunPut32(std::uint8_t* at, std::uint32_t v)
{
    at[0] = static_cast<std::uint8_t>(v >> 24);
    at[1] = static_cast<std::uint8_t>(v >> 16);
    at[2] = static_cast<std::uint8_t>(v >> 8);
    at[3] = static_cast<std::uint8_t>(v);
    return at + 4;
}
