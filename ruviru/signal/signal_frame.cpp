/*
 * Reads and builds the three-byte head and finds the text in a received body; a receiver parses
 * the head, reads SignalBodySize bytes, then calls SignalBodyText.
 */
#include "ruviru/signal/signal_frame.h"

bool ParseSignalHeader(std::span<const std::uint8_t> bytes, std::uint16_t* length)
{
    if (bytes.size() < kSignalHeaderSize)
        return false;
    *length = static_cast<std::uint16_t>(bytes[1] | (bytes[2] << 8));
    return true;
}

size_t SignalBodySize(std::uint16_t length)
{
    return length ? static_cast<size_t>(length) + 1 : 0;
}

const char* SignalBodyText(std::span<char> buffer, std::uint16_t length)
{
    const size_t need = SignalBodySize(length);
    // For length 5, need is 6 and the buffer must hold 7. A heartbeat still needs one byte, for
    // the empty text.
    if (buffer.size() <= need)
        return nullptr;
    buffer[need] = 0;
    buffer[length] = 0;
    return buffer.data();
}

bool MakeSignalHeader(size_t length, std::uint8_t out[kSignalHeaderSize])
{
    if (length > kSignalMaxText)
        return false;
    out[0] = 0;
    out[1] = static_cast<std::uint8_t>(length & 0xFF);
    out[2] = static_cast<std::uint8_t>(length >> 8);
    return true;
}
