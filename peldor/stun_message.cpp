/*
 * Builds, encodes and parses STUN messages. A message keeps its attributes in an array indexed by
 * attribute type, so the typed getters are plain slot lookups and encoding writes attributes in
 * ascending type order, not in the order they were added. Parsing picks a message class from the
 * header's type, then walks the attribute bytes with bounded readers and files each decoded value
 * through AddAttribute. The header length is refreshed by Encode or set by the parser, so ToText
 * shows whichever happened last.
 */
#include "peldor/stun_message.h"

#include <atomic>
#include <cstdio>

#include "peldor/stun_random.h"

StunTransactionId NewStunTransactionId()
{
    // Shared by all threads; atomic, so two messages built at once still draw different counts.
    static std::atomic<std::uint32_t> counter{0};
    StunTransactionId id;
    for (std::size_t i = 0; i < id.size(); i += 4) {
        std::uint32_t r = StunRandom();
        // Stores the low byte of r first. The order has no meaning here, it just uses all four
        // bytes of each draw.
        for (std::size_t k = 0; k < 4; ++k)
            id[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
    }
    // Overwrites one random byte, so it has to follow the loop. The first message gets 1, the
    // 255th 255, the 256th 0, and ids made close together differ even if the random bytes were to
    // repeat.
    id[0] = static_cast<std::uint8_t>(counter.fetch_add(1) + 1);
    return id;
}

CStunMessage::CStunMessage(std::uint16_t type) : m_type(type), m_id(NewStunTransactionId()) {}

CStunMessage::~CStunMessage() = default;

bool CStunMessage::AddAttribute(std::unique_ptr<CStunAttribute> attribute)
{
    if (!attribute || attribute->Type() >= kStunAttributeSlots)
        return false;
    // std::move is just a cast, so Type() can still be read for the index; ownership passes in the
    // assignment, which also frees the slot's earlier attribute.
    m_attributes[attribute->Type()] = std::move(attribute);
    return true;
}

bool CStunMessage::HasAttribute(std::uint16_t type) const
{
    return type < kStunAttributeSlots && m_attributes[type] != nullptr;
}

const CStunAttribute* CStunMessage::GetAttribute(std::uint16_t type) const
{
    return type < kStunAttributeSlots ? m_attributes[type].get() : nullptr;
}

bool CStunMessage::GetAddress(std::uint16_t type, sockaddr_in* out) const
{
    // The cast gives null both for an empty slot and for an attribute of another class, so either
    // case returns false and leaves *out alone.
    auto* a = dynamic_cast<const CStunAddressAttribute*>(GetAttribute(type));
    if (!a)
        return false;
    if (out)
        *out = a->SocketAddress();
    return true;
}

int CStunMessage::ErrorCode(std::string* reason) const
{
    auto* e = dynamic_cast<const CStunErrorCodeAttribute*>(GetAttribute(STUN_ATTR_ERROR_CODE));
    if (!e)
        return 0;
    if (reason)
        *reason = e->Reason();
    return e->Code();
}

std::vector<std::uint8_t> CStunMessage::Encode()
{
    // First pass: each attribute takes 4 bytes of type and length plus its value. One attribute
    // with an 8-byte value gives 12, and a 32-byte message with the header.
    std::size_t total = 0;
    for (auto& a : m_attributes)
        if (a)
            total += 4u + a->Length();
    // Twelve attributes of at most 64 KiB each could overflow the 16-bit length;
    // nothing we build comes near it, so the excess is not encoded.
    std::vector<std::uint8_t> out;
    if (total > 0xFFFF)
        return out;
    // Set before the header is written below. On the empty return above, the old length stays.
    m_length = static_cast<std::uint16_t>(total);
    out.resize(kStunHeaderSize + total);
    std::uint8_t* at = out.data();
    at = StunPut16(at, m_type);
    at = StunPut16(at, m_length);
    for (std::uint8_t b : m_id)
        *at++ = b;
    // Each Encode returns the bytes it wrote. That sum must equal the total of the first pass,
    // since the buffer is sized from it and nothing checks the end here.
    for (auto& a : m_attributes)
        if (a)
            at += a->Encode(at);
    return out;
}

std::string CStunMessage::ToText() const
{
    // The longest line is 79 characters up to the id plus 32 hex digits, 111 in all, so n stays
    // below the buffer size and the subtraction below cannot wrap.
    char header[160];
    int n = std::snprintf(header, sizeof header,
                          "STUN header: Message Type = 0x%04X, Message Length = %u, Transaction ID = 0x", m_type,
                          static_cast<unsigned>(m_length));
    for (std::uint8_t b : m_id)
        n += std::snprintf(header + n, sizeof header - static_cast<std::size_t>(n), "%02X", b);
    std::string text = header;
    text += "\n";
    for (auto& a : m_attributes)
        if (a)
            text += a->ToText() + "\n";
    return text;
}

namespace {
std::unique_ptr<CStunMessage> MessageOfType(std::uint16_t type)
{
    switch (type) {
    case STUN_BINDING_REQUEST: return std::make_unique<CStunBindingRequestMessage>();
    case STUN_SHARED_SECRET_REQUEST: return std::make_unique<CStunSharedSecretRequestMessage>();
    case STUN_BINDING_RESPONSE: return std::make_unique<CStunBindingResponseMessage>();
    case STUN_SHARED_SECRET_RESPONSE: return std::make_unique<CStunSharedSecretResponseMessage>();
    case STUN_BINDING_ERROR_RESPONSE: return std::make_unique<CStunBindingErrorResponseMessage>();
    case STUN_SHARED_SECRET_ERROR_RESPONSE: return std::make_unique<CStunSharedSecretErrorResponseMessage>();
    default: return nullptr;
    }
}

std::unique_ptr<CStunMessage> Fail(StunParseError* error, StunParseError why)
{
    if (error)
        *error = why;
    return nullptr;
}
}

std::unique_ptr<CStunMessage> CreateStunMessage(const std::uint8_t* data, std::size_t size, StunParseError* error)
{
    StunReader reader(data, size);
    std::uint16_t type = 0, length = 0;
    StunTransactionId id;
    // Null data makes an empty reader, so it ends here as a short header too.
    if (!reader.U16(&type) || !reader.U16(&length) || !reader.Bytes(id.size(), id.data()))
        return Fail(error, STUN_PARSE_SHORT_HEADER);
    auto message = MessageOfType(type);
    if (!message)
        return Fail(error, STUN_PARSE_UNKNOWN_TYPE);
    StunReader attributes(nullptr, 0);
    // Bytes behind the stated length are ignored; the attribute loop sees just this span.
    if (!reader.Span(length, &attributes))
        return Fail(error, STUN_PARSE_TRUNCATED);
    // Replaces the fresh id the constructor drew, so that an answer can be matched to its request.
    message->SetTransactionId(id);
    message->SetMessageLength(length);

    // Reading stops at the first attribute that does not fit or does not decode;
    // what was read before it is kept, so one odd attribute of a newer server
    // does not cost the whole answer.
    StunParseError result = STUN_PARSE_OK;
    while (attributes.Remaining() > 0) {
        std::uint16_t attrType = 0, attrLength = 0;
        StunReader value(nullptr, 0);
        if (!attributes.U16(&attrType) || !attributes.U16(&attrLength) || !attributes.Span(attrLength, &value)) {
            result = STUN_PARSE_BAD_ATTRIBUTE;
            break;
        }
        bool malformed = false;
        // The value has its own reader and the outer cursor is already past it, so a decoder that
        // reads too little cannot shift the next attribute.
        auto attribute = CStunAttribute::Decode(attrType, value, &malformed);
        if (malformed) {
            result = STUN_PARSE_BAD_ATTRIBUTE;
            break;
        }
        // Null without malformed means a type that has no class; it is skipped. A repeated type
        // replaces the earlier one.
        if (attribute)
            message->AddAttribute(std::move(attribute));
        // Newer servers pad a value to the next 4-byte boundary; older ones send
        // nothing there, so only what is there is skipped (fewer than 4 bytes
        // left can hold no further attribute anyway).
        const std::size_t pad = (4u - attrLength % 4u) % 4u;
        attributes.Skip(pad < attributes.Remaining() ? pad : attributes.Remaining());
    }
    if (error)
        *error = result;
    return message;
}
