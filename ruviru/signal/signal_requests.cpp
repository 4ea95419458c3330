/*
 * Turns a device key into a request text and sends it as one frame on a signalling connection. The
 * four key-based senders share one path: refuse a null server, split the key, log, build the text,
 * then hand it to SendBuf, which clears the logged-in flag when the send fails. PUCLogout walks
 * the stack's server slots instead, and SendXmlToDevice finds the connection through the stack's
 * device map.
 */
#include "ruviru/signal/signal_requests.h"

#include <cstring>
#include <string>

#include "ruviru/p2p/p2p_client_stack.h"
#include "ruviru/signal/signal_messages.h"
#include "util/log.h"

bool SendTcpCntReq(To_P2P_Server* server, const char* key)
{
    if (!server)
        return false;
    std::string id;
    int channel;
    SplitDeviceKey(key, &id, &channel);
    QoWriteLog(1, " --> MSG_TCP_CNT_REQ %s", key ? key : "");
    // A key without a colon gives channel -1, which goes out as 0 here: "cam1" asks for channel 0,
    // "cam1:2" for channel 2. The other senders pass -1 on unchanged.
    return server->conn.SendBuf(BuildTcpCntReq(id.c_str(), channel < 0 ? 0 : channel));
}

bool SendGetPuaReq(To_P2P_Server* server, const char* key)
{
    if (!server)
        return false;
    std::string id;
    int channel;
    SplitDeviceKey(key, &id, &channel);
    QoWriteLog(1, " --> MSG_PUC_GETPUA_REQ %s", key ? key : "");
    return server->conn.SendBuf(BuildGetPuaReq(id.c_str(), server->PucId().c_str(), channel));
}

bool SendGetVPortReq(To_P2P_Server* server, const char* key)
{
    if (!server)
        return false;
    std::string id;
    int channel;
    SplitDeviceKey(key, &id, &channel);
    QoWriteLog(1, " --> MSG_P2P_GET_VPORT_REQ %s", key ? key : "");
    return server->conn.SendBuf(BuildGetVPortReq(id.c_str(), channel));
}

bool SendStopVideoReq(To_P2P_Server* server, const char* key, int stream)
{
    if (!server)
        return false;
    std::string id;
    int channel;
    SplitDeviceKey(key, &id, &channel);
    QoWriteLog(1, " --> MSG_P2P_STOP_VIDEO_REQ %s", key ? key : "");
    return server->conn.SendBuf(BuildStopVideoReq(id.c_str(), server->PucId().c_str(), channel, stream));
}

bool PUCLogout(CP2PClientStack* stack)
{
    bool result = false;
    if (!stack)
        return result;
    for (int i = 0; i < CP2PClientStack::kServerSlots; ++i) {
        To_P2P_Server* s = stack->ServerSlot(i);
        if (!s)
            continue;
        if (s->conn.IsLogined()) {
            QoWriteLog(3, " --> MSG_PUC_LOGOUT_REQ");
            // Overwrites the result of earlier slots, so a success followed by a failure returns
            // false. A slot that is not logged in leaves it untouched.
            result = s->conn.SendBuf(BuildLogoutReq(s->PucId().c_str()));
            s->conn.SetLogined(false);
        } else {
            s->conn.StopRecv();
        }
    }
    return result;
}

bool SendXmlToDevice(const char* xml, const char* key, CP2PClientStack* stack)
{
    To_P2P_Server* server = nullptr;
    if (stack && xml) {
        stack->LockMap();
        if (CPuaNode* node = stack->FindPuaLocked(key))
            server = node->pServer;
        // The node is used only under the map lock. The server record lives as long as the stack,
        // so the send can run after the unlock without holding up other map users.
        stack->UnlockMap();
    }
    if (!server || !server->conn.SendBuf(xml)) {
        QoWriteLog(5, "SendXmlToDevice return false");
        return false;
    }
    return true;
}
