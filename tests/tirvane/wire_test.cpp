/*
 * Checks the byte layout of the wire header, the bounds checks of the byte reader, and how the
 * settings file yields field keys and time-outs. The wire tests work on arrays in memory, while
 * the settings test writes small files to a temporary directory and reads them back through the
 * loaders.
 */
#include "tirvane/wire.h"

#include <gtest/gtest.h>

#include <vector>

#include "tirvane/settings.h"

#include <fstream>
#include <filesystem>

using namespace tirvane;

namespace {

TEST(Wire, HeaderRoundTrip)
{
    std::uint8_t b[kHeaderSize];
    EncodeHeader(4, 0x87, 0xA00000, b);
    // The length is stored low byte first, so 0xA00000 becomes 00 00 A0 00.
    const std::uint8_t expect[] = {'S', 'K', 0, 0, 4, 0x87, 0x00, 0x00, 0xA0, 0x00};
    EXPECT_EQ(std::vector<std::uint8_t>(b, b + 10), std::vector<std::uint8_t>(expect, expect + 10));
    SkHeader h;
    ASSERT_TRUE(DecodeHeader(b, &h));
    EXPECT_TRUE(h.MagicOk());
    EXPECT_EQ(h.type, 4);
    EXPECT_EQ(h.command, 0x87);
    EXPECT_EQ(h.length, 0xA00000u);
    EXPECT_FALSE(DecodeHeader(std::span<const std::uint8_t>(b, 9), &h));
    b[0] = 'X';
    // Decoding checks only that ten bytes are there; a wrong magic still decodes, so the caller
    // has to ask MagicOk.
    ASSERT_TRUE(DecodeHeader(b, &h));
    EXPECT_FALSE(h.MagicOk());
}

TEST(Wire, ReaderIsAllOrNothing)
{
    const std::uint8_t b[] = {1, 2, 3};
    ByteReader r(b);
    std::uint32_t v32;
    // A refused read consumes nothing: all three bytes remain, the next read takes 01 02 as
    // 0x0201, and one byte is left for U8.
    EXPECT_FALSE(r.U32Le(&v32));
    EXPECT_EQ(r.Remaining(), 3u);
    std::uint16_t v16;
    EXPECT_TRUE(r.U16Le(&v16));
    EXPECT_EQ(v16, 0x0201);
    EXPECT_FALSE(r.U16Le(&v16));
    std::uint8_t v8;
    EXPECT_TRUE(r.U8(&v8));
    EXPECT_FALSE(r.U8(&v8));
}

TEST(Settings, KeyFileCases)
{
    auto dir = std::filesystem::temp_directory_path() / ("tirvane_keys_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        const char* text;
        bool ok;
        const char* why; // part of the reason
    };
    // The first row shows that spaces round the equals sign and lower-case digits are accepted.
    // The third has 14 digits, seven bytes where eight are needed; the fourth ends in xx, which is
    // not hexadecimal; the last has a good K1 in the wrong section.
    const Case cases[] = {
        {"[FIELD_KEYS]\nK1=0011223344556677\nK2=8899AABBCCDDEEFF\nK3 = 0123456789abcdef\n", true, ""},
        {"[FIELD_KEYS]\nK1=0011223344556677\nK2=8899aabbccddeeff\n", false, "K3 is missing"},
        {"[FIELD_KEYS]\nK1=00112233445566\nK2=8899aabbccddeeff\nK3=0123456789abcdef\n", false, "K1 is not"},
        {"[FIELD_KEYS]\nK1=0011223344556677\nK2=8899aabbccddeexx\nK3=0123456789abcdef\n", false, "K2 is not"},
        {"[OTHER]\nK1=0011223344556677\n", false, "K1 is missing"},
    };
    for (const auto& c : cases) {
        auto path = (dir / "Tirvane.ini").string();
        std::ofstream(path) << c.text;
        FieldKeys k;
        std::string why;
        EXPECT_EQ(LoadFieldKeys(path, &k, &why), c.ok) << c.text;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(why.find("8899"), std::string::npos); // never quotes a key
        if (c.ok) {
            EXPECT_EQ(k.k2[0], 0x88);
            EXPECT_EQ(k.k3[7], 0xef);
        }
    }
    FieldKeys k;
    std::string why;
    EXPECT_FALSE(LoadFieldKeys((dir / "absent.ini").string(), &k, &why));
    EXPECT_NE(why.find("cannot read"), std::string::npos);

    auto path = (dir / "t.ini").string();
    // Each value is judged alone: -4 and abc leave their fields at 10000, while the good 250
    // beside them still counts.
    std::ofstream(path) << "[TIMEOUTS]\nWAIT_MS=250\nAGE_MS=-4\nCONNECT_MS=abc\n";
    StackSettings s;
    LoadTimeouts(path, &s);
    EXPECT_EQ(s.waitMs, 250);
    EXPECT_EQ(s.ageMs, 10000);
    EXPECT_EQ(s.connectMs, 10000);
    std::filesystem::remove_all(dir);
}

} // namespace
