// The account-server wire: a 10-byte header in front of every message in both
// directions, read through a bounded reader (no struct is laid over packet bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tirvane {

inline constexpr std::size_t kHeaderSize = 10;
inline constexpr std::uint8_t kMagic1 = 0x53; // 'S'
inline constexpr std::uint8_t kMagic2 = 0x4B; // 'K'
inline constexpr std::uint8_t kRequestType = 4;
inline constexpr std::uint8_t kSuccessBit = 0x80;
// Replies with a longer body are refused before anything is allocated.
inline constexpr std::uint32_t kMaxBody = 0xA00000;

struct SkHeader {
    std::uint8_t magic1 = 0;
    std::uint8_t magic2 = 0;
    std::uint16_t reserved = 0;
    std::uint8_t type = 0;
    std::uint8_t command = 0;
    std::uint32_t length = 0;

    bool MagicOk() const { return magic1 == kMagic1 && magic2 == kMagic2; }
};

// All-or-nothing reads over a byte span: a read that does not fit fails and leaves
// the position where it was.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    bool U8(std::uint8_t* v);
    bool U16Le(std::uint16_t* v);
    bool U32Le(std::uint32_t* v);
    std::size_t Remaining() const { return m_bytes.size() - m_pos; }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
};

void EncodeHeader(std::uint8_t type, std::uint8_t command, std::uint32_t length,
                  std::uint8_t out[kHeaderSize]);
// False when fewer than 10 bytes are given; magic, type and length are the caller's
// to judge.
bool DecodeHeader(std::span<const std::uint8_t> bytes, SkHeader* header);

// The server's greeting is a header and a body whose first bytes (at most 32) are
// the session key. False when the body is longer than kMaxBody; otherwise *keep
// is the number of body bytes kept as the key (the rest is read and dropped).
inline constexpr std::size_t kMaxGreetingKey = 32;
bool GreetingKeyLength(const SkHeader& header, std::size_t* keep);
// A reply on an established connection is taken when its magic is right and its
// body no longer than kMaxBody; any other header ends the connection.
bool ReplyHeaderOk(const SkHeader& header);

} // namespace tirvane
