// The stack operations a device worker's steps call: bring a device on line,
// ask for live play, ask for its information, stop and disconnect, and force
// the relay when P2P play does not come.
#include <cstring>

#include "ruviru/p2p/p2p_client_stack.h"
#include "ruviru/p2p/pua_operate.h"
#include "ruviru/rtp/rtp_queue.h"
#include "ruviru/signal/signal_requests.h"
#include "util/log.h"
#include "util/str_helpers.h"

// True means that the connect request was sent, not that the device is connected. The request goes
// out after the map lock is released.
bool ConnectDevice(CP2PClientStack* stack, const char* key, int playId, To_P2P_Server* server)
{
    QoWriteLog(QoLogD, "In ConnectDevice()");
    bool ok = false;
    if (stack && key && server) {
        stack->LockMap();
        CPuaNode* node = stack->FindPuaLocked(key);
        if (!node) {
            // The screen is stored only for a new record; an existing one keeps its nScreen.
            node = stack->AddPuaLocked(key);
            node->nScreen = playId;
        }
        if (!node->pServer)
            node->pServer = server;
        // The server already attached wins over the one passed in. A record attached to A and
        // called with B sends through A.
        server = node->pServer;
        stack->UnlockMap();
        if (server->conn.IsLogined())
            ok = SendTcpCntReq(server, key);
    }
    if (!ok)
        QoWriteLog(QoLogE, "ConnectDevice return false!");
    return ok;
}

bool PlayDevice(CP2PClientStack* stack, int playId, const char* key, const char* relayHost, int relayPort,
                int relayFlag, int channel, int stream)
{
    QoWriteLog(QoLogD, "In PlayDevice()");
    CPuaNode* node = stack && key ? stack->FindPua(key) : nullptr;
    // A null stack or key gives a null node, and a refused play slot stops here too, before the
    // channel or the record is touched.
    bool ok = node && stack->SetPlayNode(playId, node);
    if (ok) {
        VideoChannel& live = node->Live();
        // Closing may join the relay thread and sleep 100 ms, so it is done before the map lock is
        // taken.
        stack->CloseChannel(live);
        stack->LockMap();
        node->nScreen = playId;
        QoStrCopy(node->szFwdHost, sizeof node->szFwdHost, relayHost ? relayHost : "");
        node->nFwdPort = relayPort;
        node->bFwd = static_cast<unsigned char>(relayFlag != 0);
        node->nChannel = channel < 0 ? 0 : channel;
        node->nStream = stream < 0 ? 0 : stream;
        To_P2P_Server* server = node->pServer;
        stack->UnlockMap();
        const std::int64_t now = stack->ChannelNow();
        // One clock reading starts all four times, so the time before this request does not count
        // as silence of the new play.
        live.lastRecv = now;
        live.lastKeepAlive = now;
        live.playStart = now;
        live.statusTime = now;
        ClearRtpQueue(&live.rtp.m_queue);
        // The ring joins a play thread when the channel binds (the media channels).
        ok = SendGetPuaReq(server, key);
    }
    if (!ok)
        QoWriteLog(QoLogE, "PlayDevice return false!");
    return ok;
}

// The callback and its cookie are stored before the request goes out, so an answer that comes at
// once finds them. True means only that the request was sent.
bool GetPUAInfo(const char* key, CP2PClientStack* stack, CallBackPuaInfo callback, void* cookie)
{
    QoWriteLog(QoLogD, "In GetPUAInfo() puaid=%s ", key ? key : "");
    bool ok = false;
    if (stack && key) {
        To_P2P_Server* server = nullptr;
        stack->LockMap();
        CPuaNode* node = stack->FindPuaLocked(key);
        if (node) {
            node->bGetPuaInfo = 1;
            node->fnPuaInfo = callback;
            node->pPuaInfoCookie = cookie;
            server = node->pServer;
        }
        stack->UnlockMap();
        ok = node && SendGetPuaReq(server, key);
        // The caller is told of the failure, so its callback and cookie are taken back and cannot
        // be called for a later answer.
        if (node && !ok) {
            stack->LockMap();
            node->bGetPuaInfo = 0;
            node->fnPuaInfo = nullptr;
            node->pPuaInfoCookie = nullptr;
            stack->UnlockMap();
        }
    }
    if (!ok)
        QoWriteLog(QoLogE, "GetPUAInfo return false!");
    return ok;
}

// Setting nScreen to -1 makes Speak refuse the device and a later bind skip the ring. The channel
// itself is not closed here; PlayDevice and DisconnectDevice do that.
bool StopVideo(CP2PClientStack* stack, const char* key)
{
    CPuaNode* node = stack && key ? stack->FindPua(key) : nullptr;
    if (!node)
        return false;
    stack->LockMap();
    const int playId = node->nScreen;
    const int stream = node->nStream;
    To_P2P_Server* server = node->pServer;
    node->nScreen = -1;
    stack->UnlockMap();
    // The slot is emptied only while it still holds this record, because another device may have
    // taken the screen since.
    if (stack->PlayNode(playId) == node)
        stack->SetPlayNode(playId, nullptr);
    const bool ok = SendStopVideoReq(server, key, stream);
    QoWriteLog(QoLogI, "-----------------------CP2PClientStack::StopVideo(%s)\r\n", key);
    return ok;
}

bool DisconnectDevice(const char* key, CP2PClientStack* stack)
{
    CPuaNode* node = stack && key ? stack->FindPua(key) : nullptr;
    if (!node) {
        QoWriteLog(QoLogE, "DisconnectDevice return false puaid=%s", key ? key : "");
        return false;
    }
    // The channels are closed before the map lock is taken, since each close can wait for a
    // thread. The record itself is not removed from the map here.
    for (auto& c : node->chn)
        stack->CloseChannel(*c);
    stack->LockMap();
    const int playId = node->nScreen;
    node->nScreen = -1;
    node->bConnected = 0;
    stack->UnlockMap();
    if (stack->PlayNode(playId) == node)
        stack->SetPlayNode(playId, nullptr);
    return true;
}

// Decides whether a device that is not on a direct TCP path should fall back to the relay. It only
// sets bFwdForce2, which DecideConnectMode reads at its next decision; the current channel is left
// as it is. Records already forced return early, so the switch is made once.
void CheckPlayState(CP2PClientStack* stack, const char* key, int attempts, std::int64_t firstAttempt,
                    const PuaSettings& settings)
{
    CPuaNode* node = stack && key ? stack->FindPua(key) : nullptr;
    if (!node)
        return;
    stack->LockMap();
    const int mode = node->nConnectMode;
    const bool forced = node->bFwdForce2 != 0;
    stack->UnlockMap();
    if (mode == CONN_LAN_C || mode == CONN_TCP_S || mode == CONN_TCP_C || forced)
        return;
    const std::int64_t cc = stack->ChannelNow() - firstAttempt;
    const VideoChannel& live = node->Live();
    // Data received counts as played even when no picture has been shown yet.
    const bool played = live.played.load() || live.received.load();
    QoWriteLog(QoLogI, "In. CheckPlayState(%s, %d, %d) cc=%d, IsPlayed=%d", key, attempts,
               static_cast<int>(firstAttempt), static_cast<int>(cc), played ? 1 : 0);
    char status[128];
    bool relay = false;
    // Play that keeps restarting: with, say, replaySeconds 60 and relayAttempts 3, a third attempt
    // after 40 s switches to the relay, while one after 70 s does not.
    if (played && cc <= settings.replaySeconds && attempts >= settings.relayAttempts) {
        QoStrCopy(status, sizeof status, "P2P播放质量太差改转发！");
        QoWriteLog(QoLogW, "设备%s在%d秒内以P2P方式重播次数达到%d次！改强制转发。", key, settings.noFrameSeconds,
                   attempts);
        relay = true;
    } else if (!played && cc > settings.noFrameSeconds) {
        QoStrCopy(status, sizeof status, "P2P连接超时改转发！");
        QoWriteLog(QoLogW, "设备%s在%d秒内没能实现P2P方式播放！改强制转发。", key, settings.noFrameSeconds);
        relay = true;
    } else {
        QoStrFormat(status, sizeof status, "... %d ...", attempts);
    }
    if (relay) {
        stack->LockMap();
        node->bFwdForce2 = 1;
        stack->UnlockMap();
    }
    // The handover may be null. The status is passed on after the map lock is released, also when
    // nothing changed and the text only shows the attempt count.
    if (IP2PHandover* h = stack->Handover())
        h->ShowStatus(*stack, *node, status);
}
