// Classic STUN messages: a 20-byte header (type, length, 128-bit transaction id)
// and at most one attribute of each known type.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "peldor/stun_attribute.h"

enum StunMessageType : std::uint16_t {
    STUN_BINDING_REQUEST = 0x0001,
    STUN_SHARED_SECRET_REQUEST = 0x0002,
    STUN_BINDING_RESPONSE = 0x0101,
    STUN_SHARED_SECRET_RESPONSE = 0x0102,
    STUN_BINDING_ERROR_RESPONSE = 0x0111,
    STUN_SHARED_SECRET_ERROR_RESPONSE = 0x0112,
};

constexpr std::size_t kStunHeaderSize = 20;
using StunTransactionId = std::array<std::uint8_t, 16>;

// A new id: byte 0 is the low byte of a per-process message counter, the rest
// comes from the library's private generator.
StunTransactionId NewStunTransactionId();

class CStunMessage {
public:
    explicit CStunMessage(std::uint16_t type);
    virtual ~CStunMessage();
    CStunMessage(const CStunMessage&) = delete;
    CStunMessage& operator=(const CStunMessage&) = delete;

    // Stores the attribute in the slot of its type, replacing any earlier one.
    // False (and the attribute dropped) for a type without a slot.
    bool AddAttribute(std::unique_ptr<CStunAttribute> attribute);
    bool HasAttribute(std::uint16_t type) const;
    const CStunAttribute* GetAttribute(std::uint16_t type) const;

    std::uint16_t MessageType() const { return m_type; }
    std::uint16_t MessageLength() const { return m_length; }
    const StunTransactionId& TransactionId() const { return m_id; }
    void SetTransactionId(const StunTransactionId& id) { m_id = id; }

    bool GetMappedAddress(sockaddr_in* out) const { return GetAddress(STUN_ATTR_MAPPED_ADDRESS, out); }
    bool GetSourceAddress(sockaddr_in* out) const { return GetAddress(STUN_ATTR_SOURCE_ADDRESS, out); }
    bool GetChangedAddress(sockaddr_in* out) const { return GetAddress(STUN_ATTR_CHANGED_ADDRESS, out); }
    // The ERROR-CODE's code (class * 100 + number), or 0 without one.
    int ErrorCode(std::string* reason = nullptr) const;

    bool IsErrorResponse() const
    {
        return m_type == STUN_BINDING_ERROR_RESPONSE || m_type == STUN_SHARED_SECRET_ERROR_RESPONSE;
    }

    // The wire form; the header's length becomes the sum of the attributes.
    virtual std::vector<std::uint8_t> Encode();
    std::string ToText() const;

    // For the parser: sets the header length read from the wire.
    void SetMessageLength(std::uint16_t length) { m_length = length; }

private:
    bool GetAddress(std::uint16_t type, sockaddr_in* out) const;

    std::uint16_t m_type;
    std::uint16_t m_length = 0;
    StunTransactionId m_id;
    std::unique_ptr<CStunAttribute> m_attributes[kStunAttributeSlots];
};

class CStunBindingMessage : public CStunMessage {
public:
    using CStunMessage::CStunMessage;
};
class CStunBindingRequestMessage : public CStunBindingMessage {
public:
    CStunBindingRequestMessage() : CStunBindingMessage(STUN_BINDING_REQUEST) {}
};
class CStunBindingResponseMessage : public CStunBindingMessage {
public:
    CStunBindingResponseMessage() : CStunBindingMessage(STUN_BINDING_RESPONSE) {}
};
class CStunErrorResponseMessage : public CStunMessage {
public:
    using CStunMessage::CStunMessage;
};
class CStunBindingErrorResponseMessage : public CStunErrorResponseMessage {
public:
    CStunBindingErrorResponseMessage() : CStunErrorResponseMessage(STUN_BINDING_ERROR_RESPONSE) {}
};
class CStunSharedSecretRequestMessage : public CStunMessage {
public:
    CStunSharedSecretRequestMessage() : CStunMessage(STUN_SHARED_SECRET_REQUEST) {}
};
class CStunSharedSecretResponseMessage : public CStunMessage {
public:
    CStunSharedSecretResponseMessage() : CStunMessage(STUN_SHARED_SECRET_RESPONSE) {}
};
class CStunSharedSecretErrorResponseMessage : public CStunErrorResponseMessage {
public:
    CStunSharedSecretErrorResponseMessage() : CStunErrorResponseMessage(STUN_SHARED_SECRET_ERROR_RESPONSE) {}
};

enum StunParseError {
    STUN_PARSE_OK = 0,
    STUN_PARSE_SHORT_HEADER,   // fewer than 20 bytes
    STUN_PARSE_UNKNOWN_TYPE,   // not one of the six message types
    STUN_PARSE_TRUNCATED,      // the header's length reaches past the received bytes
    STUN_PARSE_BAD_ATTRIBUTE,  // reading stopped at an attribute that runs past the message or is
                               // malformed; the message is kept with the attributes before it
};

// The message in the received bytes, or null with the reason in *error. Types
// without a class (MESSAGE-INTEGRITY, newer attributes) are skipped, and so is
// the padding behind a value whose length is not a multiple of 4, when it is
// there. An attribute that runs past the message or does not decode ends the
// reading: the message comes back with the attributes before it and *error
// STUN_PARSE_BAD_ATTRIBUTE.
std::unique_ptr<CStunMessage> CreateStunMessage(const std::uint8_t* data, std::size_t size,
                                                StunParseError* error = nullptr);
