/*
 * Builds the XML texts for playing, stopping and downloading recordings, sorts request texts by
 * their type into codes, and reads replies and the blocks of a download. Requests are a Message
 * nested in the P2P_MSGS of an MSG_TCP_P2P_REQ message, the same wrapper SdRequestType opens,
 * while report-id answers go unwrapped. File names enter the texts unescaped, so a builder that
 * takes one asks CardFileNameAllowed first and returns an empty string on refusal. The download
 * loop touches its source and destination only through the DownStream callbacks, and checks a
 * block's length before reading that many bytes.
 */
#include "ruviru/p2p/card_texts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "ruviru/signal/signal_messages.h"
#include "util/log.h"
#include "util/str_helpers.h"
#include "util/xml_tag.h"

int SdRequestType(const char* xml, std::string* inner)
{
    if (inner)
        inner->clear();
    if (!xml)
        return -2;
    char type[64] = {};
    if (!QoGetXmlText(xml, "MessageType", type, sizeof type))
        return -2;
    // The inner message is cut out and its MessageType overwrites the wrapper's. MSG_TCP_P2P_REQ
    // around MSG_SD_FILELIST_REQ thus gives 13.
    if (std::strcmp(type, "MSG_TCP_P2P_REQ") == 0) {
        std::vector<char> wrapped(10000);
        if (!QoGetXmlText(xml, "P2P_MSGS", wrapped.data(), static_cast<int>(wrapped.size())) ||
            !QoGetXmlText(wrapped.data(), "MessageType", type, sizeof type))
            return -2;
    }
    // Set only once a type was read: on -2 inner stays empty, on -3 it holds the unknown type.
    if (inner)
        *inner = type;
    static const struct {
        const char* type;
        int code;
    } kTypes[] = {{"MSG_SD_DIRLIST_REQ", 12},        {"MSG_SD_FILELIST_REQ", 13},       {"MSG_GET_REC_VIDEO_REQ", 14},
                  {"MSG_SET_REC_VIDEO_SPD_REQ", 15}, {"MSG_SET_REC_VIDEO_POS_REQ", 16}, {"MSG_STOP_REC_VIDEO_REQ", 17},
                  {"MSG_DOWN_REC_VIDEO_REQ", 18}};
    for (const auto& t : kTypes)
        if (std::strcmp(type, t.type) == 0)
            return t.code;
    return -3;
}

bool CardFileNameAllowed(const char* name)
{
    if (!name)
        return false;
    // Quotes and an empty name pass. The log shows at most 127 bytes of a refused name.
    if (std::strpbrk(name, "<>&")) {
        QoWriteLog(QoLogE, "Card file name refused (it holds '<', '>' or '&'): %.127s", name);
        return false;
    }
    return true;
}

bool CardVideoFormOf(int connectMode, CardVideoForm* form)
{
    // Indexed by connectMode - 1, so the range test below must match the three rows. Mode 2 takes
    // row 1: TCP, 'S', public address.
    static const CardVideoForm kForms[] = {{"TCP", 'C', true}, {"TCP", 'S', false}, {"TCP", 'C', false}};
    if (connectMode < 1 || connectMode > 3)
        return false;
    if (form)
        *form = kForms[connectMode - 1];
    return true;
}

std::string BuildGetRecVideoReq(const char* deviceId, const char* clientGip, int clientTcpPort, const char* pucId,
                                const char* proto, const char* mode, const char* file, int speed)
{
    if (!CardFileNameAllowed(file))
        return {};
    // The arguments must follow the order of the % fields. The XmlEscape temporaries live until
    // the end of the full expression, so their c_str() pointers hold throughout the call. A null
    // address becomes an empty IP.
    return QoFormat(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>"
        "MSG_TCP_P2P_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUA_ID>%s</PUA_ID>\r\n<P2P_MSGS>\r\n<Message Version=\""
        "1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>MSG_GET_REC_VIDEO_REQ</MessageType>\r\n</QMX_HEADER>\r\n"
        "<QMX_REMOTE>\r\n<IP>%s</IP>\r\n<PORT>%d</PORT>\r\n<PUC_ID>%s</PUC_ID>\r\n<PROTO>%s</PROTO>\r\n<MODE>%s"
        "</MODE>\r\n</QMX_REMOTE>\r\n<QMX_REC>\r\n<FILE>%s</FILE>\r\n<SPEED>%d</SPEED>\r\n</QMX_REC>\r\n</Message>"
        "\r\n</P2P_MSGS>\r\n</Message>\r\n",
        XmlEscape(deviceId).c_str(), clientGip ? clientGip : "", clientTcpPort, XmlEscape(pucId).c_str(),
        XmlEscape(proto).c_str(), XmlEscape(mode).c_str(), file, speed);
}

std::string BuildCardGetVideoReq(const char* deviceId, const char* ip, int port, const char* pucId,
                                 const CardVideoForm& form, const char* deviceKey, int channel, int stream)
{
    // There is no file name here, hence no refusal. MODE needs %c because form.mode is a single
    // character; the PUA_ID inside QMX_REMOTE carries deviceKey, the outer one deviceId.
    return QoFormat(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER><MessageType>"
        "MSG_TCP_P2P_REQ</MessageType></QMX_HEADER>\r\n<PUA_ID>%s</PUA_ID>\r\n<P2P_MSGS>\r\n<Message Version=\""
        "1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>MSG_P2P_GET_VIDEO_REQ</MessageType>\r\n</QMX_HEADER>\r\n"
        "<QMX_REMOTE>\r\n<IP>%s</IP>\r\n<PORT>%d</PORT>\r\n<PUC_ID>%s</PUC_ID>\r\n<PROTO>%s</PROTO>\r\n<MODE>%c"
        "</MODE>\r\n<PUA_ID>%s</PUA_ID><CHN>%d</CHN><STREAM>%d</STREAM></QMX_REMOTE>\r\n</Message>\r\n</P2P_MSGS>"
        "\r\n</Message>\r\n",
        XmlEscape(deviceId).c_str(), ip ? ip : "", port, XmlEscape(pucId).c_str(), form.proto, form.mode,
        XmlEscape(deviceKey).c_str(), channel, stream);
}

std::string BuildDownGetVideoReq(const char* deviceId, const char* ip, int port, const char* pucId,
                                 const CardVideoForm& form, int channel)
{
    // Same message type as the card play request, but without the second PUA_ID and the STREAM.
    return QoFormat(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER><MessageType>"
        "MSG_TCP_P2P_REQ</MessageType></QMX_HEADER>\r\n<PUA_ID>%s</PUA_ID>\r\n<P2P_MSGS>\r\n<Message Version=\""
        "1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>MSG_P2P_GET_VIDEO_REQ</MessageType>\r\n</QMX_HEADER>\r\n"
        "<QMX_REMOTE>\r\n<IP>%s</IP>\r\n<PORT>%d</PORT>\r\n<PUC_ID>%s</PUC_ID>\r\n<PROTO>%s</PROTO>\r\n<MODE>%c"
        "</MODE>\r\n<CHN>%d</CHN>\r\n</QMX_REMOTE>\r\n</Message>\r\n</P2P_MSGS>\r\n</Message>\r\n",
        XmlEscape(deviceId).c_str(), ip ? ip : "", port, XmlEscape(pucId).c_str(), form.proto, form.mode, channel);
}

std::string BuildStopRecVideoReq(const char* deviceId, const char* pucId, const char* file)
{
    if (!CardFileNameAllowed(file))
        return {};
    return QoFormat(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>"
        "MSG_TCP_P2P_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUA_ID>%s</PUA_ID>\r\n<P2P_MSGS>\r\n<Message Version=\""
        "1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>MSG_STOP_REC_VIDEO_REQ</MessageType>\r\n</QMX_HEADER>\r\n"
        "<QMX_REMOTE><PUC_ID>%s</PUC_ID></QMX_REMOTE><QMX_REC><FILE>%s</FILE></QMX_REC></Message>\r\n</P2P_MSGS>"
        "\r\n</Message>\r\n",
        XmlEscape(deviceId).c_str(), XmlEscape(pucId).c_str(), file);
}

std::string BuildDownRecVideoReq(const char* deviceId, const char* clientGip, int clientTcpPort, const char* pucId,
                                 const char* file)
{
    if (!CardFileNameAllowed(file))
        return {};
    // PROTO and MODE are fixed to TCP and S, where the play request takes them from its caller.
    return QoFormat(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>"
        "MSG_TCP_P2P_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUA_ID>%s</PUA_ID>\r\n<P2P_MSGS>\r\n<Message Version=\""
        "1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>MSG_DOWN_REC_VIDEO_REQ</MessageType>\r\n</QMX_HEADER>\r\n"
        "<QMX_REMOTE>\r\n<IP>%s</IP>\r\n<PORT>%d</PORT>\r\n<PUC_ID>%s</PUC_ID>\r\n<PROTO>TCP</PROTO>\r\n<MODE>S"
        "</MODE>\r\n</QMX_REMOTE>\r\n<QMX_REC>\r\n<FILE>%s</FILE>\r\n</QMX_REC>\r\n</Message>\r\n</P2P_MSGS>\r\n"
        "</Message>\r\n",
        XmlEscape(deviceId).c_str(), clientGip ? clientGip : "", clientTcpPort, XmlEscape(pucId).c_str(), file);
}

std::string BuildRecReportIdResp(const char* pucId, const char* file, int speed, int channel)
{
    if (!CardFileNameAllowed(file))
        return {};
    // ErrorCode is the constant 0, so this text can only report success. SOCK_TYPE REC tells it
    // from the DOWN answer, which has the same MessageType.
    return QoFormat(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>"
        "MSG_P2P_REPORTID_RESP</MessageType>\r\n</QMX_HEADER>\r\n<QMX_RESULT>\r\n<ErrorCode>0</ErrorCode>\r\n<PUC_ID>"
        "%s</PUC_ID>\r\n<SOCK_TYPE>REC</SOCK_TYPE><FILE>%s</FILE><SPEED>%d</SPEED><CHN>%d</CHN>\r\n</QMX_RESULT>\r\n"
        "</Message>",
        XmlEscape(pucId).c_str(), file, speed, channel);
}

std::string BuildDownReportIdResp(const char* pucId, const char* file, int channel)
{
    if (!CardFileNameAllowed(file))
        return {};
    return QoFormat(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>"
        "MSG_P2P_REPORTID_RESP</MessageType>\r\n</QMX_HEADER>\r\n<QMX_RESULT>\r\n<ErrorCode>0</ErrorCode>\r\n<PUC_ID>"
        "%s</PUC_ID>\r\n<SOCK_TYPE>DOWN</SOCK_TYPE><FILE>%s</FILE><CHN>%d</CHN>\r\n</QMX_RESULT>\r\n</Message>",
        XmlEscape(pucId).c_str(), file, channel);
}

CardReply ReadCardReply(const char* xml)
{
    CardReply r;
    if (!xml)
        return r;
    r.error = ReplyErrorCode(xml, &r.hasError);
    r.hasPuaId = ReplyDeviceKey(xml, r.key);
    // Clears whatever a failed read may have left, so that key is empty without a PUA_ID.
    if (!r.hasPuaId)
        r.key[0] = 0;
    char length[32] = {};
    if (QoGetXmlText(xml, "FILELEN", length, sizeof length)) {
        char* end = nullptr;
        // strtoll reports overflow through errno and does not reset it on success, so an older
        // error would spoil a good length.
        errno = 0;
        const long long v = std::strtoll(length, &end, 10);
        // Only a whole number that fits is a length; anything else counts as a bad one.
        r.hasFileLength = true;
        // "abc" (end stays at length) and a number beyond long long both give -1. A negative
        // number passes as written, so test the sign before using it as a size.
        r.fileLength = (end != length && errno == 0) ? v : -1;
    }
    return r;
}

std::uint32_t DownBlockLength(const std::uint8_t head[4])
{
    // Widening comes before the shift because a byte is promoted to signed int, where 128 or more
    // shifted by 24 would reach the sign bit. Bytes 00 28 00 00 give 0x2800 = 10240.
    return static_cast<std::uint32_t>(head[0]) | static_cast<std::uint32_t>(head[1]) << 8 |
           static_cast<std::uint32_t>(head[2]) << 16 | static_cast<std::uint32_t>(head[3]) << 24;
}

std::string CardTimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills a tm of our own, so threads do not share the static one of localtime.
    localtime_r(&now, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

DownEnd ReceiveDownStream(const DownStream& s, long long* received)
{
    *received = 0;
    std::vector<std::uint8_t> buf(10240);
    // The length is asked again before each block, so setting it to 0 ends the loop as Complete,
    // not Stopped. Blocks are not cut at the end: with a length of 20000 and blocks of 8192,
    // received runs 8192, 16384, 24576.
    while (*received < s.fileLength()) {
        if (!s.running())
            return DownEnd::Stopped;
        std::uint8_t head[4];
        const bool gotHead = s.recvAll(head, 4);
        const std::uint32_t n = gotHead ? DownBlockLength(head) : 0;
        if (!gotHead || !DownBlockLengthOk(n)) {
            QoWriteLog(QoLogE,
                       "F_Download_SdFile pSock->Recv false!--:re=%d,*p2pLen=%d,lasterror=%d,readBytes=%d,FileLen=%d",
                       gotHead ? 4 : 0, static_cast<int>(n), errno, static_cast<int>(*received), s.fileLength());
            return DownEnd::BadHeader;
        }
        // The buffer only grows: 12000 bytes get 13024 / 1024 * 1024 = 12288. The length check
        // above bounds it to 2098176.
        if (n > buf.size())
            buf.resize(DownBufferFor(n));
        if (!s.recvAll(buf.data(), static_cast<int>(n))) {
            QoWriteLog(QoLogE, "F_Download_SdFile pSock->Recv(pBuf, StreamLen) false! StreamLen=%d，lasterror=%d",
                       static_cast<int>(n), errno);
            return DownEnd::ShortBlock;
        }
        *received += n;
        // received is raised before this call, so on KeepFailed it includes the block that was not
        // kept.
        if (!s.block(buf.data(), n, *received))
            return DownEnd::KeepFailed;
    }
    return DownEnd::Complete;
}
