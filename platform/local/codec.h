// The library's coder of protocol.md: request texts for both paths, the
// signalling frame, and pure decoders from text to record or an error. No
// socket, thread or log in here; callers log and count what they drop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/local/records/dev_param_record.h"
#include "platform/local/records/lan_dev_info.h"
#include "platform/local/records/param_mask.h"
#include "platform/local/records/sd_replies.h"
#include "platform/local/records/sd_requests.h"

namespace local {

enum class DecodeError {
    None,
    NotXml,          // not a well-formed message (a cut text among them)
    WrongType,       // another MessageType than expected
    MissingElement,
    BadNumber,
    TextTooLong,     // longer than its record field
    BadHex,
    BadLength,       // group data or item count not what it should be
    TooManySensors,
    TooManyChannels,
    BadFrame,        // first byte not 0, length 0 or above what follows
};
const char* DecodeErrorText(DecodeError e);

constexpr std::size_t kMaxText = 65534;
constexpr std::size_t kFrameHeader = 3;

// [0][u16 LE length][text][NUL]; false when the text is empty or too long.
bool MakeFrame(std::string_view text, std::string* out);
// Reads a frame from the start of bytes: its text and the bytes it took.
DecodeError ParseFrame(std::span<const std::uint8_t> bytes, std::string_view* text, std::size_t* used);
// Only the three header bytes: the text length that follows.
DecodeError ParseFrameHeader(std::span<const std::uint8_t> header, std::uint16_t* length);

// Who a request is for and how it travels: LAN requests carry the credentials,
// account-path requests the device's serial and type and the wrapper.
struct RequestHead {
    std::string devId;
    bool lan = true;
    std::string user;
    std::string password;
    std::string serial;
    std::uint32_t type = 0;
};

std::string EncodeProbe();
std::string EncodeLogin(const RequestHead& head);
std::string EncodeUpgrade(const RequestHead& head, const std::string& ip, int port);
// False when the mask or record cannot be sent (a sensor count above 32).
bool EncodeGetParam(const RequestHead& head, const DevParamRecord* request, const ParamMask& mask, std::string* out);
bool EncodeSetParam(const RequestHead& head, const DevParamRecord& record, const ParamMask& mask, std::string* out);
// op: a text operation (0, 2, 4, 6, 8) or the LAN download (22); false for others.
bool EncodeSD(const RequestHead& head, int op, const void* request, std::string* out);

// A camera's announcement or goodbye.
struct Announcement {
    bool goodbye = false;
    LanDevInfo info{};               // channels pointer left null
    std::uint16_t controlPort = 0;
    std::vector<LanChannelEntry> channels;
};
DecodeError DecodeAnnouncement(std::string_view text, Announcement* out);
bool IsProbe(std::string_view text);

// The parts every reply has.
struct ReplyHead {
    std::string type;
    std::string devId;               // QMX_PUA_ID, else PUA_ID
    long long errorCode = 0;
};
DecodeError DecodeReplyHead(std::string_view text, ReplyHead* out);

// A get reply into a record (the device id at 18484) and the mask it flags.
DecodeError DecodeParamReply(std::string_view text, DevParamRecord* record, ParamMask* mask, ReplyHead* head = nullptr);

// Card replies. Lists: with entries (capacity entries at entries, null = none)
// at most capacity and at most the reply's count are written.
DecodeError DecodeDirList(std::string_view text, SDDirList* out, SDListEntry* entries, std::size_t capacity);
DecodeError DecodeFileList(std::string_view text, SDFileList* out, SDListEntry* entries, std::size_t capacity);
DecodeError DecodePlayResp(std::string_view text, SDPlayResp* out);
DecodeError DecodeSpeedResp(std::string_view text, SDPlaySpeedResp* out);
DecodeError DecodePosResp(std::string_view text, SDPlayPosResp* out);
DecodeError DecodeDownResp(std::string_view text, SDDownResp* out);

// Hex of bytes, and back (false on an odd length or a non-hex digit).
std::string ToHex(const std::uint8_t* data, std::size_t n);
bool FromHex(std::string_view hex, std::uint8_t* out, std::size_t n);

} // namespace local
