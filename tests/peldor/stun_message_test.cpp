/*
 * Checks the STUN message coding in both directions against bytes written out by hand and answers
 * captured from real servers. Header() lays down a fixed id and whatever length a test asks for,
 * so a test can also build a message whose header disagrees with its contents. Encoding tests
 * compare whole byte strings, while parsing tests go through Parse() and then look at the
 * addresses, texts and error code found. Two kinds of bad input are kept apart: a fault in the
 * header yields no message, but a fault in an attribute yields a message with what came before it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "peldor/stun_message.h"

namespace {
using Bytes = std::vector<std::uint8_t>;

// All sixteen bytes differ, so a shifted or swapped byte shows up in a comparison.
const StunTransactionId kId = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                               0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};

// Builds the 20 header bytes: type and length with the high byte first, then the id. The length
// counts only the attributes that follow, so Header(0x0101, 12) announces 32 bytes in all. Nothing
// checks it against what the caller appends.
Bytes Header(std::uint16_t type, std::uint16_t length)
{
    Bytes b = {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
               static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    b.insert(b.end(), kId.begin(), kId.end());
    return b;
}

Bytes Fixture(const char* name)
{
    // A file that cannot be opened gives an empty result, not an error, so callers have to check
    // the size.
    std::ifstream in(std::string(CAMC_FIXTURES) + "/stun/" + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Endpoint(const sockaddr_in& a)
{
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

std::unique_ptr<CStunMessage> Parse(const Bytes& b, StunParseError* error = nullptr)
{
    return CreateStunMessage(b.data(), b.size(), error);
}
}

TEST(StunMessage, BindingRequestGoldenBytes)
{
    CStunBindingRequestMessage plain;
    plain.SetTransactionId(kId);
    EXPECT_EQ(plain.Encode(), Header(0x0001, 0));

    CStunBindingRequestMessage change;
    change.SetTransactionId(kId);
    change.AddAttribute(std::make_unique<CStunChangeRequestAttribute>(STUN_CHANGE_BOTH));
    Bytes expected = Header(0x0001, 8);
    // Type 3 with a value of 4 bytes; the flags 4 (change IP) and 2 (change port) together make 6.
    expected.insert(expected.end(), {0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0x06});
    EXPECT_EQ(change.Encode(), expected);
    // The 8 bytes are 4 of attribute header and 4 of value; the 20 of the message header are not
    // counted.
    EXPECT_EQ(change.MessageLength(), 8);
}

TEST(StunMessage, AttributesEncodeInTypeOrderAndRoundTrip)
{
    CStunBindingResponseMessage m;
    m.SetTransactionId(kId);
    // The attributes go in as types 9, 5, 1, 1, 10 and 6, but must come out as 1, 5, 6, 9 and 10.
    m.AddAttribute(std::make_unique<CStunErrorCodeAttribute>(420, "Bad!"));
    m.AddAttribute(std::make_unique<CStunAddressAttribute>(STUN_ATTR_CHANGED_ADDRESS, 3479, 0x7f000002));
    m.AddAttribute(std::make_unique<CStunAddressAttribute>(STUN_ATTR_MAPPED_ADDRESS, 1, 0x01020304));
    // A second attribute of a type replaces the first.
    m.AddAttribute(std::make_unique<CStunAddressAttribute>(STUN_ATTR_MAPPED_ADDRESS, 40000, 0xc0a80001));
    m.AddAttribute(std::make_unique<CStunUnknownAttributes>(std::vector<std::uint16_t>{0x0020, 0x8022, 0x0030}));
    m.AddAttribute(std::make_unique<CStunUsernameAttribute>("user"));
    // A null attribute is refused and leaves the message as it was, as the bytes below confirm.
    EXPECT_FALSE(m.AddAttribute(nullptr));

    Bytes wire = m.Encode();
    // Each term is a value plus its 4-byte attribute header: two addresses, the user name, the
    // error code and the unknown types, 56 bytes in all.
    Bytes expected = Header(0x0101, 12 + 12 + 8 + 12 + 12);
    expected.insert(expected.end(), {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x9c, 0x40, 0xc0, 0xa8, 0x00, 0x01});
    expected.insert(expected.end(), {0x00, 0x05, 0x00, 0x08, 0x00, 0x01, 0x0d, 0x97, 0x7f, 0x00, 0x00, 0x02});
    expected.insert(expected.end(), {0x00, 0x06, 0x00, 0x04, 'u', 's', 'e', 'r'});
    // Code 420 is split into its hundreds, 4, and the rest, 20 or 0x14.
    expected.insert(expected.end(), {0x00, 0x09, 0x00, 0x08, 0x00, 0x00, 0x04, 0x14, 'B', 'a', 'd', '!'});
    // Odd count: the last type is repeated.
    expected.insert(expected.end(), {0x00, 0x0a, 0x00, 0x08, 0x00, 0x20, 0x80, 0x22, 0x00, 0x30, 0x00, 0x30});
    EXPECT_EQ(wire, expected);

    auto back = Parse(wire);
    ASSERT_TRUE(back);
    sockaddr_in a{};
    ASSERT_TRUE(back->GetMappedAddress(&a));
    EXPECT_EQ(Endpoint(a), "192.168.0.1:40000");
    ASSERT_TRUE(back->GetChangedAddress(&a));
    EXPECT_EQ(Endpoint(a), "127.0.0.2:3479");
    // An attribute that was never added is reported as absent.
    EXPECT_FALSE(back->GetSourceAddress(&a));
    std::string reason;
    EXPECT_EQ(back->ErrorCode(&reason), 420);
    EXPECT_EQ(reason, "Bad!");
    auto* unknown = dynamic_cast<const CStunUnknownAttributes*>(back->GetAttribute(STUN_ATTR_UNKNOWN_ATTRIBUTES));
    ASSERT_TRUE(unknown);
    // Three types went in and four come back, because the repeated filler cannot be told from a
    // real entry.
    EXPECT_EQ(unknown->Types(), (std::vector<std::uint16_t>{0x0020, 0x8022, 0x0030, 0x0030}));
}

TEST(StunMessage, ToTextLines)
{
    CStunBindingRequestMessage m;
    m.SetTransactionId(kId);
    m.AddAttribute(std::make_unique<CStunAddressAttribute>(STUN_ATTR_SOURCE_ADDRESS, 3478, 0x7f000001));
    m.AddAttribute(std::make_unique<CStunChangeRequestAttribute>(STUN_CHANGE_IP));
    m.AddAttribute(std::make_unique<CStunPasswordAttribute>("secret"));
    // Encoding comes before the text because the expected header line carries the encoded length:
    // 12 for the address, 8 for the change request and 4 + 6 for the password, which is not
    // padded, make 30.
    m.Encode();
    std::string text = m.ToText();
    EXPECT_NE(text.find("STUN header: Message Type = 0x0001, Message Length = 30, Transaction ID = "
                        "0x101112131415161718191A1B1C1D1E1F\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Change request attribute: Change IP\n"), std::string::npos);
    EXPECT_NE(text.find("Source address attribute: 4, Address Family: 1, Port: 3478, IP Address: 127.0.0.1\n"),
              std::string::npos);
    // The password counts towards the length, but its characters must not show up in the text.
    EXPECT_EQ(text.find("secret"), std::string::npos);
}

TEST(StunMessage, TransactionIdsCarryTheCounterInByteZero)
{
    CStunBindingRequestMessage a, b;
    // Two messages made one after the other differ by one in the first id byte. The cast makes 255
    // + 1 wrap to 0, so the check holds wherever the counter stands.
    EXPECT_EQ(static_cast<std::uint8_t>(a.TransactionId()[0] + 1), b.TransactionId()[0]);
    EXPECT_NE(a.TransactionId(), b.TransactionId());
}

struct CapturedCase {
    const char* file;
    std::uint16_t type;
    const char* mapped;   // empty: none
    const char* changed;  // empty: none
    int error;
};

TEST(StunMessage, ParsesResponsesCapturedFromRealServers)
{
    const CapturedCase cases[] = {
        {"stund_binding_response.bin", 0x0101, "127.0.0.1:58571", "127.0.0.2:13479", 0},
        {"stund_change_response.bin", 0x0101, "127.0.0.1:46113", "127.0.0.2:13479", 0},
        {"coturn_binding_response.bin", 0x0101, "127.0.0.1:34661", "127.0.0.1:13490", 0},
        // Newer-style answer: XOR-MAPPED-ADDRESS, RESPONSE-ORIGIN and SOFTWARE are skipped.
        {"coturn_rfc5389_response.bin", 0x0101, "127.0.0.1:37775", "", 0},
        {"coturn_change_response.bin", 0x0111, "", "", 420},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Bytes b = Fixture(c.file);
        // Stops here with a clear failure if the capture is missing, since Fixture() then returns
        // nothing.
        ASSERT_GE(b.size(), 20u);
        StunParseError error;
        auto m = Parse(b, &error);
        ASSERT_TRUE(m) << "parse error " << error;
        EXPECT_EQ(m->MessageType(), c.type);
        sockaddr_in a{};
        // An address must be found exactly when the row names one, so a made-up address fails as
        // surely as a lost one.
        EXPECT_EQ(m->GetMappedAddress(&a), *c.mapped != 0);
        if (*c.mapped) {
            EXPECT_EQ(Endpoint(a), c.mapped);
        }
        EXPECT_EQ(m->GetChangedAddress(&a), *c.changed != 0);
        if (*c.changed) {
            EXPECT_EQ(Endpoint(a), c.changed);
        }
        EXPECT_EQ(m->ErrorCode(), c.error);
        // In these captures an error code and the error response type go together: only the 0x0111
        // answer has a code.
        EXPECT_EQ(m->IsErrorResponse(), c.error != 0);
    }
}

TEST(StunMessage, SkipsIntegrityAndNewerAttributes)
{
    // The terms are the integrity value of 20 bytes with its header, an unknown type with 4 bytes,
    // one with no value at all, and the mapped address.
    Bytes b = Header(0x0101, 24 + 8 + 4 + 12);
    b.insert(b.end(), {0x00, 0x08, 0x00, 0x14});
    b.insert(b.end(), 20, 0xab);
    b.insert(b.end(), {0x00, 0x20, 0x00, 0x04, 1, 2, 3, 4});
    b.insert(b.end(), {0x80, 0x20, 0x00, 0x00});
    // The address comes last, so it is found only if each attribute before it was stepped over by
    // its exact length. Port 0x1234 is 4660.
    b.insert(b.end(), {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x12, 0x34, 10, 0, 0, 1});
    auto m = Parse(b);
    ASSERT_TRUE(m);
    // The integrity attribute is passed over and not stored, so a reader of the message cannot
    // learn that it was sent.
    EXPECT_FALSE(m->HasAttribute(STUN_ATTR_MESSAGE_INTEGRITY));
    sockaddr_in a{};
    ASSERT_TRUE(m->GetMappedAddress(&a));
    EXPECT_EQ(Endpoint(a), "10.0.0.1:4660");
}

TEST(StunMessage, MalformedMessagesAreDropped)
{
    // Takes the length separately from the tail so that the two can disagree.
    auto with = [](std::uint16_t type, std::uint16_t length, Bytes tail) {
        Bytes b = Header(type, length);
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    // The first row is one byte short of a header; the last announces 12 bytes of attributes and
    // brings 6.
    struct Case {
        const char* name;
        Bytes bytes;
        StunParseError error;
    } cases[] = {
        {"short header", Bytes(19, 0), STUN_PARSE_SHORT_HEADER},
        {"unknown type", with(0x0003, 0, {}), STUN_PARSE_UNKNOWN_TYPE},
        {"length past data", with(0x0101, 12, {0, 1, 0, 8, 0, 1}), STUN_PARSE_TRUNCATED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as OK, which no row expects, so a parser that left it untouched would fail the
        // test.
        StunParseError error = STUN_PARSE_OK;
        EXPECT_FALSE(Parse(c.bytes, &error));
        EXPECT_EQ(error, c.error);
    }
    // Bytes behind the header's length are not part of the message.
    auto m = Parse(with(0x0101, 0, {0xff, 0xff}));
    // The header says 0, so the two bytes behind it are ignored and do not make the message
    // malformed.
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->HasAttribute(STUN_ATTR_MAPPED_ADDRESS));
}

// Attributes as newer servers send them: padded to 4 bytes, and sometimes one
// that this reader cannot take. What comes before a bad attribute is kept.
TEST(StunMessage, PaddingIsSkippedAndAttributesBeforeABadOneAreKept)
{
    const Bytes mapped = {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x12, 0x34, 10, 0, 0, 1};
    const Bytes changed = {0x00, 0x05, 0x00, 0x08, 0x00, 0x01, 0x0d, 0x97, 127, 0, 0, 2};
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // The first four rows are good: padding is skipped between attributes, and at the end of the
    // message it may be cut or left out. In the others parsing stops at the bad attribute, so
    // order matters: an IPv6 address after the two good ones costs nothing, but one before the
    // mapped address hides it, and both flags are false.
    struct Case {
        const char* name;
        std::uint16_t type;
        Bytes attributes;
        StunParseError error;
        bool mapped, changed;
        const char* username; // null: none
    } cases[] = {
        // SOFTWARE (0x8022) of 5 characters and 3 bytes of padding, then the addresses.
        {"padded unknown type", 0x0101, join({{0x80, 0x22, 0x00, 0x05, 'a', 'b', 'c', 'd', 'e', 0, 0, 0}, mapped, changed}),
         STUN_PARSE_OK, true, true, nullptr},
        {"padded username", 0x0101, join({{0x00, 0x06, 0x00, 0x01, 'u', 0, 0, 0}, mapped}), STUN_PARSE_OK, true, false,
         "u"},
        {"padding of the last attribute not sent", 0x0101, join({mapped, {0x00, 0x06, 0x00, 0x03, 'a', 'b', 'c'}}),
         STUN_PARSE_OK, true, false, "abc"},
        {"padding partly sent", 0x0101, join({mapped, {0x00, 0x06, 0x00, 0x01, 'a', 0}}), STUN_PARSE_OK, true, false,
         "a"},
        {"ipv6 after the addresses", 0x0101,
         join({mapped, changed, {0x00, 0x04, 0x00, 0x14, 0x00, 0x02, 0x00, 0x01}, Bytes(16, 0xfe)}),
         STUN_PARSE_BAD_ATTRIBUTE, true, true, nullptr},
        {"ipv6 before the addresses", 0x0101, join({{0, 5, 0, 8, 0, 2, 0, 1, 1, 2, 3, 4}, mapped}),
         STUN_PARSE_BAD_ATTRIBUTE, false, false, nullptr},
        {"cut attribute header", 0x0101, join({mapped, {0x00, 0x05}}), STUN_PARSE_BAD_ATTRIBUTE, true, false, nullptr},
        {"attribute past message", 0x0101, join({mapped, {0, 5, 0, 8, 0, 1, 0, 1}}), STUN_PARSE_BAD_ATTRIBUTE, true,
         false, nullptr},
        {"short address", 0x0101, join({mapped, {0, 5, 0, 4, 0, 1, 0, 1}}), STUN_PARSE_BAD_ATTRIBUTE, true, false,
         nullptr},
        {"short error code", 0x0111, join({mapped, {0, 9, 0, 3, 0, 0, 4, 0}}), STUN_PARSE_BAD_ATTRIBUTE, true, false,
         nullptr},
        {"odd unknown attributes", 0x0111, join({mapped, {0, 10, 0, 3, 0, 1, 2, 0}}), STUN_PARSE_BAD_ATTRIBUTE, true,
         false, nullptr},
        {"short change request", 0x0001, join({mapped, {0, 3, 0, 2, 0, 6, 0, 0}}), STUN_PARSE_BAD_ATTRIBUTE, true,
         false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The length is taken from the real size, so the header is sound in each row and any fault
        // lies in the attributes.
        Bytes b = Header(c.type, static_cast<std::uint16_t>(c.attributes.size()));
        b.insert(b.end(), c.attributes.begin(), c.attributes.end());
        // Starts as a value no row expects, so the parser has to set it on success as well.
        StunParseError error = STUN_PARSE_SHORT_HEADER;
        auto m = Parse(b, &error);
        // A message comes back even when the error is BAD_ATTRIBUTE. A caller that must know
        // whether attributes were dropped has to look at the error, not at the pointer.
        ASSERT_TRUE(m);
        EXPECT_EQ(error, c.error);
        sockaddr_in a{};
        EXPECT_EQ(m->GetMappedAddress(&a), c.mapped);
        if (c.mapped) {
            EXPECT_EQ(Endpoint(a), "10.0.0.1:4660");
        }
        EXPECT_EQ(m->GetChangedAddress(&a), c.changed);
        if (c.changed) {
            EXPECT_EQ(Endpoint(a), "127.0.0.2:3479");
        }
        auto* user = dynamic_cast<const CStunUsernameAttribute*>(m->GetAttribute(STUN_ATTR_USERNAME));
        // Stops on a mismatch, so the text is compared only when both the attribute and its
        // expected name exist.
        ASSERT_EQ(user != nullptr, c.username != nullptr);
        if (user) {
            EXPECT_EQ(user->Text(), c.username);
        }
    }
}
