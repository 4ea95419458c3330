// MD5 digest (RFC 1321) of one message, written as lowercase hexadecimal.
#pragma once

#include <cstdint>
#include <string>

class Md5Context {
public:
    Md5Context();
    void Update(const void* data, int length);
    // Pads and stores the digest once; later calls do nothing.
    void Final();
    // 32 lowercase hexadecimal characters; the same text on every call.
    std::string HexDigest();
    const std::uint8_t* Digest() const { return m_digest; }

private:
    void Reset();
    void Transform(const std::uint8_t block[64]);

    std::uint32_t m_state[4];
    std::uint64_t m_bits;
    std::uint8_t m_buffer[64];
    int m_fill;
    std::uint8_t m_finished;
    std::uint8_t m_digest[16];
};
