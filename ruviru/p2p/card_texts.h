// The memory-card texts Ruviru writes itself (the recording play, stop and
// download requests, the video requests of card play and download, the REC and
// DOWN report-id answers), the classification of a caller's card request, the
// readings of the card replies and the download stream's block header.
// Pure functions: no stack, no sockets.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The request type of a memory-card text (12..18, the notify codes of the
// replies); -2 when it names no MessageType (or a wrapper without an inner
// one), -3 for a type that is no memory-card request. inner gets the type read.
int SdRequestType(const char* xml, std::string* inner);

// A card file name is placed into request texts as it is: one with '<', '>' or
// '&' is refused (logged), since how a device reads entities is not fixed.
bool CardFileNameAllowed(const char* name);

// PROTO, MODE and the client address of card play and download video requests,
// by connection mode; false for modes other than 1 (LAN_C), 2 (TCP_S), 3 (TCP_C).
struct CardVideoForm {
    const char* proto;
    char mode;
    bool localAddress; // the client's local address, else its public one
};
bool CardVideoFormOf(int connectMode, CardVideoForm* form);

// Each builder gives "" when the file name is refused.
std::string BuildGetRecVideoReq(const char* deviceId, const char* clientGip, int clientTcpPort, const char* pucId,
                                const char* proto, const char* mode, const char* file, int speed);
std::string BuildCardGetVideoReq(const char* deviceId, const char* ip, int port, const char* pucId,
                                 const CardVideoForm& form, const char* deviceKey, int channel, int stream);
std::string BuildDownGetVideoReq(const char* deviceId, const char* ip, int port, const char* pucId,
                                 const CardVideoForm& form, int channel);
std::string BuildStopRecVideoReq(const char* deviceId, const char* pucId, const char* file);
std::string BuildDownRecVideoReq(const char* deviceId, const char* clientGip, int clientTcpPort, const char* pucId,
                                 const char* file);
std::string BuildRecReportIdResp(const char* pucId, const char* file, int speed, int channel);
std::string BuildDownReportIdResp(const char* pucId, const char* file, int channel);

// What the card reply handlers read of a reply.
struct CardReply {
    bool hasError = false;
    int error = -1;
    bool hasPuaId = false;
    char key[64] = {}; // PUA_ID and CHN as a device key ("" without PUA_ID)
    bool hasFileLength = false;
    long long fileLength = 0; // FILELEN as written (may be negative or huge)
};
CardReply ReadCardReply(const char* xml);

// The local time as the card failure logs show it ("%Y-%m-%d %H:%M:%S").
std::string CardTimeText();

// The download stream: blocks of [u32 little-endian N][N bytes], 8 <= N <= 2 MiB.
inline constexpr std::uint32_t kDownBlockMin = 8;
inline constexpr std::uint32_t kDownBlockMax = 2097152;
std::uint32_t DownBlockLength(const std::uint8_t head[4]);
inline bool DownBlockLengthOk(std::uint32_t n)
{
    return n >= kDownBlockMin && n <= kDownBlockMax;
}
// The receive buffer for a block of n bytes: n + 1024 rounded down to 1024.
inline std::size_t DownBufferFor(std::uint32_t n)
{
    return (static_cast<std::size_t>(n) + 1024) / 1024 * 1024;
}

// The receive loop of a download: while fewer than fileLength() bytes came and
// running() holds, one block header, then its bytes, handed to block (false:
// it could not be kept). received gets the bytes taken.
enum class DownEnd { Complete, Stopped, BadHeader, ShortBlock, KeepFailed };
struct DownStream {
    std::function<bool(void* buffer, int length)> recvAll;
    std::function<int()> fileLength; // read at every test: a cancel sets 0
    std::function<bool()> running;
    std::function<bool(const std::uint8_t* data, std::uint32_t length, long long received)> block;
};
DownEnd ReceiveDownStream(const DownStream& stream, long long* received);
