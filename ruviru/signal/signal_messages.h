// The signalling message catalogue as text: message type codes, device keys,
// the request texts the client sends and the readers of reply fields. Pure
// functions: no socket, thread or log inside.
#pragma once

#include <string>

#include "ruviru/signal/p2p_types.h"

// Code of a MessageType text (whole text, exact); 0 for any other text.
int MessageTypeCode(const char* messageType);

// &, <, >, " and ' as entities, so an id cannot change the shape of a request.
std::string XmlEscape(const char* text);
// The five entities above back to characters; anything else stays as it is.
std::string XmlUnescape(const char* text);

inline constexpr int kDeviceKeySize = 64;

// "%s:%s" of device id and channel text, "%s:0" without a channel; cut to 63
// characters.
void MakeDeviceKey(const char* deviceId, const char* channel, char* key /* [kDeviceKeySize] */);
// Device id = the text before the last colon, channel = the number after it
// (-1 when the key has no colon). The whole key is the id when it has no colon.
void SplitDeviceKey(const char* key, std::string* deviceId, int* channel);

// The key of a reply from its PUA_ID and CHN elements (entities decoded). False
// when the reply has no PUA_ID; the key is still built (from an empty id).
bool ReplyDeviceKey(const char* xml, char* key /* [kDeviceKeySize] */);

// Reads an element's text with the entities decoded, cut to size - 1 characters.
bool ReadXmlValue(const char* xml, const char* tag, char* out, int size);

// ErrorCode of a reply; a reply without one counts as failed (-1).
int ReplyErrorCode(const char* xml, bool* present = nullptr);

// Request texts, byte for byte as the server expects them; ids are escaped.
std::string BuildLoginReq(const char* clientId);
std::string BuildLogoutReq(const char* pucId);
std::string BuildTcpCntReq(const char* deviceId, int channel);
std::string BuildGetPuaReq(const char* deviceId, const char* pucId, int channel);
std::string BuildGetVPortReq(const char* deviceId, int channel);
std::string BuildStopVideoReq(const char* deviceId, const char* pucId, int channel, int stream);

// Splits "a;b;c" into count integers; parts that are missing or empty are -1.
void SplitStreams(const char* text, int* values, int count);

// Fills info from a device-information reply: for a multi-channel device
// (puaType != 0) the blocks of the channels below min(chnCount, 16) whose "CH%d"
// element is present (other blocks stay as they were); for a single-channel
// device the three stream values. Returns a bit per channel whose element was
// missing, for the caller to log.
unsigned FillPuaInfo(const char* xml, int puaType, int chnCount, S_PUA_INFO* info);
