// The simulated account server spoken to with raw bytes and OpenSSL, so that its
// own behaviour is checked without the client.
#include "sim/account/account_server.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

namespace {

// The same three keys go into the server's config and into Cipher, so both sides agree. Their
// bytes all differ, so keys mixed up or put in the wrong order would show.
const std::uint8_t kK1[8] = {1, 2, 3, 4, 5, 6, 7, 8}, kK2[8] = {9, 10, 11, 12, 13, 14, 15, 16},
                   kK3[8] = {17, 18, 19, 20, 21, 22, 23, 24};

// Two lowercase digits per byte, high half first: 0x9A becomes "9a".
std::string Hex(const unsigned char* p, std::size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(d[p[i] >> 4]);
        s.push_back(d[p[i] & 15]);
    }
    return s;
}

// Triple DES in ECB mode with k1, k2 and k3 joined to a 24-byte key, returned as hex. OpenSSL pads
// to the next multiple of 8, so "demo" gives 8 bytes, or 16 digits. The output buffer holds 512
// bytes, which limits the plain text to 511.
std::string Cipher(const std::string& plain)
{
    unsigned char key[24];
    std::memcpy(key, kK1, 8);
    std::memcpy(key + 8, kK2, 8);
    std::memcpy(key + 16, kK3, 8);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    unsigned char out[512];
    int a = 0, b = 0;
    EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, key, nullptr);
    EVP_EncryptUpdate(ctx, out, &a, reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out + a, &b);
    EVP_CIPHER_CTX_free(ctx);
    return Hex(out, static_cast<std::size_t>(a + b));
}

// Returns the digest as 32 hex digits. The login encrypts this text, not the 16 raw bytes.
std::string Md5(const std::string& s)
{
    unsigned char d[16];
    unsigned n;
    EVP_Digest(s.data(), s.size(), d, &n, EVP_md5(), nullptr);
    return Hex(d, 16);
}

// A 10-byte header, then the body: S, K, two zeros, 4, the command, and the body length in four
// bytes, low byte first. A body of 300 bytes has the length bytes 0x2C, 1, 0, 0.
std::string Frame(std::uint8_t command, const std::string& body)
{
    std::string m = {'S', 'K', 0, 0, 4, static_cast<char>(command)};
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<char>(body.size() >> (8 * i)));
    return m + body;
}

struct Reply {
    std::string header, body;
};

// Reads exactly one frame. Receive may hand over less than asked for, so header and body are each
// read in a loop, and a close or error partway gives false. An empty body succeeds without another
// read.
bool ReadReply(CActiveSocket& s, Reply* r)
{
    r->header.assign(10, '\0');
    for (std::size_t got = 0; got < 10;) {
        int n = s.Receive(r->header.data() + got, 10 - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    std::uint32_t len = 0;
    // The cast to unsigned char comes first, since a signed char of 0x80 or more would otherwise
    // spread ones over the higher bytes.
    for (int i = 0; i < 4; ++i) len |= std::uint32_t(static_cast<unsigned char>(r->header[6 + i])) << (8 * i);
    r->body.assign(len, '\0');
    for (std::size_t got = 0; got < len;) {
        int n = s.Receive(r->body.data() + got, len - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Starts a fresh server for each test, with the keys copied into the config before the server is
// built from it. Failures use EXPECT here, since ASSERT cannot be used in a constructor or in a
// function that returns a value.
class SimAccount : public ::testing::Test {
protected:
    SimAccount()
    {
        std::memcpy(config.k1, kK1, 8);
        std::memcpy(config.k2, kK2, 8);
        std::memcpy(config.k3, kK3, 8);
        server = std::make_unique<sim::AccountServer>(config);
        EXPECT_TRUE(server->Start());
    }
    // Connects, reads the greeting and logs in; returns the login reply command.
    int Login(CActiveSocket& s, const std::string& password)
    {
        EXPECT_TRUE(s.Open("127.0.0.1", server->Port(), 2000));
        Reply greet;
        EXPECT_TRUE(ReadReply(s, &greet));
        // The greeting's body is sent back encrypted as Key, which lets the server check that both
        // sides hold the same field keys.
        std::string body = "<Login><Key>" + Cipher(greet.body) + "</Key><Account>" + Cipher("demo") +
                           "</Account><Password>" + Cipher(Md5(password)) + "</Password></Login>";
        std::string m = Frame(2, body);
        EXPECT_TRUE(s.Send(m.data(), m.size()));
        Reply r;
        EXPECT_TRUE(ReadReply(s, &r));
        // Unsigned, so that 0x82 compares as 130 and not as a negative number.
        return static_cast<unsigned char>(r.header[5]);
    }
    sim::AccountServerConfig config;
    std::unique_ptr<sim::AccountServer> server;
};

TEST_F(SimAccount, GreetsAndChecksTheLoginFields)
{
    CActiveSocket a, b;
    // An accepted request is answered with its command plus 0x80, so login 2 gives 0x82. A refused
    // one returns the bare 2.
    EXPECT_EQ(Login(a, "demo123"), 0x82);
    EXPECT_EQ(Login(b, "nope"), 0x02);
    auto logins = server->Logins();
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[0].key, "sim-greeting-key");
    EXPECT_TRUE(logins[0].ok);
    EXPECT_FALSE(logins[1].ok);
}

TEST_F(SimAccount, AnswersAndRecordsRequestsAndMisbehaves)
{
    CActiveSocket s;
    ASSERT_EQ(Login(s, "demo123"), 0x82);
    std::string m = Frame(26, "<GetDevGroup><User>demo</User></GetDevGroup>");
    ASSERT_TRUE(s.Send(m.data(), m.size()));
    Reply r;
    ASSERT_TRUE(ReadReply(s, &r));
    EXPECT_EQ(static_cast<unsigned char>(r.header[5]), 0x9A);
    EXPECT_NE(r.body.find("<DevGroups>"), std::string::npos);

    // Each queued misbehaviour is used up by one request, in the order queued: the next reply
    // starts with XK, and the one after it carries 26 instead of 0x9A.
    server->QueueMisbehaviour(sim::Misbehaviour::WrongMagic);
    server->QueueMisbehaviour(sim::Misbehaviour::Failure);
    ASSERT_TRUE(s.Send(m.data(), m.size()));
    ASSERT_TRUE(ReadReply(s, &r));
    EXPECT_EQ(r.header.substr(0, 2), "XK");
    ASSERT_TRUE(s.Send(m.data(), m.size()));
    ASSERT_TRUE(ReadReply(s, &r));
    EXPECT_EQ(static_cast<unsigned char>(r.header[5]), 26);

    auto reqs = server->Requests();
    // Both misbehaving answers still count as recorded requests, while the login is kept apart in
    // Logins.
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].command, 26);
    EXPECT_EQ(reqs[0].body, "<GetDevGroup><User>demo</User></GetDevGroup>");
}

TEST(SimAccountKeys, ReadsTheKeyFile)
{
    std::string path = ::testing::TempDir() + "sim_keys.ini";
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs("[FIELD_KEYS]\nK1=0102030405060708\nK2=090A0B0C0D0E0F10\nK3=1112131415161718\n", f);
    std::fclose(f);
    sim::AccountServerConfig c;
    ASSERT_TRUE(sim::ReadKeyFile(path, &c));
    // Each key is 16 hex digits, read left to right into 8 bytes, so the second pair of K2 is
    // k2[1].
    EXPECT_EQ(c.k2[1], 0x0A);
    EXPECT_EQ(c.k3[7], 0x18);
    std::remove(path.c_str());
    // The file is gone by now, and a missing file has to be reported as failure.
    EXPECT_FALSE(sim::ReadKeyFile(path, &c));
}

} // namespace
