// Attributes of classic STUN messages: type-length-value, big-endian; encoded without
// padding (the parser skips the padding newer servers send).
// Decoding is a pure function from a value's bytes to an attribute or nothing.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "peldor/stun_reader.h"

enum StunAttributeType : std::uint16_t {
    STUN_ATTR_MAPPED_ADDRESS = 1,
    STUN_ATTR_RESPONSE_ADDRESS = 2,
    STUN_ATTR_CHANGE_REQUEST = 3,
    STUN_ATTR_SOURCE_ADDRESS = 4,
    STUN_ATTR_CHANGED_ADDRESS = 5,
    STUN_ATTR_USERNAME = 6,
    STUN_ATTR_PASSWORD = 7,
    STUN_ATTR_MESSAGE_INTEGRITY = 8,
    STUN_ATTR_ERROR_CODE = 9,
    STUN_ATTR_UNKNOWN_ATTRIBUTES = 10,
    STUN_ATTR_REFLECTED_FROM = 11,
};
constexpr int kStunAttributeSlots = 12;

enum StunChangeFlags : std::uint32_t {
    STUN_CHANGE_PORT = 2,
    STUN_CHANGE_IP = 4,
    STUN_CHANGE_BOTH = 6,
};

class CStunAttribute {
public:
    explicit CStunAttribute(std::uint16_t type) : m_type(type) {}
    virtual ~CStunAttribute() = default;
    // Length of the value, without the 4 header bytes.
    virtual std::uint16_t Length() const = 0;
    // Writes type, length and value at `at`, which has room for 4 + Length()
    // bytes; returns the bytes written.
    virtual std::size_t Encode(std::uint8_t* at) const;
    virtual std::string ToText() const = 0;

    std::uint16_t Type() const { return m_type; }

    // The attribute for a known type from its value bytes; null when the type
    // has no class (it is skipped) or *malformed is set when the value is bad.
    static std::unique_ptr<CStunAttribute> Decode(std::uint16_t type, StunReader value, bool* malformed);

protected:
    virtual void EncodeValue(std::uint8_t* at) const = 0;

private:
    std::uint16_t m_type;
};

class CStunAddressAttribute : public CStunAttribute {
public:
    // port and address in host order
    CStunAddressAttribute(std::uint16_t type, std::uint16_t port, std::uint32_t address, std::uint8_t family = 1);
    std::uint16_t Length() const override { return 8; }
    std::string ToText() const override;

    std::uint8_t Family() const { return m_family; }
    std::uint16_t Port() const { return m_port; }
    std::uint32_t Address() const { return m_address; }
    sockaddr_in SocketAddress() const;

    static bool IsAddressType(std::uint16_t type);

protected:
    void EncodeValue(std::uint8_t* at) const override;

private:
    std::uint8_t m_family;
    std::uint16_t m_port;
    std::uint32_t m_address;
};

class CStunChangeRequestAttribute : public CStunAttribute {
public:
    explicit CStunChangeRequestAttribute(std::uint32_t flags) : CStunAttribute(STUN_ATTR_CHANGE_REQUEST), m_flags(flags) {}
    std::uint16_t Length() const override { return 4; }
    std::string ToText() const override;
    std::uint32_t Flags() const { return m_flags; }

protected:
    void EncodeValue(std::uint8_t* at) const override;

private:
    std::uint32_t m_flags;
};

// USERNAME and PASSWORD: the value is text.
class CStunTextAttribute : public CStunAttribute {
public:
    CStunTextAttribute(std::uint16_t type, std::string text);
    std::uint16_t Length() const override { return static_cast<std::uint16_t>(m_text.size()); }
    const std::string& Text() const { return m_text; }

protected:
    void EncodeValue(std::uint8_t* at) const override;
    std::string m_text;
};

class CStunUsernameAttribute : public CStunTextAttribute {
public:
    explicit CStunUsernameAttribute(std::string text) : CStunTextAttribute(STUN_ATTR_USERNAME, std::move(text)) {}
    std::string ToText() const override { return "Username attribute: Username = " + m_text; }
};

class CStunPasswordAttribute : public CStunTextAttribute {
public:
    explicit CStunPasswordAttribute(std::string text) : CStunTextAttribute(STUN_ATTR_PASSWORD, std::move(text)) {}
    // The password itself is never shown in diagnostics.
    std::string ToText() const override { return "Password attribute: Password = ***"; }
};

class CStunErrorCodeAttribute : public CStunAttribute {
public:
    CStunErrorCodeAttribute(int code, std::string reason);
    std::uint16_t Length() const override;
    std::string ToText() const override;
    int Code() const { return m_class * 100 + m_number; }
    const std::string& Reason() const { return m_reason; }

protected:
    void EncodeValue(std::uint8_t* at) const override;

private:
    std::uint8_t m_class;
    std::uint8_t m_number;
    std::string m_reason;
};

class CStunUnknownAttributes : public CStunAttribute {
public:
    explicit CStunUnknownAttributes(std::vector<std::uint16_t> types);
    std::uint16_t Length() const override;
    std::string ToText() const override;
    const std::vector<std::uint16_t>& Types() const { return m_types; }

protected:
    void EncodeValue(std::uint8_t* at) const override;

private:
    std::vector<std::uint16_t> m_types;
};
