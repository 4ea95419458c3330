// The connection mode of a device whose video ports arrived, and the live video
// request that follows from it.
#include <cstring>
#include <string>

#include "ruviru/p2p/p2p_client_stack.h"
#include "ruviru/signal/signal_messages.h"
#include "util/log.h"
#include "util/str_helpers.h"

namespace {
// Chooses how a device's live video will travel and sends the request that fits. OnVideoPorts is
// the entry once the ports are known: it has DecideConnectMode store a mode in the device record,
// then passes on to card playback, a download or SendGetPuaVideo. For a direct mode,
// SendGetPuaVideo picks a row of kForms, fills the XML text and sends it through the device's
// server; otherwise it turns to the forward server. Record fields are copied or read under the map
// lock, and the slow work is done after it is released.
struct RequestForm {
    const char* proto;
    char mode;
    bool local;   // the client's local address, else its public one
    bool udpPort; // the public UDP port, else the TCP video port
};

// Modes 1..5.
const RequestForm kForms[] = {
    {"TCP", 'C', true, false},  {"TCP", 'S', false, false}, {"TCP", 'C', false, false},
    {"UDP", 'C', false, true},  {"UDP", 'S', false, true},
};

// The arguments must follow the order of the format's placeholders. The device id is passed twice,
// for the outer PUA_ID and for the one inside QMX_REMOTE.
std::string BuildGetVideoReq(const char* deviceId, const char* ip, int port, const char* pucId, const RequestForm& f,
                             int channel, int stream)
{
    static const char kFormat[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER><MessageType>"
        "MSG_TCP_P2P_REQ</MessageType></QMX_HEADER>\r\n<PUA_ID>%s</PUA_ID>\r\n<P2P_MSGS>\r\n<Message "
        "Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>MSG_P2P_GET_VIDEO_REQ</MessageType>\r\n</QMX_HEADER>\r\n"
        "<QMX_REMOTE>\r\n<IP>%s</IP>\r\n<PORT>%d</PORT>\r\n<PUC_ID>%s</PUC_ID>\r\n<PROTO>%s</PROTO>\r\n<MODE>%c</MODE>"
        "\r\n<PUA_ID>%s</PUA_ID><CHN>%d</CHN>\r\n<STREAM>%d</STREAM>\r\n</QMX_REMOTE>\r\n</Message>\r\n</P2P_MSGS>\r\n"
        "</Message>\r\n";
    return QoFormat(kFormat, deviceId, ip, port, pucId, f.proto, f.mode, deviceId, channel, stream);
}
} // namespace

// Works on a copy of the record, so the map lock is not held while the mode is worked out and
// logged. Only the mode is written back, under the lock again. A null node gives CONN_NONE.
int CP2PClientStack::DecideConnectMode(CPuaNode* node)
{
    if (!node)
        return CONN_NONE;
    const S_PU_NAT_INFO client = ClientNat();
    LockMap();
    const CPuaNode device = *node;
    UnlockMap();
    const char* host = device.pServer ? device.pServer->host : "";
    // The leading colons pick the free function; without them the name would mean this member.
    ConnModeDecision d = ::DecideConnectMode(client, device, *m_forced, host);
    if (!d.reason.empty())
        QoWriteLog(QoLogI, "%s", d.reason.c_str());
    LockMap();
    node->nConnectMode = d.mode;
    UnlockMap();
    QoWriteLog(QoLogI,
               "PUA=%s NAT=%d LIP=%.31s GIP=%.31s P2P=%.31s, TP=%d, UP=%d  PUC(NAT=%d,GIP=%s P2P=%s UPNP=%d, TP=%d, "
               "UP=%d)  ConnectMode = %d(%s)\r\n",
               device.key, device.nNatType, device.szLIP, device.szGIP, device.szP2PSvr, device.nVTcpPort,
               device.nVUdpPort, client.type, client.GIP, host, client.upnp, client.lvps_tcp, client.gvp_udp, d.mode,
               ConnectModeName(d.mode));
    return d.mode;
}

// Returns true when the request was handed to the server connection or the forward connection was
// made, not when video arrives. It uses the mode stored in the record, so DecideConnectMode has to
// run first.
bool CP2PClientStack::SendGetPuaVideo(CPuaNode* node)
{
    if (!node)
        return false;
    LockMap();
    const CPuaNode device = *node;
    UnlockMap();
    char status[64];
    QoStrFormat(status, sizeof status, "******** %s ********", ConnectModeName(device.nConnectMode));
    if (m_handover)
        m_handover->ShowStatus(*this, *node, status);

    bool ok = false;
    const int mode = device.nConnectMode;
    if (mode >= CONN_LAN_C && mode <= CONN_UDP_S) {
        // Modes count from 1 and the table from 0: mode 4 takes kForms[3], which means UDP, 'C',
        // the public address and gvp_udp, while mode 1 takes the local address and lvps_tcp.
        const RequestForm& f = kForms[mode - 1];
        const S_PU_NAT_INFO client = ClientNat();
        const char* ip = f.local ? client.LIP : client.GIP;
        const int port = f.udpPort ? client.gvp_udp : client.lvps_tcp;
        // A record with a negative screen number gets no request, and the result stays false. The
        // same holds for a record without a server; neither case falls back to the forward server.
        if (device.nScreen < 0) {
            QoWriteLog(QoLogW, "-----------In. CP2PClientStack::SendGetPuaVideo(.) pNode->nScreen<0");
        } else if (device.pServer) {
            std::string id;
            int channel = 0;
            SplitDeviceKey(device.key, &id, &channel);
            // A negative channel from the key is replaced by the channel number in the record.
            if (channel < 0)
                channel = device.nChannel;
            std::string text = BuildGetVideoReq(id.c_str(), ip, port, device.pServer->PucId().c_str(), f,
                                                channel, device.nStream);
            QoWriteLog(QoLogI, " --> MSG_P2P_GET_VIDEO_REQ  %s:%d %s_%c %d(%s)  StreamType=%d ", ip, port, f.proto,
                       f.mode, mode, ConnectModeName(mode), device.nStream);
            ok = device.pServer->conn.SendBuf(text);
            // Hole punching after a UDP request comes with the media channels.
        }
    } else if (device.szFwdHost[0] && device.nFwdPort >= 1) {
        ok = ConnectForwardServer(node);
    } else {
        Notify(device.key, Device_Play, 0);
    }
    if (!ok)
        QoWriteLog(QoLogE, "SendGetPuaVideo return false!");
    return ok;
}

// The mode is decided before the branch because SendGetPuaVideo reads it from the record. Both
// flags are read under one lock, which is released before the calls, since SendGetPuaVideo takes
// it again.
bool CP2PClientStack::OnVideoPorts(CP2PClientStack& stack, CPuaNode& node)
{
    stack.DecideConnectMode(&node);
    stack.LockMap();
    const bool cardPlay = node.bIsSDPlay != 0;
    const bool download = node.SD_hEvDwnMsgOK != nullptr;
    stack.UnlockMap();
    // A card playback being set up first, then a download waiting, then live play.
    if (cardPlay)
        return stack.SD_SendGetPuaVideo(&node);
    if (download)
        return stack.SD_SendDownGetVideo(&node);
    return stack.SendGetPuaVideo(&node);
}

// Opens the channel for whichever use the record shows. A non-null SD_hEvDwnMsgOK marks a waiting
// download; with neither flag set, the live channel is opened by the device key.
bool CP2PClientStack::OpenVideoChannel(CP2PClientStack& stack, CPuaNode& node)
{
    stack.LockMap();
    const bool cardPlay = node.bIsSDPlay != 0;
    const bool download = node.SD_hEvDwnMsgOK != nullptr;
    stack.UnlockMap();
    // Here a waiting download goes before a card playback.
    if (download)
        return stack.SD_OpenDownChannel(&node);
    if (cardPlay)
        return stack.SD_DoOpenVideo(&node);
    return stack.DoOpenPuaVideo(node.key);
}

// Closes the live channel only; a card playback channel is left alone. The result is true in every
// case.
bool CP2PClientStack::CloseVideoChannel(CP2PClientStack& stack, CPuaNode& node)
{
    stack.CloseChannel(node.Live());
    return true;
}

void CP2PClientStack::ShowStatus(CP2PClientStack&, CPuaNode& node, const char* text)
{
    // The screens draw status texts once the video layer is attached.
    QoWriteLog(QoLogI, "ShowStatus %s: %s", node.key, text ? text : "");
}
