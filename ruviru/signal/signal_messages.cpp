/*
 * Holds the text side of signalling: it builds the XML requests, reads common values out of
 * replies and fills the device-information record. Ids are escaped on the way out and unescaped on
 * the way in, so a device key holds plain text. Requests meant for a device travel inside a
 * MSG_TCP_P2P_REQ message whose PUA_ID names that device, while login, logout and connect requests
 * go without this wrapper. The functions keep no state between calls, and the XML is searched by
 * tag, not parsed into a tree.
 */
#include "ruviru/signal/signal_messages.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/str_helpers.h"
#include "util/xml_tag.h"

namespace {

struct TypeCode {
    const char* name;
    int code;
};

const TypeCode kTypeCodes[] = {
    {"MSG_PUC_LOGIN_RESP", MsgCode_PucLoginResp},
    {"MSG_PUC_LOGOUT_RESP", MsgCode_PucLogoutResp},
    {"MSG_TCP_P2P_RESP", MsgCode_TcpP2pResp},
    {"MSG_TCP_CNT_RESP", MsgCode_TcpCntResp},
    {"MSG_PUC_HEART_RESP", MsgCode_PucHeartResp},
    {"MSG_PUC_GETPUA_RESP", MsgCode_PucGetPuaResp},
    {"MSG_PUC_DCNT_RESP", MsgCode_PucDcntResp},
    {"MSG_P2P_GET_VPORT_RESP", MsgCode_GetVPortResp},
    {"MSG_P2P_GET_VIDEO_RESP", MsgCode_GetVideoResp},
    {"MSG_P2P_STOP_VIDEO_RESP", MsgCode_StopVideoResp},
    {"MSG_P2P_REPORTID_REQ", MsgCode_ReportIdReq},
    {"MSG_P2P_REPORTID_RESP", MsgCode_ReportIdResp},
    {"MSG_PUA_SET_PARAM_RESP", MsgCode_SetParamResp},
    {"MSG_PUA_GET_PARAM_RESP", MsgCode_GetParamResp},
    {"MSG_SD_DIRLIST_RESP", MsgCode_SdDirListResp},
    {"MSG_SD_FILELIST_RESP", MsgCode_SdFileListResp},
    {"MSG_GET_REC_VIDEO_RESP", MsgCode_GetRecVideoResp},
    {"MSG_SET_REC_VIDEO_SPD_RESP", MsgCode_SetRecVideoSpdResp},
    {"MSG_SET_REC_VIDEO_POS_RESP", MsgCode_SetRecVideoPosResp},
    {"MSG_STOP_REC_VIDEO_RESP", MsgCode_StopRecVideoResp},
    {"MSG_DOWN_REC_VIDEO_RESP", MsgCode_DownRecVideoResp},
};

// Converts the characters from begin up to end, which need not be terminated. They are copied
// because strtoll would otherwise read on past end. At most 31 characters count, and text that
// does not start with a number gives 0.
int ToInt(const char* begin, const char* end)
{
    char part[32];
    size_t n = static_cast<size_t>(end - begin);
    if (n >= sizeof part)
        n = sizeof part - 1;
    std::memcpy(part, begin, n);
    part[n] = 0;
    long long v = std::strtoll(part, nullptr, 10);
    // strtoll itself stops at the limits of long long, so a number of any length is held to the
    // int range here instead of wrapping in the cast.
    if (v > INT_MAX)
        v = INT_MAX;
    if (v < INT_MIN)
        v = INT_MIN;
    return static_cast<int>(v);
}

} // namespace

// The comparison is exact, including case; null and unlisted names both give MsgCode_Unknown.
int MessageTypeCode(const char* messageType)
{
    if (!messageType)
        return MsgCode_Unknown;
    for (const TypeCode& t : kTypeCodes)
        if (std::strcmp(t.name, messageType) == 0)
            return t.code;
    return MsgCode_Unknown;
}

// Works character by character on the source and never rescans its output, so the & of an entity
// just written is not escaped again. "a<b" becomes "a&lt;b"; null gives an empty string.
std::string XmlEscape(const char* text)
{
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += *p;
        }
    }
    return out;
}

// Decodes in a single pass: "&amp;lt;" becomes "&lt;" and not "<", which makes it the exact
// reverse of XmlEscape. Replacing one entity after another over the whole text would decode twice.
std::string XmlUnescape(const char* text)
{
    static const struct {
        const char* entity;
        char c;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (const char* p = text ? text : ""; *p;) {
        bool done = false;
        if (*p == '&') {
            for (const auto& e : kEntities) {
                size_t n = std::strlen(e.entity);
                if (std::strncmp(p, e.entity, n) == 0) {
                    out += e.c;
                    p += n;
                    done = true;
                    break;
                }
            }
        }
        // An & that starts none of the five entities is copied as it stands, so numeric references
        // such as "&#65;" stay undecoded.
        if (!done)
            out += *p++;
    }
    return out;
}

// Joins id and channel, as in "cam1:2". A null channel counts as "0", so a reply that names no
// channel finds the record of channel 0. The key buffer must hold kDeviceKeySize bytes.
void MakeDeviceKey(const char* deviceId, const char* channel, char* key)
{
    QoStrFormat(key, kDeviceKeySize, "%s:%s", deviceId ? deviceId : "", channel ? channel : "0");
}

void SplitDeviceKey(const char* key, std::string* deviceId, int* channel)
{
    const char* text = key ? key : "";
    // Searches from the end because an id may itself contain colons: "a:b:2" splits into "a:b" and
    // 2. Without a colon the whole text is the id and the channel is -1.
    const char* colon = std::strrchr(text, ':');
    if (!colon) {
        *deviceId = text;
        *channel = -1;
        return;
    }
    deviceId->assign(text, static_cast<size_t>(colon - text));
    *channel = std::atoi(colon + 1);
}

bool ReadXmlValue(const char* xml, const char* tag, char* out, int size)
{
    // The raw text may be longer than the decoded one; read generously, then cut.
    char raw[1024];
    if (!QoGetXmlText(xml, tag, raw, sizeof raw)) {
        // Empties the output when the tag is absent, so callers may use it without testing the
        // result.
        if (out && size > 0)
            out[0] = 0;
        return false;
    }
    QoStrCopy(out, size, XmlUnescape(raw).c_str());
    return true;
}

// Writes the key even when it returns false, so failure paths can still pass it to Notify; with
// neither tag present it is ":0". The result tells only whether PUA_ID was there, and a missing
// CHN is no failure.
bool ReplyDeviceKey(const char* xml, char* key)
{
    char id[kDeviceKeySize];
    char chn[16];
    bool hasId = ReadXmlValue(xml, "PUA_ID", id, sizeof id);
    bool hasChn = ReadXmlValue(xml, "CHN", chn, sizeof chn);
    MakeDeviceKey(id, hasChn ? chn : nullptr, key);
    return hasId;
}

// A missing code gives -1, so callers that test for 0 treat such a reply as failed. The present
// flag tells a missing code from a real -1.
int ReplyErrorCode(const char* xml, bool* present)
{
    int code = 0;
    bool found = QoGetXmlInt(xml, "ErrorCode", &code);
    if (present)
        *present = found;
    return found ? code : -1;
}

// The network fields go out as -1 or empty; only the client id varies.
std::string BuildLoginReq(const char* clientId)
{
    return QoFormat("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n"
                  "<MessageType>MSG_PUC_LOGIN_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUC_ID>%s</PUC_ID>\r\n"
                  "<QMX_NET_TYPE>-1</QMX_NET_TYPE>\r\n<QMX_GIP></QMX_GIP>\r\n<QMX_LIP></QMX_LIP>\r\n"
                  "<QMX_LPS_TCP>-1</QMX_LPS_TCP>\r\n<QMX_GPS_UDP>-1</QMX_GPS_UDP>\r\n<QMX_GPC_UDP>-1</QMX_GPC_UDP>\r\n"
                  "</Message>\r\n",
                  XmlEscape(clientId).c_str());
}

std::string BuildLogoutReq(const char* pucId)
{
    return QoFormat("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n"
                  "<MessageType>MSG_PUC_LOGOUT_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUC_ID>%s</PUC_ID>\r\n"
                  "</Message>\r\n",
                  XmlEscape(pucId).c_str());
}

// Addressed to the server itself, so it has no wrapper; the channel sits inside EXTEND.
std::string BuildTcpCntReq(const char* deviceId, int channel)
{
    return QoFormat("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Message Version=\"1.0.0\">\r\n"
                  "<QMX_HEADER><MessageType>MSG_TCP_CNT_REQ</MessageType></QMX_HEADER>\r\n<PUA_ID>%s</PUA_ID>\r\n"
                  "<EXTEND><CHN>%d</CHN></EXTEND></Message>\r\n",
                  XmlEscape(deviceId).c_str(), channel);
}

std::string BuildGetPuaReq(const char* deviceId, const char* pucId, int channel)
{
    // Escaped once and used twice, in the wrapper that names the device and in the inner request.
    // Escaping the result again would turn "&amp;" into "&amp;amp;".
    std::string id = XmlEscape(deviceId);
    return QoFormat("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n"
                  "<MessageType>MSG_TCP_P2P_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUA_ID>%s</PUA_ID>\r\n"
                  "<P2P_MSGS>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n"
                  "<MessageType>MSG_PUC_GETPUA_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUC_ID>%s</PUC_ID>\r\n"
                  "<PUA_ID>%s</PUA_ID>\r\n<CHN>%d</CHN>\r\n</Message>\r\n</P2P_MSGS>\r\n</Message>\r\n",
                  id.c_str(), XmlEscape(pucId).c_str(), id.c_str(), channel);
}

std::string BuildGetVPortReq(const char* deviceId, int channel)
{
    std::string id = XmlEscape(deviceId);
    return QoFormat("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n"
                  "<MessageType>MSG_TCP_P2P_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUA_ID>%s</PUA_ID>\r\n"
                  "<P2P_MSGS>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n"
                  "<MessageType>MSG_P2P_GET_VPORT_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUA_ID>%s</PUA_ID>\r\n"
                  "<CHN>%d</CHN>\r\n</Message>\r\n</P2P_MSGS>\r\n</Message>\r\n",
                  id.c_str(), id.c_str(), channel);
}

std::string BuildStopVideoReq(const char* deviceId, const char* pucId, int channel, int stream)
{
    // The inner message carries the client's PUC_ID but no PUA_ID, so the device is named only by
    // the wrapper. The temporary strings live until QoFormat returns, which keeps their c_str()
    // pointers valid.
    return QoFormat("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n"
                  "<MessageType>MSG_TCP_P2P_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUA_ID>%s</PUA_ID>\r\n"
                  "<P2P_MSGS>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n"
                  "<MessageType>MSG_P2P_STOP_VIDEO_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUC_ID>%s</PUC_ID>\r\n"
                  "<CHN>%d</CHN>\r\n<STREAM>%d</STREAM>\r\n</Message>\r\n</P2P_MSGS>\r\n</Message>\r\n",
                  XmlEscape(deviceId).c_str(), XmlEscape(pucId).c_str(), channel, stream);
}

// Splits a list at semicolons and fills every one of the count places, with -1 where there is no
// value. With count 3, "1;;3" gives 1, -1, 3 and "2" gives 2, -1, -1. Further entries are ignored.
void SplitStreams(const char* text, int* values, int count)
{
    const char* p = text ? text : "";
    for (int i = 0; i < count; ++i) {
        values[i] = -1;
        if (!p)
            continue;
        const char* end = std::strchr(p, ';');
        const char* stop = end ? end : p + std::strlen(p);
        if (stop > p)
            values[i] = ToInt(p, stop);
        // Null marks the end of the list; the loop still runs on so that the remaining places get
        // their -1.
        p = end ? end + 1 : nullptr;
    }
}

void InitPuaInfo(S_PUA_INFO* info)
{
    std::memset(info, 0, sizeof *info);
    // The streams need -1 on top of the zeroing because 0 is a value that SplitStreams can
    // deliver.
    for (int& v : info->stream)
        v = -1;
    for (S_PUA_CHN_INFO& c : info->chn) {
        c.spare = -1;
        c.stream[0] = c.stream[1] = -1;
    }
}

// Fills the record from a device-information reply and returns a mask of the channels whose CHn
// block was not found: with CH0 and CH2 absent it is 5. The caller holds the map lock, so problems
// are returned for logging later.
unsigned FillPuaInfo(const char* xml, int puaType, int chnCount, S_PUA_INFO* info)
{
    unsigned missing = 0;
    // The record has 16 channel blocks: a caller that walks chnCount of them
    // must never be sent past its end by a device's number.
    info->chnCount = chnCount < 0 ? 0 : (chnCount > 16 ? 16 : chnCount);
    char stream[64];
    // A single-channel device lists up to three streams at the top of the message and has no
    // channel blocks, so nothing can be missing.
    if (puaType == 0) {
        QoGetXmlText(xml, "QMX_STREAM", stream, sizeof stream);
        SplitStreams(stream, info->stream, 3);
        return 0;
    }
    // The loop uses the device's own number with its own limit of 16, which also keeps the shift
    // within the mask; a negative number runs no turn.
    for (int j = 0; j < chnCount && j < 16; ++j) {
        char tag[8];
        char block[512];
        QoStrFormat(tag, sizeof tag, "CH%d", j);
        if (!QoGetXmlText(xml, tag, block, sizeof block)) {
            missing |= 1u << j;
            continue;
        }
        S_PUA_CHN_INFO& c = info->chn[j];
        c.present = 1;
        // Searched in the block, not in the whole message, so that the streams belong to this
        // channel and not to another one.
        QoGetXmlText(block, "QMX_STREAM", stream, sizeof stream);
        int values[2];
        SplitStreams(stream, values, 2);
        c.stream[0] = values[0];
        c.stream[1] = values[1];
        QoGetXmlText(block, "LOCATE", c.locate, sizeof c.locate);
    }
    return missing;
}
