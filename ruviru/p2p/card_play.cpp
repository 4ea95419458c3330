// Memory-card playback over P2P: its set-up through the video request chain,
// the memory-card channel and its REC answer, the stop and the card replies.
#include <cerrno>
#include <cstring>
#include <string>

#include "ruviru/p2p/card_texts.h"
#include "ruviru/p2p/p2p_client_stack.h"
#include "ruviru/rtp/rtp_queue.h"
#include "ruviru/signal/signal_messages.h"
#include "ruviru/signal/signal_requests.h"
#include "util/log.h"
#include "util/str_helpers.h"

namespace {
// Plays a recording from a device's memory card over the record's own card channel, apart from
// live video. SD_PlayVideo stores the file, speed and play id in the record and sends the first
// request. Later steps read them back through CardViewOf to ask for the video, open the connection
// and answer the device with the file to play. Stopping has two halves: SD_StopVideo clears the
// play id and sends the request, and the reply handler closes the channel. The frame callback and
// its play id are single values for the whole stack, guarded by m_sdLock.
constexpr int kConnectTimeoutMs = 10000;

// What the card paths read of a record, under the map lock.
struct CardView {
    // cardScreen is the play id of the card playback; a negative value means that none is wanted.
    std::string key, id, gip, lip, file, pucId;
    int mode = 0, channel = 0, stream = 0, cardScreen = -1, speed = 1;
    std::uint16_t tcpPort = 0;
    bool cardPlay = false;
    To_P2P_Server* server = nullptr;
};

// Copies the fields in one locked step, so callers can send, log and notify without the map lock,
// and must not hold it when they call.
CardView CardViewOf(CP2PClientStack& stack, CPuaNode* node)
{
    CardView v;
    stack.LockMap();
    v.key = node->key;
    v.gip = node->szGIP;
    v.lip = node->szLIP;
    v.file = node->SD_szFile;
    v.mode = node->nConnectMode;
    v.channel = node->nChannel;
    v.stream = node->nStream;
    v.cardScreen = node->SD_nScreen;
    v.speed = node->SD_nSpeed;
    v.tcpPort = node->nVTcpPort;
    v.cardPlay = node->bIsSDPlay != 0;
    v.server = node->pServer;
    stack.UnlockMap();
    int channel = -1;
    SplitDeviceKey(v.key.c_str(), &v.id, &channel);
    // A channel given in the key replaces the record's nChannel.
    if (channel >= 0)
        v.channel = channel;
    v.pucId = v.server ? v.server->PucId() : stack.ClientId();
    return v;
}
} // namespace

void CP2PClientStack::SetSdPlayCallback(CallBackSdPlay fn, void* cookie)
{
    QoSpinHold hold(&m_sdLock);
    m_fnSdPlay = fn;
    m_pSdPlayCookie = cookie;
}

void CP2PClientStack::SetSdPlayId(int playId)
{
    QoSpinHold hold(&m_sdLock);
    m_nSdPlayId = playId;
}

int CP2PClientStack::SdPlayId()
{
    QoSpinHold hold(&m_sdLock);
    return m_nSdPlayId;
}

// Hands out the callback only for the play id that currently owns card playback. The negative test
// matters because the stored id is -1 after a stop, and -1 would otherwise match it. On false the
// outputs are left untouched.
bool CP2PClientStack::SdPlayTarget(int playId, CallBackSdPlay* fn, void** cookie)
{
    QoSpinHold hold(&m_sdLock);
    if (playId < 0 || playId != m_nSdPlayId || !m_fnSdPlay)
        return false;
    *fn = m_fnSdPlay;
    *cookie = m_pSdPlayCookie;
    return true;
}

// Only starts the chain: true means the first request was sent, not that pictures arrive. Success
// or failure of the later steps comes through Notify.
bool CP2PClientStack::SD_PlayVideo(const char* key, int playId, const char* file, int speed, CallBackSdPlay fn,
                                   void* cookie)
{
    QoWriteLog(QoLogD, "In SDPlayVideo()");
    SetSdPlayCallback(fn, cookie);
    CPuaNode* node = key ? FindPua(key) : nullptr;
    if (!node || !file || !CardFileNameAllowed(file) || !SetPlayNode(playId, node)) {
        QoWriteLog(QoLogE, "SD_PlayVideo return false!");
        return false;
    }
    VideoChannel& c = node->Card();
    // The old channel is closed before the record names the new file, so the earlier playback's
    // connection is not carried over.
    CloseChannel(c);
    LockMap();
    node->SD_nScreen = playId;
    QoStrCopy(node->SD_szFile, sizeof node->SD_szFile, file);
    node->SD_nSpeed = speed;
    To_P2P_Server* server = node->pServer;
    UnlockMap();
    const std::int64_t now = ChannelNow();
    // All four times restart from the same moment, so a long idle channel is not measured from its
    // last use.
    c.lastRecv = now;
    c.lastKeepAlive = now;
    c.playStart = now;
    c.statusTime = now;
    ClearRtpQueue(&c.rtp.m_queue);
    // The ring joins a play thread when the channel binds (the report-id).
    LockMap();
    node->bIsSDPlay = 1;
    UnlockMap();
    if (!SendGetPuaReq(server, key)) {
        QoWriteLog(QoLogE, "SD_PlayVideo return false!");
        return false;
    }
    // Set only after the request went out, so a failed send does not move the frame events to this
    // play id.
    SetSdPlayId(playId);
    return true;
}

// Needs both a play id and a bound channel. Between SD_PlayVideo and the binding of the channel it
// is still false.
bool CP2PClientStack::IsSdPlaying(const char* key)
{
    CPuaNode* node = key ? FindPua(key) : nullptr;
    if (!node)
        return false;
    LockMap();
    const bool screen = node->SD_nScreen >= 0;
    UnlockMap();
    return screen && node->Card().reported.load() != 0;
}

void CP2PClientStack::ClearSdPlayFlag(const char* key)
{
    LockMap();
    // Uses the Locked lookup because the map lock is already held. A null key becomes an empty
    // one.
    if (CPuaNode* node = FindPuaLocked(key ? key : ""))
        node->bIsSDPlay = 0;
    UnlockMap();
}

bool CP2PClientStack::SD_SendGetPuaVideo(CPuaNode* node)
{
    if (!node)
        return false;
    const CardView v = CardViewOf(*this, node);
    CardVideoForm f{};
    bool ok = false;
    if (CardVideoFormOf(v.mode, &f)) {
        // The playback was stopped while this step was on its way: nothing is sent, and it does
        // not count as a failure.
        if (v.cardScreen < 0) {
            QoWriteLog(QoLogW, "-----------In. CP2PClientStack::SendGetPuaVideo(.) pNode->SD_nScreen<0");
            return true;
        }
        const S_PU_NAT_INFO client = ClientNat();
        const char* ip = f.localAddress ? client.LIP : client.GIP;
        const int port = client.lvps_tcp;
        QoWriteLog(QoLogI, " --> MSG_P2P_GET_VIDEO_REQ  %s:%d %s_%c %s %d", ip, port, f.proto, f.mode, v.file.c_str(),
                   v.speed);
        const std::string text = BuildCardGetVideoReq(v.id.c_str(), ip, port, v.pucId.c_str(), f, v.key.c_str(),
                                                      v.channel, v.stream);
        ok = v.server && v.server->conn.SendBuf(text); // a failed send logs and clears the logged-in flag
    } else {
        QoWriteLog(QoLogW, "%s: card play is not served in connection mode %d", v.key.c_str(), v.mode);
    }
    if (!ok) {
        QoWriteLog(QoLogE, "SendGetPuaVideo return false!");
        Notify(v.key.c_str(), Device_Play, 0);
    }
    return ok;
}

// Picks the way to the device by connection mode: the local address for CONN_LAN_C, the global one
// for CONN_TCP_C, and no connect for CONN_TCP_S. Other modes fail. Only failure is notified here.
bool CP2PClientStack::SD_DoOpenVideo(CPuaNode* node)
{
    if (!node)
        return false;
    const CardView v = CardViewOf(*this, node);
    bool ok = false;
    switch (v.mode) {
    case CONN_LAN_C:
        ok = SD_OpenTcpVideoChannel(v.lip.c_str(), v.tcpPort, v.key.c_str());
        break;
    case CONN_TCP_C:
        ok = SD_OpenTcpVideoChannel(v.gip.c_str(), v.tcpPort, v.key.c_str());
        break;
    case CONN_TCP_S:
        ok = true; // the device connects to the client's TCP video port
        break;
    default:
        break;
    }
    if (!ok) {
        Notify(v.key.c_str(), Notify_SD_PlayChannel, 0);
        QoWriteLog(QoLogE, "SD_DoOpenVideo return false!");
    }
    return ok;
}

bool CP2PClientStack::SD_OpenTcpVideoChannel(const char* address, int port, const char* key)
{
    QoWriteLog(QoLogI, "SD:In Open Tcp Video Channel(%s, %d, %s)", address ? address : "", port, key ? key : "");
    CPuaNode* node = key ? FindPua(key) : nullptr;
    auto socket = std::make_unique<CActiveSocket>();
    // The connect runs before any channel lock is taken, since it may use its whole time-out. The
    // tests stop at the first failure, so an unknown device or empty address never reaches Open.
    const bool ok = node && address && address[0] && socket->Open(address, port, kConnectTimeoutMs) &&
                    socket->SetNonblocking(true);
    if (!ok) {
        QoWriteLog(QoLogE, "[%s] SD Open Tcp Video Channel(%s, %d, %s)", CardTimeText().c_str(), address ? address : "", port,
                   key ? key : "");
        QoWriteLog(QoLogE, "OpenTcpVideoChannel return false!");
        return false;
    }
    SetVideoRecvBuffer(socket->GetHandle());
    VideoChannel& c = node->Card();
    // bindLock is held from closing the old connection until the new one is in place, so no other
    // holder of it can bind in between. The inner spin lock covers only the field changes.
    std::lock_guard<std::mutex> bind(c.bindLock);
    CloseChannelHeld(c);
    QoSpinHold hold(&c.lock);
    c.tcp = std::move(socket);
    c.lastRecv = ChannelNow();
    c.lastKeepAlive = ChannelNow();
    c.type = CHN_TCP_CLIENT;
    return true;
}

bool CP2PClientStack::SD_SendP2PReportIdResp(CPuaNode* node, std::unique_ptr<CActiveSocket>* down)
{
    if (!node)
        return false;
    const CardView v = CardViewOf(*this, node);
    // A down pointer marks a download connection and takes the other branch, even when the record
    // is also set for card playback.
    if (!down && v.cardPlay) {
        // The memory-card channel was bound: the device learns what to play.
        const std::string text = BuildRecReportIdResp(v.pucId.c_str(), v.file.c_str(), v.speed, v.channel);
        int error = 0;
        const bool sent = !text.empty() && SD_SendOutX(node, text.c_str(), &error);
        QoWriteLog(QoLogI, "SD SendP2PReportIdResp(REC) re=%d", sent ? 1 : 0);
        Notify(v.key.c_str(), Device_Play, 1);
        return sent;
    }
    if (down)
        return TakeDownConnection(node, down);
    QoWriteLog(QoLogE, "SD_SendP2PReportIdResp******In SendP2PReportIdResp() Fail!\n");
    return false;
}

// Releases the play id, then either asks the device to stop or closes the channel directly.
// Unknown and null keys are ignored.
void CP2PClientStack::SD_StopVideo(const char* key)
{
    CPuaNode* node = key ? FindPua(key) : nullptr;
    if (!node)
        return;
    LockMap();
    const int playId = node->SD_nScreen;
    const int liveScreen = node->nScreen;
    // Cleared before the stop request is sent, because SD_OnStopRecVideoResp closes the channel
    // only when it finds a negative id.
    node->SD_nScreen = -1;
    UnlockMap();
    // The id is released only if this record still owns it and live video does not use it. With
    // card id 3 and live id 3 the mapping stays, or the live picture would lose its target.
    if (playId >= 0 && playId != liveScreen && PlayNode(playId) == node)
        SetPlayNode(playId, nullptr);
    // A channel never bound gets no stop request: it is closed here, since no
    // reply will close it.
    if (!SD_SendStopRecVideo(node))
        CloseChannel(node->Card());
    // Only this record's playback loses the frame events; another device's stays.
    {
        QoSpinHold hold(&m_sdLock);
        // For example, if device A had id 2 and device B has since started with id 5, stopping A
        // leaves 5 in place.
        if (playId >= 0 && m_nSdPlayId == playId)
            m_nSdPlayId = -1;
    }
    QoWriteLog(QoLogI, "-----------------------CP2PClientStack::StopVideo(%s)\r\n", key);
}

// Sends a stop only for a channel that was bound, over a logged-in server connection. False tells
// SD_StopVideo to close the channel itself.
bool CP2PClientStack::SD_SendStopRecVideo(CPuaNode* node)
{
    const CardView v = CardViewOf(*this, node);
    VideoChannel& c = node->Card();
    if (!v.server || !v.server->conn.IsLogined() || !c.reported.load())
        return false;
    QoWriteLog(QoLogI, " --> MSG_P2P_STOP_VIDEO_REQ");
    // Cleared before sending, so a second stop sends no further request and closes the channel
    // locally instead.
    c.reported = 0;
    LockMap();
    node->SD_nScreen = -1;
    UnlockMap();
    const std::string text = BuildStopRecVideoReq(v.id.c_str(), v.pucId.c_str(), v.file.c_str());
    return !text.empty() && v.server->conn.SendBuf(text);
}

bool CP2PClientStack::SD_OnGetVideoResp(const char* xml)
{
    const CardReply r = ReadCardReply(xml);
    if (!r.hasError) {
        QoWriteLog(QoLogE, "SD_OnGetVideoResp ErrorCode return false");
        return false;
    }
    if (!r.hasPuaId) {
        QoWriteLog(QoLogE, "SD_OnGetVideoResp PUA_ID return false");
        return false;
    }
    Notify(xml, SD_PlyRecVideo, r.error == 0 ? 1 : 0);
    if (r.error != 0)
        QoWriteLog(QoLogE, "SD_OnGetPuaVideoResp return false");
    return r.error == 0;
}

bool CP2PClientStack::SD_OnStopRecVideoResp(const char* xml)
{
    const CardReply r = ReadCardReply(xml);
    if (!r.hasError || !r.hasPuaId) {
        Notify("", SD_StopRecVideo, 0);
        return false;
    }
    CPuaNode* node = FindPua(r.key);
    if (!node) {
        Notify(r.key, SD_StopRecVideo, 0);
        return false;
    }
    LockMap();
    const int screen = node->SD_nScreen;
    UnlockMap();
    // An id of 0 or more means a new playback began after the stop was sent. The channel now
    // belongs to it, so this late reply must not close it.
    if (screen >= 0) {
        QoWriteLog(QoLogI, "OnStopVideoResp Just nScreen = %d \r\n", screen);
        Notify(r.key, SD_StopRecVideo, 0);
        return false;
    }
    VideoChannel& c = node->Card();
    CloseChannel(c);
    ClearRtpQueue(&c.rtp.m_queue);
    // A refusal closes the channel too (the device stopped or never played),
    // but the caller hears of the failure.
    Notify(xml, SD_StopRecVideo, r.error == 0 ? 1 : 0);
    return r.error == 0;
}

// Sends a card reply to its handler by message code. A null text or another code gives false, and
// only the unknown code is logged.
bool CP2PClientStack::OnMemoryCardReply(CP2PClientStack& stack, int code, const char* xml)
{
    if (!xml)
        return false;
    switch (code) {
    case MsgCode_GetRecVideoResp: return stack.SD_OnGetVideoResp(xml);
    case MsgCode_StopRecVideoResp: return stack.SD_OnStopRecVideoResp(xml);
    case MsgCode_DownRecVideoResp: return stack.SD_OnDownVideoResp(xml);
    default: break;
    }
    QoWriteLog(QoLogE, "OnMemoryCardReply(%d): not a memory-card reply", code);
    return false;
}
