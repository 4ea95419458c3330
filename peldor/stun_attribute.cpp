/*
 * Turns STUN attributes into bytes and text, and bytes back into attributes. Encode writes the
 * type and Length() as a 4-byte header and lets the subclass's EncodeValue fill in the value, so
 * those two overrides must agree on the size. Decode goes the other way: it picks the subclass by
 * type and reads the fields through a reader over the value. Ports and addresses are held in host
 * order and converted when written or when a socket address is built.
 */
#include "peldor/stun_attribute.h"

#include <arpa/inet.h>

#include <cstdio>

namespace {
// Longest text value we build; the length field is 16 bits.
constexpr std::size_t kMaxTextValue = 0xFFFC;

std::string Dotted(std::uint32_t address)
{
    // The address comes in host order and inet_ntop wants network order; INET_ADDRSTRLEN includes
    // the terminating zero.
    char text[INET_ADDRSTRLEN];
    in_addr a{htonl(address)};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}
}

std::size_t CStunAttribute::Encode(std::uint8_t* at) const
{
    // Two bytes of type, two of length, then the value: a 5-character username has length 5 and
    // the call returns 9.
    std::uint16_t length = Length();
    StunPut16(at, m_type);
    StunPut16(at + 2, length);
    EncodeValue(at + 4);
    return 4u + length;
}

std::unique_ptr<CStunAttribute> CStunAttribute::Decode(std::uint16_t type, StunReader value, bool* malformed)
{
    *malformed = false;
    if (CStunAddressAttribute::IsAddressType(type)) {
        std::uint8_t reserved = 0, family = 0;
        std::uint16_t port = 0;
        std::uint32_t address = 0;
        // The reads run in wire order and stop at the first that lacks bytes. The reserved byte is
        // read just to step past it, and a family other than 1 is rejected because the address is
        // held in 32 bits.
        if (!value.U8(&reserved) || !value.U8(&family) || !value.U16(&port) || !value.U32(&address) || family != 1) {
            *malformed = true;
            return nullptr;
        }
        return std::make_unique<CStunAddressAttribute>(type, port, address, family);
    }
    switch (type) {
    case STUN_ATTR_CHANGE_REQUEST: {
        std::uint32_t flags = 0;
        if (!value.U32(&flags)) {
            *malformed = true;
            return nullptr;
        }
        return std::make_unique<CStunChangeRequestAttribute>(flags);
    }
    case STUN_ATTR_USERNAME:
    case STUN_ATTR_PASSWORD: {
        // Takes all bytes left, so an empty value gives an empty string and zero bytes inside the
        // text are kept.
        std::string text(reinterpret_cast<const char*>(value.Here()), value.Remaining());
        if (type == STUN_ATTR_USERNAME)
            return std::make_unique<CStunUsernameAttribute>(std::move(text));
        return std::make_unique<CStunPasswordAttribute>(std::move(text));
    }
    case STUN_ATTR_ERROR_CODE: {
        std::uint16_t zero = 0;
        std::uint8_t cls = 0, number = 0;
        if (!value.U16(&zero) || !value.U8(&cls) || !value.U8(&number)) {
            *malformed = true;
            return nullptr;
        }
        std::string reason(reinterpret_cast<const char*>(value.Here()), value.Remaining());
        // Reason phrases are padded with zero bytes by some servers.
        while (!reason.empty() && reason.back() == '\0')
            reason.pop_back();
        // Class gives the hundreds and number the rest: bytes 4 and 20 give 420. The mask and the
        // remainder keep the result within 0 to 799 whatever the bytes hold; 12 and 120 also give
        // 420.
        return std::make_unique<CStunErrorCodeAttribute>((cls & 7) * 100 + number % 100, std::move(reason));
    }
    case STUN_ATTR_UNKNOWN_ATTRIBUTES: {
        // Checked first because the loop below stops when fewer than two bytes remain and would
        // drop an odd last byte unnoticed.
        if (value.Remaining() % 2 != 0) {
            *malformed = true;
            return nullptr;
        }
        std::vector<std::uint16_t> types;
        std::uint16_t t = 0;
        // A last type that EncodeValue repeated comes back as an ordinary entry: three types
        // encoded decode as four.
        while (value.U16(&t))
            types.push_back(t);
        return std::make_unique<CStunUnknownAttributes>(std::move(types));
    }
    default:
        return nullptr; // MESSAGE-INTEGRITY and every type we do not know
    }
}

CStunAddressAttribute::CStunAddressAttribute(std::uint16_t type, std::uint16_t port, std::uint32_t address,
                                             std::uint8_t family)
    : CStunAttribute(type), m_family(family), m_port(port), m_address(address)
{
}

bool CStunAddressAttribute::IsAddressType(std::uint16_t type)
{
    return type == STUN_ATTR_MAPPED_ADDRESS || type == STUN_ATTR_RESPONSE_ADDRESS || type == STUN_ATTR_SOURCE_ADDRESS ||
           type == STUN_ATTR_CHANGED_ADDRESS || type == STUN_ATTR_REFLECTED_FROM;
}

sockaddr_in CStunAddressAttribute::SocketAddress() const
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(m_port);
    a.sin_addr.s_addr = htonl(m_address);
    return a;
}

void CStunAddressAttribute::EncodeValue(std::uint8_t* at) const
{
    at[0] = 0;
    at[1] = m_family;
    StunPut16(at + 2, m_port);
    StunPut32(at + 4, m_address);
}

std::string CStunAddressAttribute::ToText() const
{
    const char* label = "Unknown attribute: ";
    switch (Type()) {
    case STUN_ATTR_MAPPED_ADDRESS: label = "Mapped address attribute: "; break;
    case STUN_ATTR_RESPONSE_ADDRESS: label = "Response address attribute: "; break;
    case STUN_ATTR_SOURCE_ADDRESS: label = "Source address attribute: "; break;
    case STUN_ATTR_CHANGED_ADDRESS: label = "Changed address attribute: "; break;
    case STUN_ATTR_REFLECTED_FROM: label = "Reflected from address attribute: "; break;
    default: break;
    }
    return std::string(label) + std::to_string(Type()) + ", Address Family: " + std::to_string(m_family) +
           ", Port: " + std::to_string(m_port) + ", IP Address: " + Dotted(m_address);
}

void CStunChangeRequestAttribute::EncodeValue(std::uint8_t* at) const { StunPut32(at, m_flags); }

std::string CStunChangeRequestAttribute::ToText() const
{
    return std::string("Change request attribute: ") + (m_flags == STUN_CHANGE_IP ? "Change IP" : "Change Port");
}

CStunTextAttribute::CStunTextAttribute(std::uint16_t type, std::string text) : CStunAttribute(type), m_text(std::move(text))
{
    // The cap is 65532, so the cast to 16 bits in Length() loses nothing.
    if (m_text.size() > kMaxTextValue)
        m_text.resize(kMaxTextValue);
}

void CStunTextAttribute::EncodeValue(std::uint8_t* at) const
{
    for (std::size_t i = 0; i < m_text.size(); ++i)
        at[i] = static_cast<std::uint8_t>(m_text[i]);
}

// Splits the code for the wire, and Code() joins it again: 420 becomes class 4 and number 20.
// Three bits of the class are kept, so 900 would become 100.
CStunErrorCodeAttribute::CStunErrorCodeAttribute(int code, std::string reason)
    : CStunAttribute(STUN_ATTR_ERROR_CODE),
      m_class(static_cast<std::uint8_t>((code / 100) & 7)),
      m_number(static_cast<std::uint8_t>(code % 100)),
      m_reason(std::move(reason))
{
    if (m_reason.size() > kMaxTextValue)
        m_reason.resize(kMaxTextValue);
}

std::uint16_t CStunErrorCodeAttribute::Length() const { return static_cast<std::uint16_t>(4 + m_reason.size()); }

void CStunErrorCodeAttribute::EncodeValue(std::uint8_t* at) const
{
    at[0] = 0;
    at[1] = 0;
    at[2] = m_class;
    at[3] = m_number;
    for (std::size_t i = 0; i < m_reason.size(); ++i)
        at[4 + i] = static_cast<std::uint8_t>(m_reason[i]);
}

std::string CStunErrorCodeAttribute::ToText() const
{
    return "Error code attribute: Error Code = " + std::to_string(Code()) + ", Reason Phrase = " + m_reason;
}

CStunUnknownAttributes::CStunUnknownAttributes(std::vector<std::uint16_t> types)
    : CStunAttribute(STUN_ATTR_UNKNOWN_ATTRIBUTES), m_types(std::move(types))
{
    // The cap is 65532 / 2 - 1 = 32765 types. That is odd, so one type is repeated and the value
    // takes 2 * 32766 = 65532 bytes, which still fits the length field.
    if (m_types.size() > kMaxTextValue / 2 - 1)
        m_types.resize(kMaxTextValue / 2 - 1);
}

std::uint16_t CStunUnknownAttributes::Length() const
{
    // Counts the repeated type as well: three types give 2 * (3 + 1) = 8 bytes, two give 4, none
    // give 0. EncodeValue must add it in the same cases.
    std::size_t n = m_types.size();
    return static_cast<std::uint16_t>(2 * (n + n % 2));
}

void CStunUnknownAttributes::EncodeValue(std::uint8_t* at) const
{
    for (std::uint16_t t : m_types)
        at = StunPut16(at, t);
    // An odd count repeats the last type, so the value stays a multiple of 4.
    if (m_types.size() % 2 == 1)
        StunPut16(at, m_types.back());
}

std::string CStunUnknownAttributes::ToText() const
{
    std::string text = "Unknown attributes: ";
    for (std::size_t i = 0; i < m_types.size(); ++i) {
        // A 16-bit value prints as 6 characters, so 8 bytes hold it with its terminator.
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%04X", m_types[i]);
        if (i)
            text += ", ";
        text += hex;
    }
    return text;
}
