/*
 * Enciphers a byte string with triple DES and turns bytes into hexadecimal text. EncryptEde pads
 * the input into m_output, then calls Apply three times, and each call rewrites that buffer in
 * place. Underneath, KeySchedule derives sixteen round keys from eight key bytes and Crypt takes
 * one block through the rounds. Bits are held one per byte, each 0 or 1, so that the tables can
 * index them directly. EncryptBlock and DecryptBlock do single DES on one block and leave m_output
 * alone.
 */
#include "tirvane/triple_des.h"

#include <cstring>

namespace {

// Standard DES tables; bit positions count from 1 at the most significant bit of
// the first byte.
constexpr std::uint8_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                  62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                  57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                  61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// The inverse of kIp: kIp moves bit 58 to position 1, and entry 58 here is 1, which moves it back.
constexpr std::uint8_t kFp[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                  38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                  36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                  34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
// Widens 32 bits to 48 by using the bits at the edge of each group of four twice, such as 4 and 5;
// the ends wrap round to 32 and 1.
constexpr std::uint8_t kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                 12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr std::uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                 2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Positions 8, 16 and so on up to 64 are absent: the lowest bit of each key byte is parity and has
// no effect, so key bytes 0x00 and 0x01 act alike.
constexpr std::uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                   10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                   63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                   14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr std::uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                                   23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                                   41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                                   44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, the length of a half, so after the last round both halves are back
// where they began.
constexpr std::uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr std::uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4,  13, 1, 5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4, 2,  11, 6,  7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4, 15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7, 2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7, 13, 15, 1,  3,  14,
     5,  2,  8,  4, 3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9, 10, 4,  5,  3},
    {12, 1,  10, 15, 9, 2,  6, 8,  0, 13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9, 14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8, 13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2, 15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8, 1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9, 3,  14, 5,  0,  12, 7, 1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2, 7,  11, 4,  1,  9,  12, 14, 2, 0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

void ToBits(const std::uint8_t* in, int nbytes, std::uint8_t* bits)
{
    // The highest bit comes first, as the tables expect: 0x41 becomes 0, 1, 0, 0, 0, 0, 0, 1.
    for (int i = 0; i < nbytes * 8; ++i) bits[i] = (in[i / 8] >> (7 - i % 8)) & 1;
}

void FromBits(const std::uint8_t* bits, int nbytes, std::uint8_t* out)
{
    for (int i = 0; i < nbytes; ++i) {
        std::uint8_t b = 0;
        for (int j = 0; j < 8; ++j) b = std::uint8_t(b << 1 | bits[8 * i + j]);
        out[i] = b;
    }
}

using RoundKeys = std::uint8_t[16][48];

void KeySchedule(const std::uint8_t key[8], RoundKeys& rk)
{
    std::uint8_t k[64], cd[56];
    ToBits(key, 8, k);
    for (int i = 0; i < 56; ++i) cd[i] = k[kPc1[i] - 1];
    for (int r = 0; r < 16; ++r) {
        for (int s = 0; s < kShifts[r]; ++s) {
            std::uint8_t c0 = cd[0], d0 = cd[28];
            // Each half rotates left on its own by one place. Moving 27 entries keeps cd[28] out
            // of the left half, and the saved first bit closes the circle. The shifts accumulate
            // from round to round because cd is never reset.
            std::memmove(cd, cd + 1, 27);
            cd[27] = c0;
            std::memmove(cd + 28, cd + 29, 27);
            cd[55] = d0;
        }
        for (int i = 0; i < 48; ++i) rk[r][i] = cd[kPc2[i] - 1];
    }
}

void Crypt(const RoundKeys& rk, bool decrypt, const std::uint8_t in[8], std::uint8_t out[8])
{
    std::uint8_t bits[64], lr[64];
    ToBits(in, 8, bits);
    for (int i = 0; i < 64; ++i) lr[i] = bits[kIp[i] - 1];
    std::uint8_t* l = lr;
    std::uint8_t* r = lr + 32;
    for (int round = 0; round < 16; ++round) {
        // Decryption is the same network with the round keys taken in reverse, 15 down to 0.
        const std::uint8_t* key = rk[decrypt ? 15 - round : round];
        std::uint8_t x[48], s[32], f[32];
        for (int i = 0; i < 48; ++i) x[i] = r[kE[i] - 1] ^ key[i];
        for (int box = 0; box < 8; ++box) {
            const std::uint8_t* b = x + 6 * box;
            // The outer two bits choose the row and the inner four the column. For 011011 in the
            // first box, row is 1 and col is 13, so entry 29 gives 5, written out as 0101.
            int row = b[0] << 1 | b[5];
            int col = b[1] << 3 | b[2] << 2 | b[3] << 1 | b[4];
            std::uint8_t v = kS[box][row * 16 + col];
            for (int j = 0; j < 4; ++j) s[4 * box + j] = (v >> (3 - j)) & 1;
        }
        for (int i = 0; i < 32; ++i) f[i] = s[kP[i] - 1];
        for (int i = 0; i < 32; ++i) {
            std::uint8_t t = r[i];
            r[i] = l[i] ^ f[i];
            l[i] = t;
        }
    }
    // The halves are swapped before the final permutation.
    std::uint8_t rl[64];
    // The loop exchanges the halves after the sixteenth round too, so r goes first here to undo
    // that; without it decryption would not reverse encryption.
    std::memcpy(rl, r, 32);
    std::memcpy(rl + 32, l, 32);
    for (int i = 0; i < 64; ++i) bits[i] = rl[kFp[i] - 1];
    FromBits(bits, 8, out);
}

} // namespace

void TripleDes::EncryptBlock(const std::uint8_t key[8], const std::uint8_t in[8], std::uint8_t out[8])
{
    RoundKeys rk;
    KeySchedule(key, rk);
    Crypt(rk, false, in, out);
}

void TripleDes::DecryptBlock(const std::uint8_t key[8], const std::uint8_t in[8], std::uint8_t out[8])
{
    RoundKeys rk;
    KeySchedule(key, rk);
    Crypt(rk, true, in, out);
}

void TripleDes::Apply(const std::uint8_t key[8], bool decrypt)
{
    RoundKeys rk;
    KeySchedule(key, rk);
    // One key schedule serves the whole buffer. Blocks do not depend on each other, so their order
    // is irrelevant, and the size must be a multiple of 8 or a tail would stay unchanged.
    for (std::size_t off = 0; off + 8 <= m_output.size(); off += 8) {
        std::uint8_t block[8];
        Crypt(rk, decrypt, m_output.data() + off, block);
        std::memcpy(m_output.data() + off, block, 8);
    }
}

const std::uint8_t* TripleDes::EncryptEde(const void* data, int length, const std::uint8_t k1[8],
                                          const std::uint8_t k2[8], const std::uint8_t k3[8])
{
    // A negative length or a null pointer is treated as empty input, which still yields one
    // enciphered block of padding.
    if (length < 0 || (length > 0 && !data)) length = 0;
    m_padPending = true;
    const std::size_t n = static_cast<std::size_t>(length);
    // There is always room for padding, and each padding byte holds the padding count. For 13
    // bytes, whole is 8, the buffer 16 and the padding three bytes of 3; for 16 bytes a full block
    // of eight 8s is added.
    const std::size_t whole = n / 8 * 8;
    m_output.assign(whole + 8, 0);
    if (n) std::memcpy(m_output.data(), data, n);
    if (m_padPending) {
        const std::uint8_t pad = std::uint8_t(8 - n % 8);
        for (std::size_t i = n; i < whole + 8; ++i) m_output[i] = pad;
        m_padPending = false;
    }
    // The middle pass decrypts, so with k1 equal to k2 the first two passes cancel and single DES
    // under k3 remains. The returned pointer refers to m_output and is good only until the next
    // EncryptEde.
    Apply(k1, false);
    Apply(k2, true);
    Apply(k3, false);
    return m_output.data();
}

int BytesToHexLower(const std::uint8_t* bytes, std::size_t n, char* out)
{
    static const char kDigits[] = "0123456789abcdef";
    // out needs 2 * n + 1 bytes: 0x3F becomes "3f" and a NUL, with 3 returned. For n of 0 only the
    // NUL is written and the result is 1.
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    out[2 * n] = '\0';
    return static_cast<int>(2 * n + 1);
}
