// The frame of the signalling connection (both directions): a zero byte, the
// 16-bit little-endian length L of the text, then the text and one NUL (only
// when L > 0). L = 0 is a heartbeat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr size_t kSignalHeaderSize = 3;
inline constexpr size_t kSignalMaxText = 65535;

// False when fewer than 3 bytes are given. Byte 0 is not tested.
bool ParseSignalHeader(std::span<const std::uint8_t> bytes, std::uint16_t* length);
// The bytes that follow a head announcing `length`: the text and its NUL; none
// for a heartbeat.
size_t SignalBodySize(std::uint16_t length);
// The text of a received body: `buffer` holds the SignalBodySize(length) bytes
// read and room for one more. The text ends at its length whatever the peer
// sent in the NUL's place. Null when the buffer is too small.
const char* SignalBodyText(std::span<char> buffer, std::uint16_t length);
// False when the text is too long for the 16-bit length.
bool MakeSignalHeader(size_t length, std::uint8_t out[kSignalHeaderSize]);
