// What the camera's LAN channel reads off its socket, judged by pure functions
// over bytes (no socket, thread or log): the 4-byte length in front of every
// frame, download block and safe-login text, the frame's first bytes, the
// report-id request's 3-byte head, the safe-login text, and the part of a
// download block that belongs to the file. The channel's loops read the bytes
// and call these; the fuzz target calls them the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr int kLanMaxReportId = 1024;     // a report-id text must be shorter
inline constexpr int kLanMaxFrame = 2097152;     // largest frame or download block
inline constexpr int kLanMaxSafeLogin = 10240;   // a safe-login text must be shorter
inline constexpr std::uint32_t kLanLeastRingFrame = 8;  // ring frames and download blocks
inline constexpr std::uint32_t kLanLeastDirectFrame = 1; // frames straight to the video library

// The little-endian length in front of a frame, a download block or the safe-login text.
std::uint32_t LanLength(const std::uint8_t head[4]);
// A frame or block of that length is taken when least <= length <= kLanMaxFrame.
bool LanFrameLengthOk(std::uint32_t length, std::uint32_t least);
// A frame for a ring starts with three zero bytes (a start code or the audio head).
bool LanRingFrameStartOk(std::span<const std::uint8_t> frame);
// The report-id request's head: a type byte, then the 16-bit little-endian length
// of the text (a NUL follows the text). False when the text is too long.
bool ParseLanReportIdHead(const std::uint8_t head[3], int* length);
// A safe-login text of that length is read: 0 < length < kLanMaxSafeLogin.
bool LanSafeLoginLengthOk(std::uint32_t length);
// The safe-login text (terminated): the key, id and serial must be there; the
// video port is what is used (it may be 0 or less: no port yet). False when a
// field is missing.
bool ParseLanSafeLogin(const char* text, int* videoPort);
// The bytes of a download block of that length that belong to the file, of which
// `done` of `total` bytes are already written; bytes beyond the total are not the file's.
int LanDownloadKeep(std::uint32_t blockLength, int done, int total);
