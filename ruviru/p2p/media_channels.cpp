// Device media channels: opening them (client connect, hole punching, the relay),
// the report-id handshake that binds a channel to its record, the signalling
// sends, talk-back and closing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/win/tick.h"
#include "ruviru/p2p/p2p_client_stack.h"
#include "ruviru/signal/signal_messages.h"
#include "util/log.h"
#include "util/str_helpers.h"
#include "util/xml_tag.h"

namespace {
constexpr int kVideoRecvBuffer = 131072;
constexpr int kTalkPauseMs = 1000;

std::int64_t CalendarSeconds()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Only numeric dotted text is accepted and no name is looked up. A null, empty or malformed text
// returns false, with the family and port already filled in.
bool AddressOf(const char* text, std::uint16_t port, sockaddr_in* out)
{
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    return text && inet_pton(AF_INET, text, &out->sin_addr) == 1;
}

std::string AddressText(const in_addr& a)
{
    // Zeroed first, so a failed conversion gives an empty text.
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// What a record's channels need to know of it, read under the map lock.
struct NodeView {
    // These are copies, so they stay valid after the map lock is released, even if the record's
    // fields change.
    std::string key, id, gip, lip;
    int channel = 0, stream = 0, screen = -1;
    std::uint16_t tcpPort = 0, udpPort = 0;
    std::string fwdHost;
    int fwdPort = 0;
    std::string pucId;
    int mode = 0;
    int cardScreen = -1;
    bool cardPlay = false;    // a memory-card playback is being set up
    bool downPending = false; // a memory-card download waits for its connection
};
} // namespace

// A null clock restores the calendar clock, which counts seconds. CheckPlayState compares its
// differences with settings in seconds, so a replacement should use the same unit.
void CP2PClientStack::SetChannelClock(ChannelClock clock)
{
    m_channelClock = clock ? clock : CalendarSeconds;
}

// Takes the map lock itself, so it is called before any channel's c.lock is held.
static NodeView ViewOf(CP2PClientStack& stack, CPuaNode* node)
{
    NodeView v;
    stack.LockMap();
    v.key = node->key;
    v.gip = node->szGIP;
    v.lip = node->szLIP;
    v.stream = node->nStream;
    v.screen = node->nScreen;
    v.tcpPort = node->nVTcpPort;
    v.udpPort = node->nVUdpPort;
    v.fwdHost = node->szFwdHost;
    v.fwdPort = node->nFwdPort;
    v.mode = node->nConnectMode;
    v.channel = node->nChannel;
    v.cardScreen = node->SD_nScreen;
    v.cardPlay = node->bIsSDPlay != 0;
    v.downPending = node->SD_hEvDwnMsgOK != nullptr;
    To_P2P_Server* server = node->pServer;
    stack.UnlockMap();
    int channel = -1;
    // A channel number found in the key wins over nChannel, which is kept only when the split
    // leaves -1.
    SplitDeviceKey(v.key.c_str(), &v.id, &channel);
    if (channel >= 0)
        v.channel = channel;
    // The id is that of the server the device is attached to; without a server the client's own id
    // is used.
    v.pucId = server ? server->PucId() : stack.ClientId();
    return v;
}

// A failure is only logged, and the channel goes on with the system's buffer size.
void CP2PClientStack::SetVideoRecvBuffer(int handle)
{
    int size = kVideoRecvBuffer;
    const int r = setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    QoWriteLog(QoLogD, "--> --> -->%d = setsockopt(..%d)", r, size);
}

// A negative screen means nobody is watching, so no ring is attached. The ring joins the play
// thread last, when its queue is empty and its sink and screen are set.
void CP2PClientStack::BindRing(VideoChannel& c, int kind, int screen)
{
    if (screen < 0)
        return;
    ClearRtpQueue(&c.rtp.m_queue);
    c.rtp.SetSink(m_playSink, m_playCookie);
    c.ring.Attach(kind, screen);
    m_playPool.AddToPlayThread(&c.ring);
}

// bindLock is not recursive: code that already holds it must call CloseChannelHeld instead.
void CP2PClientStack::CloseChannel(VideoChannel& c)
{
    std::lock_guard<std::mutex> bind(c.bindLock);
    CloseChannelHeld(c);
}

// Closes the channel only if it is still the one the caller saw. If the caller noted generation 4
// and another thread closed the channel since, the number is 5 and the new connection is left
// alone. The test is made under bindLock, so no bind or close can come between it and the closing.
bool CP2PClientStack::CloseChannelOf(VideoChannel& c, std::uint32_t generation)
{
    std::lock_guard<std::mutex> bind(c.bindLock);
    if (c.generation.load() != generation)
        return false;
    CloseChannelHeld(c);
    return true;
}

// The caller holds bindLock. The close has three stages: shut the sockets down under c.lock, wait
// for the relay thread without it, then free the sockets and reset the state under c.lock again.
void CP2PClientStack::CloseChannelHeld(VideoChannel& c)
{
    bool held = false;
    {
        QoSpinHold hold(&c.lock);
        held = c.tcp || c.relay;
        if (held)
            QoWriteLog(QoLogD, "In CloseChannel() ntype = %d\n", c.type.load());
        // Shut down first: it wakes the relay thread, joined below before the free.
        if (c.tcp)
            c.tcp->Shutdown();
        if (c.relay)
            c.relay->Shutdown();
        c.reported = 0;
    }
    // Joined with c.lock released, so a relay thread waiting for that lock can still finish. A
    // thread cannot join itself, hence the detach when the close comes from the relay thread.
    if (c.relayThread.joinable()) {
        if (c.relayThread.get_id() == std::this_thread::get_id())
            c.relayThread.detach(); // a notify handler on the relay thread itself; it ends next
        else
            c.relayThread.join();
    }
    {
        QoSpinHold hold(&c.lock);
        c.tcp.reset();
        if (c.relay) {
            c.relay->Close();
            c.relay.reset();
        }
        c.type = CHN_NONE;
        c.reported = 0;
        // Raised on every close, even of an empty channel, so that a number noted earlier no
        // longer matches in CloseChannelOf.
        c.generation.fetch_add(1);
        // Part of a frame left from the old connection would otherwise be joined to the first
        // bytes of the next one.
        c.signal.Clear();
        c.video.Clear();
        c.received = false;
        c.played = false;
        c.statusShown = false;
        c.noFrameNotified = false;
        c.talkPause = false;
    }
    // The play thread drops the ring at its next pass; the next bind's Attach
    // waits for that before it resets the ring.
    c.ring.Detach();
    ClearRtpQueue(&c.rtp.m_queue);
    // Only a channel that had a TCP or relay socket waits; a UDP or empty channel closes without
    // the pause. bindLock stays held meanwhile.
    if (held)
        Sleep(100);
}

// Starts the connection for the mode stored in the record. True means that the set-up has begun:
// the channel is bound only when the device's report-id reaches OnP2PReportIDReq. Modes without a
// case here, the relay among them, report failure to the listener.
bool CP2PClientStack::DoOpenPuaVideo(const char* key)
{
    CPuaNode* node = FindPua(key);
    bool ok = false;
    if (node) {
        const NodeView v = ViewOf(*this, node);
        switch (v.mode) {
        case CONN_LAN_C:
            ok = OpenTcpVideoChannel(v.lip.c_str(), v.tcpPort, key);
            break;
        case CONN_TCP_C:
            ok = OpenTcpVideoChannel(v.gip.c_str(), v.tcpPort, key);
            break;
        case CONN_TCP_S:
            ok = true; // the device connects
            break;
        case CONN_UDP_C:
            // Three datagrams 10 ms apart hold the caller for about 30 ms; the ten of CONN_UDP_S
            // take about 100 ms.
            MakeHole(node, m_udpSock.load(), 3, 10);
            ok = true;
            break;
        case CONN_UDP_S:
            MakeHole(node, m_udpSock.load(), 10, 10);
            ok = true;
            break;
        default:
            break;
        }
    }
    if (!ok) {
        Notify(key, Device_Play, 0);
        QoWriteLog(QoLogE, "DoOpenPuaVideo return false!");
    }
    return ok;
}

// The connection is made before any channel lock is taken, so a slow connect holds up no other
// user of the channel and a failed one leaves the old connection in place. Only a ready socket
// replaces it.
bool CP2PClientStack::OpenTcpVideoChannel(const char* address, int port, const char* key)
{
    QoWriteLog(QoLogI, "In Open Tcp Video Channel(%s, %d, %s)", address ? address : "", port, key ? key : "");
    CPuaNode* node = FindPua(key);
    auto socket = std::make_unique<CActiveSocket>();
    const bool connected = node && address && address[0] && socket->Open(address, port, m_stackSettings.connectTimeoutMs);
    const bool nonBlocking = connected && socket->SetNonblocking(true);
    if (!connected || !nonBlocking) {
        QoWriteLog(QoLogE, "[%s] Open Tcp Video Channel(%s, %d, %s) Error=%x ,bInit=%d,bSetNonBlck=%d ,LastError=%d",
                   key ? key : "", address ? address : "", port, key ? key : "", 0u, connected ? 1 : 0,
                   nonBlocking ? 1 : 0, errno);
        QoWriteLog(QoLogE, "OpenTcpVideoChannel return false!");
        return false;
    }
    SetVideoRecvBuffer(socket->GetHandle());
    VideoChannel& c = node->Live();
    std::lock_guard<std::mutex> bind(c.bindLock);
    // Must come before the spin lock below, because it takes c.lock itself and may join a thread
    // and sleep.
    CloseChannelHeld(c);
    QoSpinHold hold(&c.lock);
    c.tcp = std::move(socket);
    c.lastRecv = ChannelNow();
    c.lastKeepAlive = ChannelNow();
    // Set after the socket and the times, since workers read the type unlocked. The close above
    // left reported at 0, so the channel stays unbound until the device's report-id arrives.
    c.type = CHN_TCP_CLIENT;
    return true;
}

// Sends datagrams to the device's public address so that the router on this side lets the device's
// own datagrams in. The address and port come from the record, so they must be known before the
// call.
bool CP2PClientStack::MakeHole(CPuaNode* node, int udpSocket, int count, int pauseMs)
{
    if (!node)
        return false;
    const NodeView v = ViewOf(*this, node);
    const std::string text = QoFormat(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Message Version=\"1.0.0\">\n<QMX_HEADER>\n<MessageType>"
        "MSG_P2P_REPORTID_RESP</MessageType>\n</QMX_HEADER>\n<QMX_RESULT>\n<ErrorCode>0</ErrorCode>\n<PUC_ID>%s</PUC_ID>"
        "\n<PUA_ID>%s</PUA_ID>\n<CHN>%d</CHN>\r\n<STREAM>%d</STREAM>\r\n</QMX_RESULT>\n<MH>ooooooooooooooo</MH>\n"
        "</Message>\n",
        ClientId(), v.id.c_str(), v.channel, v.stream);
    const std::vector<std::uint8_t> frame = BuildSignalFrame(text.data(), text.size());
    sockaddr_in to{};
    // A negative socket or an unreadable address skips the loop, and the call returns false.
    bool ok = udpSocket >= 0 && AddressOf(v.gip.c_str(), v.udpPort, &to);
    for (int i = 0; ok && i < count; ++i) {
        {
            // The lock is held for one datagram at a time and not during the pause, so other UDP
            // senders can go in between.
            std::lock_guard<std::mutex> hold(m_udpLock);
            // The socket may have been closed or replaced during the pause, and its number given
            // to something else, so it is compared again before each send.
            ok = m_udpSock.load() == udpSocket &&
                 sendto(udpSocket, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                        sizeof to) == static_cast<ssize_t>(frame.size());
        }
        if (ok && pauseMs > 0)
            Sleep(static_cast<DWORD>(pauseMs));
    }
    // Logs the port in host and in network order: on a little-endian machine 5000 is followed by
    // 34835.
    QoWriteLog(QoLogI, "[%s] MakeHole (%d) >>  %s:%dH[%dN]", QoOkFail(ok), count, v.gip.c_str(), v.udpPort,
               htons(v.udpPort));
    return ok;
}

// Only the report-id request is handled; every other message returns false. The accepted socket
// stays with the caller unless a binding takes it.
bool CP2PClientStack::ProcessP2PMsg(CPuaNode* node, const char* xml, int type, VideoChannel* source,
                                    std::unique_ptr<CActiveSocket>* accepted, const sockaddr_in* from)
{
    char messageType[64] = {};
    if (xml && QoGetXmlText(xml, "MessageType", messageType, sizeof messageType) &&
        std::strcmp(messageType, "MSG_P2P_REPORTID_REQ") == 0)
        return OnP2PReportIDReq(node, xml, type, source, accepted, from);
    Notify("In ProcessP2PMsg()", Device_Play, 0);
    return false;
}

// Binds a connection to its record in this order: read the ids, find the record, check the peer,
// choose the channel, bind it, answer. source is the channel the request was read on, or null for
// a connection or datagram that belongs to none yet.
bool CP2PClientStack::OnP2PReportIDReq(CPuaNode* node, const char* xml, int type, VideoChannel* source,
                                       std::unique_ptr<CActiveSocket>* accepted, const sockaddr_in* from)
{
    char puaId[64] = {};
    if (!QoGetXmlText(xml, "PUA_ID", puaId, sizeof puaId) || !puaId[0]) {
        Notify(node ? node->key : "", Device_Play, 0);
        QoWriteLog(QoLogE, "******In OnP2PReportIDReq() Fail!\r\n");
        QoWriteLog(QoLogE, "OnP2PReportIDReq return false!");
        return false;
    }
    int chn = 0, count = 0;
    QoGetXmlInt(xml, "CHN", &chn);
    QoGetXmlInt(xml, "PUC_COUNT", &count);
    char key[kDeviceKeySize];
    // The same "id:channel" form as the record keys: PUA_ID A12 with CHN 2 looks up "A12:2".
    QoStrFormat(key, sizeof key, "%s:%d", puaId, chn);
    CPuaNode* rec = node ? node : FindPua(key);
    if (!rec) {
        QoWriteLog(QoLogW, "Lookup pNode false puaid=%s pNode=%x", puaId, 0u);
        return false;
    }
    // A channel read for one record may not bind another.
    if (node && std::strcmp(node->key, key) != 0) {
        QoWriteLog(QoLogW, "ReportID for %s on the channel of %s refused", key, node->key);
        return false;
    }
    NodeView v = ViewOf(*this, rec);

    // The peer must be the device: a connection or datagram from anywhere else
    // does not bind (a UDP source may move to a new port of a known address).
    in_addr peer{};
    std::uint16_t peerPort = 0;
    // Stays false for a channel this client opened itself, because there the client chose the
    // address it connected to.
    bool checkPeer = false;
    if (type == CHN_UDP && from) {
        peer = from->sin_addr;
        peerPort = ntohs(from->sin_port);
        checkPeer = true;
    } else if (type == CHN_TCP_ACCEPTED && accepted && *accepted) {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        if (getpeername((*accepted)->GetHandle(), reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return false;
        peer = a.sin_addr;
        checkPeer = true;
    }
    const std::string peerText = AddressText(peer);
    // The peer may match either the public or the local address. The comparison is of text, and an
    // empty stored address never matches, so a record that has neither refuses every peer checked
    // here.
    if (checkPeer && !(peerText == v.gip && !v.gip.empty()) && !(peerText == v.lip && !v.lip.empty())) {
        QoWriteLog(QoLogW, "ReportID for %s from %s:%d refused: not the device's address (%s, %s)", key,
                   peerText.c_str(), peerPort, v.gip.c_str(), v.lip.c_str());
        return false;
    }

    // Which channel the connection binds. One read as a channel's own binds that
    // channel. Memory-card play and download are served over TCP only, so only a
    // connection not yet bound goes to them (a live UDP device's repeated request
    // or a live connection never moves).
    enum { kBindLive, kBindCard, kBindDown } target = kBindLive;
    // If a card playback and a download are both waiting, a new TCP connection goes to the
    // playback, which is tested first.
    if (source == &rec->Card())
        target = kBindCard;
    else if (!source && type == CHN_TCP_ACCEPTED && v.cardScreen >= 0 && v.cardPlay)
        target = kBindCard;
    else if (!source && type == CHN_TCP_ACCEPTED && v.downPending)
        target = kBindDown;

    if (target == kBindDown) {
        // The download layer closes the old download sockets, takes this one,
        // answers and starts the download.
        const bool taken = SD_SendP2PReportIdResp(rec, accepted);
        // A PUC_COUNT of 5 gives no notice, 6 does.
        if (count > 5)
            Notify(key, Device_Connect5, 0);
        return taken;
    }

    VideoChannel& c = target == kBindCard ? rec->Card() : rec->Live();
    const int screen = target == kBindCard ? v.cardScreen : v.screen;
    const std::int64_t now = ChannelNow();
    bool answer = true;
    {
        // Held until the channel is fully bound, so a close or a second bind from another thread
        // cannot mix with this one. It is released before the answer is sent.
        std::lock_guard<std::mutex> bind(c.bindLock);
        if (type == CHN_UDP && from) {
            QoWriteLog(QoLogI, "UDP Recv: ReportID From %s(%s:%d) IpAddr %s:%d Count=%d", key, v.gip.c_str(),
                       v.udpPort, peerText.c_str(), peerPort, count);
            LockMap();
            // SendUdpData sends to szGIP and nVUdpPort, so the answer goes to where this datagram
            // came from, even if the router gave the device a new port. When the peer matched by
            // its local address, that address becomes szGIP.
            QoStrCopy(rec->szGIP, sizeof rec->szGIP, peerText.c_str());
            rec->nVUdpPort = peerPort;
            UnlockMap();
        } else {
            QoWriteLog(QoLogI, "[%d] Recv: ReportID From %s(%s:%d) Count=%d", type, key, v.gip.c_str(),
                       v.tcpPort, count);
        }
        // The request came in on this channel's own connection, so the socket must be kept:
        // closing it would cut off the device that is asking.
        const bool sameChannel = source == &c && c.type.load() == type;
        // Binding again at each repeat would clear the queue and restart the play times while
        // video may already be running.
        const bool udpAgain = type == CHN_UDP && c.type.load() == CHN_UDP && c.reported.load();
        if (udpAgain) {
            answer = true; // the device repeats until it is answered; the binding stays
        } else {
            if (!sameChannel)
                CloseChannelHeld(c);
            {
                QoSpinHold hold(&c.lock);
                if (type == CHN_TCP_ACCEPTED && accepted)
                    c.tcp = std::move(*accepted);
                c.lastRecv = now;
                c.lastKeepAlive = now;
                c.signal.Clear();
                c.video.Clear();
            }
            // Called without c.lock, since Attach can wait for the play thread, and before
            // reported is set, so the ring is ready when the channel counts as bound.
            BindRing(c, type, screen);
            // Stamped before the flag: a worker that sees it set must not find a
            // keep-alive due and send it ahead of the answer.
            c.playStart = now;
            c.statusTime = now;
            c.played = false;
            c.statusShown = false;
            c.noFrameNotified = false;
            c.lastRecv = now;
            c.lastKeepAlive = now;
            // Type and flag in one hold, after the times (the workers read the
            // type unlocked and would find a fresh channel silent since 1970): a
            // worker never sees a new connection typed but unbound and reads the
            // frames that follow the report-id as signalling.
            QoSpinHold hold(&c.lock);
            c.type = type;
            c.reported = 1;
        }
        c.lastRecv = now;
    }
    // No socket is passed because the card channel already holds it; only the answer is left to
    // send.
    if (target == kBindCard)
        SD_SendP2PReportIdResp(rec, nullptr);
    else if (answer)
        SendP2PReportIdResp(rec);
    if (count > 5)
        Notify(key, Device_Connect5, 0);
    return true;
}

// Answers on the live channel with the ids from ViewOf, so PUC_ID is that of the device's server
// when there is one, while MakeHole uses the client's own id.
void CP2PClientStack::SendP2PReportIdResp(CPuaNode* node)
{
    const NodeView v = ViewOf(*this, node);
    const std::string text = QoFormat(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>"
        "MSG_P2P_REPORTID_RESP</MessageType>\r\n</QMX_HEADER>\r\n<QMX_RESULT>\r\n<ErrorCode>0</ErrorCode>\r\n<PUC_ID>"
        "%s</PUC_ID>\r\n<PUA_ID>%s</PUA_ID>\r\n<CHN>%d</CHN>\r\n<STREAM>%d</STREAM>\r\n</QMX_RESULT>\r\n</Message>",
        v.pucId.c_str(), v.id.c_str(), v.channel, v.stream);
    int error = 0;
    // One UDP copy is enough: the device repeats its request until it is answered, and each repeat
    // leads here again.
    const bool re = SendOutX(static_cast<int>(text.size()), node, text.c_str(), 1, &error);
    Notify(v.key.c_str(), Device_Play, 1);
    QoWriteLog(QoLogI, "SendP2PReportIdResp re=%d", re ? 1 : 0);
}

// Callers hold the channel's lock, which keeps the socket alive and stops two frames from mixing
// in the stream. True means that all bytes were handed to the socket.
bool CP2PClientStack::SendTcpData(CActiveSocket* socket, int length, const std::uint8_t* data, int* error)
{
    if (error)
        *error = 0;
    if (!socket || !socket->IsValid() || !data || length <= 0) {
        QoWriteLog(QoLogE, "SendData参数错误");
        return false;
    }
    // Non-blocking: a full socket with nothing of the data sent is "would block"
    // (the caller may drop it); once a part is out the rest must follow, or the
    // framing of the stream breaks.
    int sent = 0;
    // waits is not reset when some bytes go out, so it limits the whole call: 999 pauses of 1 ms,
    // about a second, and then failure.
    for (int waits = 0; sent < length;) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which ends the process by default; with it the call fails with EPIPE.
        const ssize_t n = send(socket->GetHandle(), data + sent, static_cast<std::size_t>(length - sent),
                               MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        // errno is set only for a negative result, so a return of 0 gets its own code instead of a
        // stale one.
        const int e = n < 0 ? errno : EPIPE;
        if (e == EINTR)
            continue;
        if ((e == EAGAIN || e == EWOULDBLOCK) && sent == 0) {
            if (error)
                *error = EWOULDBLOCK;
            return false;
        }
        if ((e == EAGAIN || e == EWOULDBLOCK) && ++waits < 1000) {
            Sleep(1);
            continue;
        }
        if (error)
            *error = e;
        return false;
    }
    return true;
}

// Sends the same datagram repeat times and stops at the first failure, so false can still mean
// that some copies went out. The map lock is taken and released in ViewOf before m_udpLock, so the
// two are not nested.
bool CP2PClientStack::SendUdpData(CPuaNode* node, int length, const std::uint8_t* data, int repeat)
{
    if (!node || !data || length <= 0)
        return false;
    const NodeView v = ViewOf(*this, node);
    sockaddr_in to{};
    if (!AddressOf(v.gip.c_str(), v.udpPort, &to))
        return false;
    std::lock_guard<std::mutex> hold(m_udpLock);
    const int s = m_udpSock.load();
    for (int i = 0; i < repeat; ++i)
        if (s < 0 || sendto(s, data, static_cast<std::size_t>(length), 0, reinterpret_cast<const sockaddr*>(&to),
                            sizeof to) != length)
            return false;
    return true;
}

// The signalling frame of a text on one channel of a record.
static bool SendFrameOn(CP2PClientStack& stack, CPuaNode* node, VideoChannel& c, const char* text, int length,
                        int udpRepeat, int* error)
{
    if (error)
        *error = 0;
    if (!text || length <= 0 || !node) {
        QoWriteLog(QoLogE, "SendOutX参数错误");
        return false;
    }
    const std::vector<std::uint8_t> frame = BuildSignalFrame(text, static_cast<std::size_t>(length));
    if (frame.empty())
        return false;
    // The type is read without the lock. If the channel closes before the lock is taken, c.tcp is
    // null and SendTcpData refuses it.
    switch (c.type.load()) {
    case CHN_TCP_CLIENT:
    case CHN_TCP_ACCEPTED: {
        QoSpinHold hold(&c.lock);
        return CP2PClientStack::SendTcpData(c.tcp.get(), static_cast<int>(frame.size()), frame.data(), error);
    }
    case CHN_UDP:
        // The UDP socket has its own lock; the record's address is read first
        // (the map lock is never taken under a channel lock).
        return stack.SendUdpData(node, static_cast<int>(frame.size()), frame.data(), udpRepeat);
    // Nothing is sent on a relay channel, yet the call counts as a success.
    case CHN_RELAY:
        return true;
    default:
        return false;
    }
}

// The node is tested here as well as in SendFrameOn, because Live() is called on it first.
bool CP2PClientStack::SendOutX(int length, CPuaNode* node, const char* text, int udpRepeat, int* error)
{
    if (!node) {
        if (error)
            *error = 0;
        QoWriteLog(QoLogE, "SendOutX参数错误");
        return false;
    }
    return SendFrameOn(*this, node, node->Live(), text, length, udpRepeat, error);
}

// The card channel's counterpart of SendOutX. A null text gives length 0, which SendFrameOn
// refuses.
bool CP2PClientStack::SD_SendOutX(CPuaNode* node, const char* text, int* error)
{
    if (!node) {
        if (error)
            *error = 0;
        QoWriteLog(QoLogE, "SendOutX参数错误");
        return false;
    }
    return SendFrameOn(*this, node, node->Card(), text, text ? static_cast<int>(std::strlen(text)) : 0, 1, error);
}

// An empty frame means the packet could not be framed and counts as a failed send. Speak holds the
// channel's lock around this call, so the socket cannot be freed during it.
bool CP2PClientStack::SendFwdAudio(QoSocket* socket, const std::uint8_t* packet, int length)
{
    const std::vector<std::uint8_t> frame = BuildFwdAudioFrame(packet, length);
    if (!socket || frame.empty() || !socket->SendAll(frame.data(), static_cast<int>(frame.size()))) {
        QoWriteLog(QoLogE, "SendFwdAudio err=%d;", errno);
        return false;
    }
    return true;
}

// Sends talk data only to a device that has a screen and a bound channel. TCP and UDP carry the
// data as given, while the relay wraps it in its own frame. True can also mean that the data was
// dropped during a pause.
bool CP2PClientStack::Speak(const char* key, const std::uint8_t* data, int length)
{
    CPuaNode* node = FindPua(key);
    if (!node || !data || length <= 0)
        return false;
    const NodeView v = ViewOf(*this, node);
    VideoChannel& c = node->Live();
    if (v.screen < 0 || !c.reported.load())
        return false;
    const DWORD now = GetTickCount();
    if (c.talkPause.load()) {
        // The unsigned difference stays right when the tick counter wraps: a pause begun 100 ms
        // before the wrap and tested 100 ms after it gives 200, still within the 1000 ms.
        if (static_cast<DWORD>(now - c.talkTick.load()) <= static_cast<DWORD>(kTalkPauseMs))
            return true; // dropped: the device cannot take talk now
        c.talkPause = false;
    }
    bool ok = false;
    switch (c.type.load()) {
    case CHN_TCP_CLIENT:
    case CHN_TCP_ACCEPTED: {
        int error = 0;
        {
            QoSpinHold hold(&c.lock);
            ok = SendTcpData(c.tcp.get(), length, data, &error);
        }
        // The socket was full and none of this packet went out, so dropping it leaves the stream
        // whole. Talk is then dropped for the next second instead of being tried packet by packet.
        if (!ok && error == EWOULDBLOCK) {
            // Stored before the flag, so a thread that sees the pause also finds its start time.
            c.talkTick = now;
            c.talkPause = true;
            ok = true;
        }
        break;
    }
    case CHN_UDP:
        ok = SendUdpData(node, length, data, 1);
        break;
    case CHN_RELAY: {
        // Keeps CloseChannel from freeing the relay socket during the send.
        QoSpinHold hold(&c.lock);
        ok = SendFwdAudio(c.relay.get(), data, length);
        break;
    }
    default:
        break;
    }
    if (!ok)
        QoWriteLog(QoLogE, "Speak return false");
    return ok;
}

// At most one device is heard at a time. Opening one takes the audio ring from all other records,
// and closing takes it from every record, whichever key was given. An unknown key changes nothing.
bool CP2PClientStack::AudioOpenClose(const char* key, bool open)
{
    CFrameList* audio = &m_playPool.AudioRing();
    LockMap();
    CPuaNode* target = FindPuaLocked(key);
    if (!target) {
        UnlockMap();
        return false;
    }
    for (auto& entry : m_pua_map)
        entry.second->Live().audioRing = (open && entry.second.get() == target) ? audio : nullptr;
    // Set under the same map lock as the ring pointers, so the screen and the device that feeds
    // the ring change together.
    audio->m_ScreenId = open ? target->nScreen : -1;
    UnlockMap();
    return true;
}
