/*
 * Checks MD5, single DES blocks and the triple-DES field encryption against published vectors and
 * against OpenSSL given the same input. Small helpers bring both sides to lowercase hex, so
 * results compare as strings. The lengths are chosen around block edges, where padding adds a
 * further block.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "tirvane/md5.h"
#include "tirvane/stack_client.h"
#include "tirvane/triple_des.h"

namespace {

// Room for the NUL that BytesToHexLower writes, which is then dropped. That function has its own
// test against literal text, since a mistake in it could hide here.
std::string Hex(const unsigned char* p, std::size_t n)
{
    std::string out(2 * n + 1, '\0');
    BytesToHexLower(p, n, out.data());
    out.pop_back();
    return out;
}

std::string OpenSslMd5(const std::string& text)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(text.data(), text.size(), d, &n, EVP_md5(), nullptr);
    return Hex(d, n);
}

// The three keys are laid end to end, as EDE3 expects: encrypt with k1, decrypt with k2, encrypt
// with k3. ECB uses no IV.
std::string OpenSsl3Des(const FieldKeys& k, const std::string& plain)
{
    unsigned char key[24];
    std::memcpy(key, k.k1, 8);
    std::memcpy(key + 8, k.k2, 8);
    std::memcpy(key + 16, k.k3, 8);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<unsigned char> out(plain.size() + 16);
    int n1 = 0, n2 = 0;
    EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, key, nullptr); // PKCS#7 padding by default
    EVP_EncryptUpdate(ctx, out.data(), &n1, reinterpret_cast<const unsigned char*>(plain.data()),
                      static_cast<int>(plain.size()));
    // Update holds back the unfinished block and Final pads it: 119 bytes give 112, then 8 more,
    // hence the write at offset n1.
    EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    return Hex(out.data(), static_cast<std::size_t>(n1 + n2));
}

std::string Md5Of(const std::string& s)
{
    Md5Context c;
    c.Update(s.data(), static_cast<int>(s.size()));
    return c.HexDigest();
}

TEST(Md5, Rfc1321Vectors)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : cases) EXPECT_EQ(Md5Of(text), digest) << text;
}

TEST(Md5, PaddingBoundariesAndPiecewiseUpdatesMatchOpenSsl)
{
    // MD5 adds one marker byte and eight length bytes: 55 + 9 = 64 fills one block, 56 spills into
    // a second. 119 and 120 repeat this one block later.
    for (int n : {55, 56, 57, 63, 64, 65, 119, 120, 128, 1000}) {
        std::string s;
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(i * 31 + 7));
        EXPECT_EQ(Md5Of(s), OpenSslMd5(s)) << n;
        Md5Context c; // the same bytes in uneven pieces
        for (int i = 0; i < n;) {
            // Steps run 1, 2, 4, 8, 3 and so on, so pieces start at varying offsets in the block;
            // min stops the last at n.
            int step = std::min(n - i, 1 + i % 13);
            c.Update(s.data() + i, step);
            i += step;
        }
        EXPECT_EQ(c.HexDigest(), OpenSslMd5(s)) << n;
    }
}

TEST(Md5, HexDigestIsStableAndLowercase)
{
    Md5Context c;
    c.Update("password", 8);
    std::string first = c.HexDigest();
    EXPECT_EQ(c.HexDigest(), first);
    // Finishing again must not pad the context a second time.
    c.Final();
    EXPECT_EQ(c.HexDigest(), first);
    EXPECT_EQ(first, "5f4dcc3b5aa765d61d8327deb882cf99");
}

TEST(Des, Fips81EcbVector)
{
    const std::uint8_t key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const char* plain = "Now is the time for all ";
    const char* expect[3] = {"3fa40e8a984d4815", "6a271787ab8883f9", "893d51ec4b563b53"};
    for (int b = 0; b < 3; ++b) {
        std::uint8_t out[8], back[8];
        // Blocks are enciphered independently, so the 24 characters are checked as three separate
        // cases.
        TripleDes::EncryptBlock(key, reinterpret_cast<const std::uint8_t*>(plain) + 8 * b, out);
        EXPECT_EQ(Hex(out, 8), expect[b]);
        TripleDes::DecryptBlock(key, out, back);
        EXPECT_EQ(std::memcmp(back, plain + 8 * b, 8), 0);
    }
}

TEST(BytesToHexLower, WritesNulAndCount)
{
    const std::uint8_t b[] = {0x00, 0x0f, 0xa5, 0xff};
    char out[9];
    std::memset(out, 'z', sizeof out);
    // Eight digits and the NUL make 9, the exact size of the buffer.
    EXPECT_EQ(BytesToHexLower(b, 4, out), 9);
    EXPECT_STREQ(out, "000fa5ff");
}

// Three different keys, so using them in the wrong order would show against OpenSSL.
class FieldCipher : public ::testing::Test {
protected:
    FieldKeys keys{{0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1},
                   {0x0e, 0x32, 0x92, 0x32, 0xea, 0x6d, 0x0d, 0x73},
                   {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07, 0x18}};
};

TEST_F(FieldCipher, EveryLengthUpTo200MatchesOpenSsl)
{
    std::string field;
    for (int n = 0; n <= 200; ++n) {
        std::string hex = CStackClient::EncryptField(keys, field.data(), n);
        // Padding is always added, even to full blocks: 7 bytes give 16 characters, 8 give 32, 200
        // give 416.
        ASSERT_EQ(hex.size(), static_cast<std::size_t>(16 * (n / 8 + 1))) << n;
        EXPECT_EQ(hex, OpenSsl3Des(keys, field)) << n;
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << n;
        // Appended after the checks, so the field holds exactly n bytes in each round.
        field.push_back(static_cast<char>('A' + n % 50));
    }
}

TEST_F(FieldCipher, CallerBufferForm)
{
    // 119 bytes are 15 blocks, 240 characters: the longest field a 256-character
    // buffer holds. 120 bytes need 256 characters and the NUL.
    std::string f119(119, 'u'), f120(120, 'u'), f127(127, 'u');
    char out[256];
    // The result counts the NUL: 240 + 1. One more input byte needs 257 and returns 0.
    EXPECT_EQ(CStackClient::EncryptField(keys, f119.data(), 119, out, sizeof out), 241);
    EXPECT_EQ(std::strlen(out), 240u);
    EXPECT_EQ(CStackClient::EncryptField(keys, f120.data(), 120, out, sizeof out), 0); // refused, not overrun
    // The longest text of the exports (127 characters) still enciphers whole.
    EXPECT_EQ(CStackClient::EncryptField(keys, f127.data(), 127).size(), 256u);
    // A 32-character digest gains a whole padding block: 40 bytes, 80 characters.
    std::string md5 = Md5Of("x");
    EXPECT_EQ(CStackClient::EncryptField(keys, md5.data(), 32).size(), 80u);
    EXPECT_EQ(CStackClient::EncryptField(keys, "", 0).size(), 16u);
}

} // namespace
