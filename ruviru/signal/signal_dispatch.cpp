/*
 * Turns each signalling message into a record update, a notification or a call to the media layer,
 * chosen by its MessageType. The replies form a chain: a connect reply adds the device record, a
 * device-information reply fills it and asks for the video ports, the ports go to OnVideoPorts,
 * and the accepted video request opens the channel. Handlers change device records under the
 * stack's map lock and release it before they notify, call back or hand over. They may keep using
 * the record pointer after that, because records live as long as the stack.
 */
#include "ruviru/signal/signal_dispatch.h"

#include <cstring>

#include "ruviru/p2p/p2p_client_stack.h"
#include "ruviru/signal/signal_messages.h"
#include "ruviru/signal/signal_requests.h"
#include "util/log.h"
#include "util/str_helpers.h"
#include "util/xml_tag.h"

namespace {

// Copies the text of an element (entities left alone) cut to the field.
void ReadField(const char* xml, const char* tag, char* out, int size)
{
    QoGetXmlText(xml, tag, out, size);
}

bool OnPUCLoginResp(To_P2P_Server* record, const char* xml, CP2PClientStack* stack)
{
    bool hasError = false;
    int error = ReplyErrorCode(xml, &hasError);
    char id[64];
    bool hasId = ReadXmlValue(xml, "PUC_ID", id, sizeof id);
    // Stored before the notification, which reports the id read back from the record. ReadXmlValue
    // leaves id empty when the reply has no PUC_ID.
    record->SetPucId(id);
    bool ok = hasError && error == 0 && hasId;
    // Set on failure too, so a refused login also clears the flag. It precedes Notify, so a
    // listener already finds the new state, and the dispatcher's error path reads the same flag.
    record->conn.SetLogined(ok);
    stack->Notify(record->PucId().c_str(), Server_Login, ok);
    if (!ok)
        QoWriteLog(5, "OnPUCLoginResp return false");
    return ok;
}

bool OnPUCLogoutResp(To_P2P_Server* record, const char* xml, CP2PClientStack* stack)
{
    // A reply without an ErrorCode reads as -1 and so is reported as a failed logout.
    bool ok = ReplyErrorCode(xml) == 0;
    stack->Notify(record->PucId().c_str(), Server_Logout, ok);
    return ok;
}

bool OnTcpCntResp(To_P2P_Server* record, const char* xml, CP2PClientStack* stack)
{
    char key[kDeviceKeySize];
    bool hasId = ReplyDeviceKey(xml, key);
    int error = ReplyErrorCode(xml);
    // The id is tested as well as the code: without a PUA_ID the key would be ":0", and a record
    // would be added for no device.
    if (error == 0 && hasId) {
        stack->LockMap();
        CPuaNode* node = stack->AddPuaLocked(key);
        node->bConnected = 1;
        // The first server that reports the device keeps it; a later connect reply from another
        // server does not move the record.
        if (!node->pServer)
            node->pServer = record;
        stack->UnlockMap();
        stack->Notify(key, Device_Connect, 1);
        return true;
    }
    if (!hasId)
        QoWriteLog(5, "Do not found pua_id !");
    stack->Notify(key, Device_Connect, 0);
    QoWriteLog(5, "连接设备返回%d", error);
    return false;
}

bool OnTcpP2pRest(To_P2P_Server*, const char* xml, CP2PClientStack* stack)
{
    QoWriteLog(4, "设备掉线了吗？ In.  OnTcpP2pRest()\r\n%s\r\n", xml);
    int error = ReplyErrorCode(xml);
    // Zero needs no action here: the reply to the wrapped request is handled under its own
    // MessageType. A missing code reads as -1 and goes on as a failure.
    if (error == 0)
        return true;
    // Two forms of the id are in use: the notification carries the bare PUA_ID, such as "cam1",
    // while the record is found by the full key, such as "cam1:0".
    char id[kDeviceKeySize];
    ReadXmlValue(xml, "PUA_ID", id, sizeof id);
    stack->Notify(id, Device_Connect, 0);
    char key[kDeviceKeySize];
    ReplyDeviceKey(xml, key);
    if (CPuaNode* node = stack->FindPua(key)) {
        if (IP2PHandover* h = stack->Handover()) {
            char status[64];
            QoStrFormat(status, sizeof status, "P2P服务器返回 %d", error);
            h->ShowStatus(*stack, *node, status);
        }
    }
    QoWriteLog(5, "OnTcpP2pRest return false!");
    return false;
}

bool OnPUCGetPuaResp(To_P2P_Server* record, const char* xml, CP2PClientStack* stack)
{
    char key[kDeviceKeySize];
    ReplyDeviceKey(xml, key);
    int error = ReplyErrorCode(xml);

    // Stays null both for an error code and for a device without a record, so the two cases share
    // one failure path below.
    CPuaNode* node = nullptr;
    bool pending = false;
    CallBackPuaInfo fn = nullptr;
    void* cookie = nullptr;
    S_PUA_INFO info;
    unsigned missing = 0;
    if (error == 0) {
        int puaType = 0, netType = 0, chnCount = 0;
        QoGetXmlInt(xml, "PUA_TYPE", &puaType);
        // Only the NAT type depends on its tag being there: without it the record keeps the
        // earlier value, 255 in a new record. The type and channel count fall back to 0.
        bool hasNat = QoGetXmlInt(xml, "QMX_NET_TYPE", &netType);
        QoGetXmlInt(xml, "QMX_CHN", &chnCount);
        stack->LockMap();
        node = stack->FindPuaLocked(key);
        if (node) {
            node->nPuaType = puaType;
            if (hasNat)
                node->nNatType = netType;
            ReadField(xml, "QMX_GIP", node->szGIP, sizeof node->szGIP);
            ReadField(xml, "QMX_LIP", node->szLIP, sizeof node->szLIP);
            ReadField(xml, "QMX_P2PSVR", node->szP2PSvr, sizeof node->szP2PSvr);
            node->nChnCount = chnCount;
            missing = FillPuaInfo(xml, puaType, chnCount, &node->puaInfo);
            pending = node->bGetPuaInfo != 0;
            // The callback, its cookie and a copy of the information are taken under the lock,
            // since the callback runs after the unlock, when another thread may change the record.
            // Clearing the flag in the same locked section makes the request one-shot: a second
            // reply does not call back again.
            if (pending) {
                fn = node->fnPuaInfo;
                cookie = node->pPuaInfoCookie;
                info = node->puaInfo;
                node->bGetPuaInfo = 0;
            }
        }
        stack->UnlockMap();
    }
    if (!node) {
        stack->Notify(key, Device_Connect, 0);
        QoWriteLog(5, "***** In OnPUCGetPuaResp() Fail!\r\n%s\r\n", xml);
        return false;
    }
    // Each set bit is a channel whose block was not found; 5, for example, logs channels 0 and 2.
    // Logging waits until the lock is released.
    for (int j = 0; j < 16; ++j)
        if (missing & (1u << j))
            QoWriteLog(4, "QoGetXmlText false i=%d ", j);
    // An information request ends here. Otherwise the reply belongs to the set-up of a play, and
    // the next step asks the device for its video ports over the same connection.
    if (pending) {
        stack->Notify(key, Device_GetPuaInfo, 1);
        if (fn)
            fn(key, &info, cookie);
        QoWriteLog(3, "OnPUCGetPuaResp is GetPUAInfo!");
        return true;
    }
    return SendGetVPortReq(record, key);
}

// Reads a port and turns a missing or out-of-range number into 0. Without the range test the
// callers' cast to 16 bits would wrap, and 70000 would be stored as port 4464.
int PortOf(const char* xml, const char* tag)
{
    int v = 0;
    QoGetXmlInt(xml, tag, &v);
    return v >= 0 && v <= 65535 ? v : 0;
}

bool OnPucGetVideoPortResp(To_P2P_Server*, const char* xml, CP2PClientStack* stack)
{
    char key[kDeviceKeySize];
    if (!ReplyDeviceKey(xml, key)) {
        QoWriteLog(5, "Do not found pua_id !");
        return false;
    }
    CPuaNode* node = nullptr;
    if (ReplyErrorCode(xml) == 0) {
        stack->LockMap();
        node = stack->FindPuaLocked(key);
        if (node) {
            node->nVTcpPort = static_cast<std::uint16_t>(PortOf(xml, "VTCPPORT"));
            node->nVUdpPort = static_cast<std::uint16_t>(PortOf(xml, "VUDPPORT"));
        }
        stack->UnlockMap();
    }
    // Once the media layer takes over, its result is returned as it is and this handler sends no
    // notification. An error code, an unknown device or an absent layer ends in a failed
    // Device_Play.
    if (node) {
        if (IP2PHandover* h = stack->Handover())
            return h->OnVideoPorts(*stack, *node);
        QoWriteLog(5, "OnPucGetVideoPortResp: no media layer for %s", key);
    }
    stack->Notify(key, Device_Play, 0);
    return false;
}

bool OnGetPuaVideoResp(To_P2P_Server*, const char* xml, CP2PClientStack* stack)
{
    char key[kDeviceKeySize];
    ReplyDeviceKey(xml, key);
    if (ReplyErrorCode(xml) != 0) {
        stack->Notify(key, Device_Play, 0);
        return false;
    }
    CPuaNode* node = stack->FindPua(key);
    if (!node) {
        QoWriteLog(5, "OnGetPuaVideoResp return false");
        return false;
    }
    // The channel is opened without the map lock held, as IP2PHandover requires.
    if (IP2PHandover* h = stack->Handover())
        return h->OpenVideoChannel(*stack, *node);
    QoWriteLog(5, "OnGetPuaVideoResp: no media layer for %s", key);
    stack->Notify(key, Device_Play, 0);
    return false;
}

bool OnStopVideoResp(To_P2P_Server*, const char* xml, CP2PClientStack* stack)
{
    char key[kDeviceKeySize];
    ReplyDeviceKey(xml, key);
    CPuaNode* node = nullptr;
    int screen = -1;
    if (ReplyErrorCode(xml) == 0) {
        stack->LockMap();
        node = stack->FindPuaLocked(key);
        if (node)
            screen = node->nScreen;
        stack->UnlockMap();
    }
    // A record with a play id is still tied to a screen, so its channel stays open and no
    // Device_Stop is sent: screen 3 returns here, screen -1 goes on to close the channel.
    if (node && screen >= 0) {
        QoWriteLog(3, "OnStopVideoResp Just nScreen = %d \r\n", screen);
        return true;
    }
    bool closed = false;
    if (node) {
        IP2PHandover* h = stack->Handover();
        closed = h && h->CloseVideoChannel(*stack, *node);
        if (!h)
            QoWriteLog(5, "OnStopVideoResp: no media layer for %s", key);
        // The lock is taken afresh for this write because it could not be held across
        // CloseVideoChannel.
        stack->LockMap();
        node->nScreen = -1;
        stack->UnlockMap();
    }
    // closed is still false for an error code, an unknown device or an absent media layer, so
    // listeners are told 0 in each of these cases.
    stack->Notify(key, Device_Stop, closed);
    return closed;
}

// Gives listeners the whole XML in place of a device key, so they must parse it themselves. The id
// is read only for the log. The 1 means that a reply came: its ErrorCode is not examined here.
bool NotifyWholeText(const char* xml, CP2PClientStack* stack, int code)
{
    char id[kDeviceKeySize];
    ReadXmlValue(xml, "PUA_ID", id, sizeof id);
    QoWriteLog(3, "<-- PUA_ID=%s", id);
    stack->Notify(xml, code, 1);
    return true;
}

// Passes on the message code, not a notify code; the two sets reuse the same numbers with other
// meanings.
bool ToMemoryCard(const char* xml, CP2PClientStack* stack, int code)
{
    if (IP2PHandover* h = stack->Handover())
        return h->OnMemoryCardReply(*stack, code, xml);
    QoWriteLog(5, "OnRecvP2PMessage: no memory-card layer for code %d", code);
    return false;
}

} // namespace

bool OnRecvP2PMessage(To_P2P_Server* record, const char* xml, CP2PClientStack* stack)
{
    if (!record || !xml || !stack)
        return false;
    char type[64];
    // Stays unknown when the text has no MessageType, which leads to the error path after the
    // switch.
    int code = MsgCode_Unknown;
    if (QoGetXmlText(xml, "MessageType", type, sizeof type)) {
        code = MessageTypeCode(type);
        QoWriteLog(1, "<--  %s[%d]\r\n", type, code);
    }
    // Every listed case returns its handler's result, so a handler that fails does not also reach
    // the general error notification below.
    switch (code) {
    case MsgCode_PucLoginResp: return OnPUCLoginResp(record, xml, stack);
    case MsgCode_PucLogoutResp: return OnPUCLogoutResp(record, xml, stack);
    case MsgCode_TcpP2pResp: return OnTcpP2pRest(record, xml, stack);
    case MsgCode_TcpCntResp: return OnTcpCntResp(record, xml, stack);
    case MsgCode_PucHeartResp: return true;
    case MsgCode_PucGetPuaResp: return OnPUCGetPuaResp(record, xml, stack);
    case MsgCode_GetVPortResp: return OnPucGetVideoPortResp(record, xml, stack);
    case MsgCode_GetVideoResp: return OnGetPuaVideoResp(record, xml, stack);
    case MsgCode_StopVideoResp: return OnStopVideoResp(record, xml, stack);
    case MsgCode_SetParamResp: return NotifyWholeText(xml, stack, Device_Set);
    case MsgCode_GetParamResp: return NotifyWholeText(xml, stack, Device_Get);
    case MsgCode_SdDirListResp: return NotifyWholeText(xml, stack, SD_GetDirList);
    case MsgCode_SdFileListResp: return NotifyWholeText(xml, stack, SD_GetFileList);
    case MsgCode_SetRecVideoSpdResp: return NotifyWholeText(xml, stack, SD_SetRecVideoSpeed);
    case MsgCode_SetRecVideoPosResp: return NotifyWholeText(xml, stack, SD_SetRecVideoPos);
    case MsgCode_GetRecVideoResp:
    case MsgCode_StopRecVideoResp:
    case MsgCode_DownRecVideoResp: return ToMemoryCard(xml, stack, code);
    default: break; // no type, an unknown type, or one that has no business here
    }
    // The first argument is a fixed text, not a key. The failure counts against the login until
    // the connection is logged in, and against play afterwards. Disconnect replies and both
    // report-id messages have codes but no case, so they end here too.
    stack->Notify("In ProcessP2PMsg()", record->conn.IsLogined() ? Device_Play : Server_Login, 0);
    QoWriteLog(5, "OnRecvP2PMessage return false!");
    return false;
}
