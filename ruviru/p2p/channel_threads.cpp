// The stack's channel threads: UDP receive and demultiplexing, TCP listen with a
// thread per accepted connection, and the TCP receive workers that read, time
// out and keep alive the device channels.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/win/sync.h"
#include "platform/win/tick.h"
#include "ruviru/frames/video_route.h"
#include "ruviru/p2p/ring_target.h"
#include "ruviru/rtp/rtp_stats.h"
#include "ruviru/p2p/p2p_client_stack.h"
#include "ruviru/signal/signal_messages.h"
#include "util/log.h"
#include "util/str_helpers.h"

namespace {
// While no datagram arrives, the UDP thread looks at m_channelsRun again after this long.
constexpr int kPollMs = 200;
// This limit, kKeepAliveS, kUdpNoFrameS and kCardTimeoutS are tested with > on integer
// differences, so 20 trips at 21; the two status times use >=.
constexpr int kChannelTimeoutS = 20;
constexpr int kKeepAliveS = 10;
constexpr int kUdpNoFrameS = 60;
constexpr int kUdpStatusS = 30;
constexpr int kStatusClearS = 2;
constexpr int kCardTimeoutS = 30;
constexpr int kAcceptRounds = 500;
constexpr int kBlockingReadMs = 10000;

// Borrows the socket without owning it, so it must not outlive the channel lock under which
// ReadTcpChannel builds it: after that the connection may be replaced.
class SocketSource : public MediaByteSource {
public:
    explicit SocketSource(CActiveSocket* s) : m_s(s) {}
    int Readable() override { return m_s->BytesAvailable(); }
    int Read(std::uint8_t* b, int n) override { return m_s->Receive(b, static_cast<std::size_t>(n)); }

private:
    CActiveSocket* m_s;
};
constexpr int kUdpRecvBuffer = 262144;
}

void P2pFrameSink(int playId, int type, int marker, const std::uint8_t* data, int len, void*)
{
    RouteFrameToVideo(playId, type, marker, data, len);
}

// Gives true for a well-formed answer even when it is too short to name an address; m_foundAddr
// and m_foundPort then keep their old values.
bool CP2PClientStack::TakeStunAnswer(const std::uint8_t* d, std::size_t n)
{
    // Bytes 2 and 3 are the big-endian body length, which must match exactly: with 00 0C the
    // datagram has to be 20 + 12 = 32 bytes.
    if (n < 20 || d[0] != 1 || d[1] != 1 || n != 20 + ((std::size_t{d[2]} << 8) | d[3]))
        return false;
    // The mapped address is the answer's first attribute; a shorter answer names none.
    if (n >= 32) {
        // After the 20-byte header and the attribute's first 6 bytes come the port at 26 and the
        // address at 28. The address stays in network order, the port turns to host order: 1F 90
        // gives 8080.
        std::uint32_t addr = 0;
        std::memcpy(&addr, d + 28, 4);
        m_foundAddr = addr;
        m_foundPort = static_cast<std::uint16_t>((d[26] << 8) | d[27]);
    }
    return true;
}

void CP2PClientStack::F_UdpVideo_ClientChannel()
{
    const int s = m_udpSock.load();
    int size = kUdpRecvBuffer;
    if (setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
        QoWriteLog(QoLogE, " ***** setsockopt() Fail Error No = %d\r\n", errno);
    std::uint8_t buffer[kMaxDatagram];
    while (m_channelsRun.load()) {
        pollfd p{s, POLLIN, 0};
        int ready = poll(&p, 1, kPollMs);
        if (ready <= 0 || !m_channelsRun.load())
            continue;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        // MSG_DONTWAIT because a socket that poll calls ready can still have nothing to read, and
        // a blocking call would then hold the thread past a stop. An empty or interrupted read is
        // retried; any other error ends the thread.
        ssize_t got = recvfrom(s, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            QoWriteLog(QoLogE, "Error in recvfrom =%d, WSAGetLastError()=%d\r\n", static_cast<int>(got), errno);
            break;
        }
        const std::size_t n = static_cast<std::size_t>(got);
        switch (ClassifyDatagram(buffer, n)) {
        case kDatagramStun:
            TakeStunAnswer(buffer, n);
            break;
        case kDatagramSignal: {
            std::string text;
            if (DatagramSignalText(buffer, n, &text))
                ProcessP2PMsg(nullptr, text.c_str(), CHN_UDP, nullptr, nullptr, &from);
            break;
        }
        case kDatagramRtp:
            TakeRtp(buffer, n, from);
            break;
        case kDatagramDrop:
            break;
        }
    }
}

// Files one RTP datagram into the live channel of the device it names. The pack comes from a pool,
// so each way out must release it, unless ParseRtp has done so or the channel's queue has taken
// it.
void CP2PClientStack::TakeRtp(const std::uint8_t* data, std::size_t n, const sockaddr_in& from)
{
    CRtpPack* pack = m_packs.GetFreePack();
    if (!pack) {
        QoWriteLog(QoLogW, "****** 居然占满了! GetFreePack()");
        QoWriteLog(QoLogW, "\n ***** 怎么回事 pack == NULL\r\n");
        return;
    }
    std::memcpy(pack->m_data, data, n);
    std::string key;
    if (!ParseRtp(pack, static_cast<int>(n)))
        return; // marked free by the parse
    if (!DatagramStreamKey(data, n, pack->m_headLen, pack->m_extLen, &key)) {
        pack->Release();
        return;
    }
    // The peer's address and port are copied under the map lock so that they belong together; the
    // comparison below runs without it.
    LockMap();
    CPuaNode* node = FindPuaLocked(key.c_str());
    char gip[32] = {};
    std::uint16_t port = 0;
    if (node) {
        std::memcpy(gip, node->szGIP, sizeof gip);
        port = node->nVUdpPort;
    }
    UnlockMap();
    // RTP is taken from the bound peer only.
    char source[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, source, sizeof source);
    VideoChannel* c = node ? &node->Live() : nullptr;
    if (!c || c->type.load() != CHN_UDP || !c->reported.load() || std::strcmp(gip, source) != 0 ||
        port != ntohs(from.sin_port)) {
        pack->Release();
        return;
    }
    // Read before the insert, because from then on the pack is the queue's.
    const int seq = pack->m_seq;
    InsertRtpPack(&c->rtp.m_queue, pack);
    UpdatePackStats(&c->ring.m_stats, seq, static_cast<int>(n), GetTickCount());
    c->lastRecv = ChannelNow();
    c->received = true;
    // Until played is set, ServeRecord counts a UDP channel as having no playable frame, however
    // many packets arrive.
    if (c->rtp.HasReadyFrame())
        c->played = true;
}

// Joins the finished connection threads, or with all set also those still running, which it waits
// for. They are moved out under the lock and joined after it, so a slow one does not hold
// m_acceptLock.
void CP2PClientStack::JoinAcceptThreads(bool all)
{
    std::vector<AcceptThread> ended;
    {
        std::lock_guard<std::mutex> hold(m_acceptLock);
        for (auto it = m_acceptThreads.begin(); it != m_acceptThreads.end();)
            if (all || it->done->load()) {
                ended.push_back(std::move(*it));
                it = m_acceptThreads.erase(it);
            } else {
                ++it;
            }
    }
    for (AcceptThread& t : ended)
        t.thread.join();
}

void CP2PClientStack::F_Tcp_VideoListen()
{
    CPassiveSocket* listen = m_listen.get();
    while (listen && WaitForSingleObject(m_listenStop, 0) == WAIT_TIMEOUT && m_channelsRun.load()) {
        JoinAcceptThreads(false);
        std::unique_ptr<CActiveSocket> peer = listen->Accept(m_stackSettings.listenWaitMs);
        if (!peer)
            continue;
        QoWriteLog(QoLogD, "1. TCP 视频监听收到新的连接 0x%x", static_cast<unsigned>(peer->GetHandle()));
        // One thread per connection, so their number is capped.
        if (m_acceptedNow.load() >= m_stackSettings.maxAcceptedConnections) {
            QoWriteLog(QoLogW, "TCP video connection 0x%x closed: %d are being served",
                       static_cast<unsigned>(peer->GetHandle()), m_acceptedNow.load());
            peer->Shutdown();
            continue;
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        // Counted before the thread starts, so that the thread's own decrement cannot come first.
        ++m_acceptedNow;
        try {
            // The socket moves into the thread, its owner from here on. done is shared by the
            // thread and its table entry and is set last, so a join that follows it hardly waits.
            std::thread t([this, done](std::unique_ptr<CActiveSocket> s) {
                TcpVideo_ServerChannel(std::move(s));
                --m_acceptedNow;
                done->store(true);
            }, std::move(peer));
            std::lock_guard<std::mutex> hold(m_acceptLock);
            m_acceptThreads.push_back({std::move(t), done});
        } catch (const std::system_error&) {
            // No thread could be started, so the count is taken back.
            --m_acceptedNow;
        }
    }
    QoWriteLog(QoLogI, "F_Tcp_VideoListen 线程退出!");
}

// Gives the body size when a message came, 0 when no header arrived in time or the stack is
// stopping, -1 on an error. The text may be shorter than that size, as it is cut at the first zero
// byte.
int CP2PClientStack::RecvFromTCP_AS(CActiveSocket* s, std::string* text)
{
    auto running = [this] { return m_channelsRun.load() && WaitForSingleObject(m_listenStop, 0) == WAIT_TIMEOUT; };
    // Waits (1-ms steps, 10 s at most) until n bytes are readable: 1, 0 time-out, -1 error.
    auto waitFor = [&](int n) {
        // The unsigned difference stays right when GetTickCount wraps round to 0.
        for (DWORD start = GetTickCount(); running() && GetTickCount() - start < kBlockingReadMs;) {
            Sleep(1);
            const int readable = s->BytesAvailable();
            if (readable < 0) {
                QoWriteLog(QoLogE, "ioctlsocket = -1 Err=%d\n", errno);
                return -1;
            }
            if (readable >= n)
                return 1;
        }
        return 0;
    };
    std::uint8_t head[kSignalHead];
    // Reads kSignalHead bytes at a time until such a group starts with 0; each group gets a fresh
    // 10 s.
    do {
        const int w = waitFor(kSignalHead);
        if (w <= 0)
            return w;
        if (s->Receive(head, kSignalHead) != kSignalHead) {
            QoWriteLog(QoLogE, "ioctlsocket ==SOKET_ERROR");
            return -1;
        }
    } while (head[0] != 0); // not a frame start: skipped
    // Bytes 1 and 2 hold the little-endian length less one: 2C 01 is 300, so 301 bytes are read.
    // The result lies between 1 and 65536, which bounds the allocation below.
    const int want = (head[1] | head[2] << 8) + 1;
    QoWriteLog(QoLogD, "------- In RecvFromTCP_AS nWantRead = %d, nLeftRead = %d\n", want, want);
    // A time-out here is an error, not a 0: the header is already consumed, and a retry would take
    // body bytes for a header.
    if (waitFor(want) <= 0) {
        QoWriteLog(QoLogE, "读消息体错误！");
        return -1;
    }
    std::string body(static_cast<std::size_t>(want), '\0');
    if (s->Receive(body.data(), body.size()) != want) {
        QoWriteLog(QoLogE, "读消息体错误！");
        return -1;
    }
    text->assign(body.c_str());
    return want;
}

// Waits for the first signalling message of an accepted connection and passes it on with the
// socket. A silent peer is given up after 500 rounds of about 10 s, some 83 minutes, or when the
// channels stop.
void CP2PClientStack::TcpVideo_ServerChannel(std::unique_ptr<CActiveSocket> s)
{
    QoWriteLog(QoLogD, "2. TCP 视频监听收到新的连接 0x%x", static_cast<unsigned>(s->GetHandle()));
    SetVideoRecvBuffer(s->GetHandle());
    int round = 0;
    for (; round < kAcceptRounds && m_channelsRun.load(); ++round) {
        std::string text;
        const int r = RecvFromTCP_AS(s.get(), &text);
        if (r > 0) {
            // The handler gets the address of s and may move the socket out. One message decides:
            // whatever is still in s afterwards is closed below.
            ProcessP2PMsg(nullptr, text.c_str(), CHN_TCP_ACCEPTED, nullptr, &s, nullptr);
            break;
        }
        if (r < 0) {
            s.reset();
            // No message has named a device yet, so a fixed text stands where other notices carry
            // the device key.
            Notify("TcpVideo_ServerChannel", Device_Play, 0);
            break;
        }
        Sleep(10);
    }
    QoWriteLog(QoLogD, "[%s] ***** F_TcpVideo_ServerChannel第%d次循环后退出 *****", s ? "kept" : "taken", round);
    if (s) {
        s->Shutdown();
        s->Close();
    }
}

namespace {
// One pass of a TCP channel's reader: signalling until the channel is bound, then
// frames. -1 when the channel failed (the caller closes it and notifies).
int ReadTcpChannel(CP2PClientStack& stack, CPuaNode* node, VideoChannel& c, int type, std::uint32_t generation,
                   int screen, std::int64_t now)
{
    int r = 0;
    bool message = false;
    std::string text;
    std::uint32_t badLength = 0;
    {
        // One hold covers the check and the read, so both see the same connection. When the check
        // fails r stays 0, and a replaced connection is not reported as failed.
        QoSpinHold hold(&c.lock);
        // The type read before the lock may belong to a connection since replaced.
        if (c.tcp && c.type.load() == type && c.generation.load() == generation) {
            SocketSource in(c.tcp.get());
            if (!c.reported.load()) {
                r = ReadSignalStep(&c.signal, in);
                if (r == 1) {
                    text = c.signal.Text();
                    message = true;
                }
            } else {
                RingTarget target(c, now);
                r = ReadVideoStep(&c.video, in, target);
                badLength = c.video.badLength;
            }
        }
    }
    // Handled outside the channel lock: binding takes it again.
    if (message)
        stack.ProcessP2PMsg(node, text.c_str(), type, &c, nullptr, nullptr);
    // badLength tells a malformed frame header, whose bytes are logged, from other read failures.
    if (r < 0 && badLength) {
        const std::uint8_t* h = c.video.head;
        QoWriteLog(QoLogE, "******** 收到一个异常的包头%d: %02X %02X %02X %02X;ScreenId=%d\n", kVideoHead, h[0], h[1],
                   h[2], h[3], screen);
    }
    return r < 0 ? -1 : r;
}

// Relay channels do not count as TCP: ServeRecord gives them a time-out but does not read them.
bool IsTcp(int type)
{
    return type == CHN_TCP_CLIENT || type == CHN_TCP_ACCEPTED;
}
} // namespace

// One pass over a record for one play id: read, time-out, keepalive, then the UDP status. A
// failure ends the pass, so no later step acts on the closed channel.
void CP2PClientStack::ServeRecord(CPuaNode* node, int playId)
{
    LockMap();
    const int screen = node->nScreen;
    const int cardScreen = node->SD_nScreen;
    UnlockMap();
    // A record playing live and from its card sits in the table twice; each of
    // its channels is served under its own play id, by one worker.
    if (cardScreen >= 0 && playId == cardScreen)
        ServeCard(node);
    // With nScreen 3 and SD_nScreen 7, id 7 serves the card and returns here, while id 3 serves
    // only the live channel. Were both 3, one pass would serve both.
    if (cardScreen >= 0 && playId == cardScreen && playId != screen)
        return;
    const char* key = node->key;
    VideoChannel& c = node->Live();
    int type;
    std::uint32_t generation;
    {
        // Type and generation are taken in one hold so that they describe the same connection.
        QoSpinHold hold(&c.lock);
        type = c.type.load();
        generation = c.generation.load();
    }
    const std::int64_t now = ChannelNow();
    // Every close below is of the connection judged here: one closed and bound
    // anew meanwhile (a device worker's stop and play) is left alone, unreported.
    if (IsTcp(type) && screen >= 0 && ReadTcpChannel(*this, node, c, type, generation, screen, now) < 0) {
        if (CloseChannelOf(c, generation))
            Notify(key, Device_Play, 0);
        return;
    }
    // UDP is left out: it has its own rule further down, which notifies without closing.
    if ((IsTcp(type) || type == CHN_RELAY) && screen >= 0 && now - c.lastRecv.load() > kChannelTimeoutS) {
        QoWriteLog(QoLogW, "Device %s Video Channel Timeout  now=%d , last=%d \r\n", key, static_cast<int>(now),
                   static_cast<int>(c.lastRecv.load()));
        if (CloseChannelOf(c, generation))
            Notify(key, Device_Play, 0);
        return;
    }
    if (c.reported.load() && now - c.lastKeepAlive.load() > kKeepAliveS) {
        std::string id;
        int channel = 0;
        SplitDeviceKey(key, &id, &channel);
        LockMap();
        To_P2P_Server* server = node->pServer;
        const int stream = node->nStream;
        UnlockMap();
        char text[512];
        QoStrFormat(text, sizeof text,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><Message Verison=\"1.0.0\"><QMX_HEADER><MessageType>"
                    "MSG_P2P_ACK_REQ</MessageType></QMX_HEADER><PUC_ID>%s</PUC_ID><PUA_ID>%s</PUA_ID><CHN>%d</CHN>"
                    "\r\n<STREAM>%d</STREAM>\r\n</Message>",
                    server ? server->PucId().c_str() : ClientId(), id.c_str(), channel, stream);
        int error = 0;
        // The time moves only on success: after EWOULDBLOCK the request is due again on the next
        // pass, while any other error closes the channel.
        if (SendOutX(static_cast<int>(std::strlen(text)), node, text, 10, &error)) {
            c.lastKeepAlive = now;
        } else if (error != EWOULDBLOCK) {
            if (CloseChannelOf(c, generation))
                Notify(key, Device_Play, 0);
            return;
        }
    }
    if (type == CHN_UDP && c.reported.load()) {
        const std::int64_t since = now - c.playStart.load();
        if (!c.played.load()) {
            if (since > kUdpNoFrameS) {
                // exchange gives the old flag, so a channel that stays without frames is notified
                // once, not on each pass.
                if (!c.noFrameNotified.exchange(true)) {
                    if (m_handover)
                        m_handover->ShowStatus(*this, *node, "UDP模式播放超时改转发！");
                    c.statusTime = now;
                    c.statusShown = true;
                    QoWriteLog(QoLogW, "设备%s在%d秒内没收到可播放的帧！改转发。", key, kUdpNoFrameS);
                    Notify(key, Device_UdpPlayTimeout, 0);
                }
            } else if (now - c.statusTime.load() >= kUdpStatusS) {
                c.statusTime = now;
                c.statusShown = true;
                char status[64];
                QoStrFormat(status, sizeof status, "%d秒内没有可解码的数据", static_cast<int>(since));
                if (m_handover)
                    m_handover->ShowStatus(*this, *node, status);
            }
        } else if (c.statusShown.load() && now - c.statusTime.load() >= kStatusClearS) {
            // Playable frames have come: the last status stays for at least 2 s, then an empty
            // text replaces it, once, as the flag is now off.
            c.statusShown = false;
            if (m_handover)
                m_handover->ShowStatus(*this, *node, "");
        }
    }
}

// Serves the card channel like the live one, but with a 30 s limit, its own notice and no UDP
// part. The else-if chain sends no keepalive on a channel that has just failed, and the flag leads
// to a single close.
void CP2PClientStack::ServeCard(CPuaNode* node)
{
    LockMap();
    const int screen = node->SD_nScreen;
    To_P2P_Server* server = node->pServer;
    UnlockMap();
    const char* key = node->key;
    VideoChannel& c = node->Card();
    int type;
    std::uint32_t generation;
    {
        QoSpinHold hold(&c.lock);
        type = c.type.load();
        generation = c.generation.load();
    }
    const std::int64_t now = ChannelNow();
    bool failed = false;
    if (IsTcp(type) && screen >= 0 && ReadTcpChannel(*this, node, c, type, generation, screen, now) < 0) {
        failed = true;
    } else if (IsTcp(type) && screen >= 0 && now - c.lastRecv.load() > kCardTimeoutS) {
        QoWriteLog(QoLogW, "Device %s SD Video Channel Timeout\r\n", key);
        failed = true;
    } else if (c.reported.load() && now - c.lastKeepAlive.load() > kKeepAliveS) {
        char text[256];
        QoStrFormat(text, sizeof text,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><Message Verison=\"1.0.0\"><QMX_HEADER><MessageType>"
                    "MSG_P2P_ACK_REQ</MessageType></QMX_HEADER><PUC_ID>%s</PUC_ID></Message>",
                    server ? server->PucId().c_str() : ClientId());
        int error = 0;
        // EWOULDBLOCK is no failure here either: lastKeepAlive stays old and the next pass tries
        // again.
        if (SD_SendOutX(node, text, &error))
            c.lastKeepAlive = now;
        else
            failed = error != EWOULDBLOCK;
    }
    // CloseChannelOf is asked only after a failure, and its false suppresses the notice.
    if (failed && CloseChannelOf(c, generation))
        Notify(key, Notify_SD_PlayChannel, 0);
}

void CP2PClientStack::F_Tcp_VideoRecvNew()
{
    // Each worker draws its own number and steps by the worker count: of 4 workers, number 1
    // serves ids 1, 5, 9 and so on. The step is at least 1, since 0 would never leave the inner
    // loop.
    const int first = m_nextWorker.fetch_add(1);
    const int step = m_workerCount > 0 ? m_workerCount : 1;
    QoWriteLog(QoLogD, "Start F_Tcp_VideoRecvNew First=%d", first);
    // The 1 ms wait is both the stop test and the pause between rounds.
    while (WaitForSingleObject(m_listenStop, 1) == WAIT_TIMEOUT && m_channelsRun.load()) {
        // Each worker serves the play ids first, first + n, ...; a record whose key
        // is empty has gone and leaves the table.
        for (int id = first; id < kPlayIds && m_channelsRun.load(); id += step) {
            LockMap();
            CPuaNode* node = m_playNodes[id];
            // Only the table's pointer is dropped; the record itself is not freed here.
            if (node && !node->key[0])
                node = m_playNodes[id] = nullptr;
            UnlockMap();
            if (node)
                ServeRecord(node, id);
        }
    }
    QoWriteLog(QoLogI, "F_Tcp_ClientlChannel 死了!");
}
