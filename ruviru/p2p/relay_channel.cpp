// The relay path of live video: a connection to the relay server, the start
// request, and the receive thread of its answer and media frames.
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "ruviru/p2p/p2p_client_stack.h"
#include "ruviru/p2p/ring_target.h"
#include "ruviru/signal/signal_messages.h"
#include "util/log.h"
#include "util/str_helpers.h"

namespace {
// Upper bound in milliseconds for a blocking read in the receive thread, so that a relay which
// falls silent cannot hold that thread for good.
constexpr int kRelayRecvTimeoutMs = 20000;
constexpr int kVideoRecvBuffer = 131072;

// Builds the XML body of the start request; the relay's binary head is put before it later by
// BuildRelayTextFrame. The message type follows mainStream alone, while the stream number is
// written as given: channel 2 and stream 1 yield <CHN>2</CHN><STREAM>1</STREAM> under either type.
std::string StartRequest(bool mainStream, const std::string& pucId, const std::string& id, int channel, int stream)
{
    static const char kFormat[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>"
        "%s</MessageType>\r\n</QMX_HEADER>\r\n<PUC_ID>%s</PUC_ID>\r\n<PUA_ID>%s</PUA_ID>\r\n<CHN>%d</CHN><STREAM>%d"
        "</STREAM></Message>\r\n";
    const char* type = mainStream ? "MSG_PUC_START_MAINSTREAM_REQ" : "MSG_PUC_START_SUBSTREAM_REQ";
    return QoFormat(kFormat, type, pucId.c_str(), id.c_str(), channel, stream);
}
} // namespace

// Returns true once the request is sent and the receive thread runs; the relay's answer comes
// later, through that thread's Device_Play notify. Apart from a null node, each failure closes the
// live channel before returning false.
bool CP2PClientStack::ConnectForwardServer(CPuaNode* node)
{
    if (!node)
        return false;
    // The node's fields are copied under the map lock and the lock is dropped, because the connect
    // below may block for up to connectTimeoutMs.
    LockMap();
    const std::string key = node->key;
    const std::string host = node->szFwdHost;
    const int port = node->nFwdPort;
    const int screen = node->nScreen;
    const int stream = node->nStream;
    int channel = node->nChannel;
    To_P2P_Server* server = node->pServer;
    UnlockMap();
    std::string id;
    int keyChannel = -1;
    SplitDeviceKey(key.c_str(), &id, &keyChannel);
    // A channel number carried in the device key wins over the node's own: a key that splits into
    // channel 3 asks for 3 even if nChannel is 0. A negative value means the key holds none.
    if (keyChannel >= 0)
        channel = keyChannel;
    const std::string pucId = server ? server->PucId() : ClientId();

    auto socket = std::make_unique<QoSocket>();
    const bool connected = socket->Connect(host.c_str(), port, m_stackSettings.connectTimeoutMs);
    QoWriteLog(QoLogI, "[%s] 连接转发服务器%s:%d", key.c_str(), host.c_str(), port);
    VideoChannel& c = node->Live();
    // bindLock is not held yet, so this path uses CloseChannel; once it is taken below, the Held
    // form is used.
    if (!connected) {
        QoWriteLog(QoLogE, "GetLastError = %d", errno);
        socket->Close();
        CloseChannel(c);
        return false;
    }
    int size = kVideoRecvBuffer;
    setsockopt(socket->GetHandle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (m_handover) {
        char status[96];
        QoStrFormat(status, sizeof status, "连接转发服务器 %s", " OK ");
        m_handover->ShowStatus(*this, *node, status);
    }
    // Held until return, so closing the old connection, storing the new one, binding the ring and
    // starting the thread form one step for others that take bindLock. It is not recursive:
    // nothing called from here on may lock it again.
    std::lock_guard<std::mutex> bind(c.bindLock);
    CloseChannelHeld(c);
    {
        QoSpinHold hold(&c.lock);
        c.relay = std::move(socket);
        // Both times start at now, so that the new connection is not judged by the age of the
        // previous one.
        c.lastRecv = ChannelNow();
        c.lastKeepAlive = ChannelNow();
        c.type = CHN_RELAY;
    }
    // The ring is bound before the request goes out, as media may follow the answer at once and
    // the reader writes straight into the ring.
    BindRing(c, CHN_RELAY, screen);
    const std::string text = StartRequest(m_fwdMainStream.load(), pucId, id, channel, stream);
    const std::vector<std::uint8_t> frame = BuildRelayTextFrame(text);
    bool sent;
    {
        QoSpinHold hold(&c.lock);
        sent = c.relay->SendAll(frame.data(), static_cast<int>(frame.size()));
    }
    QoWriteLog(QoLogI, "[%s] >> 转发服务器\r\n%s", key.c_str(), text.c_str());
    if (sent) {
        // The std::thread constructor throws when no thread can be started. The exception is
        // swallowed to reach the shared failure path, since a started stream without a reader is
        // of no use.
        try {
            c.relayThread = std::thread(&CP2PClientStack::F_Tcp_ForwardVideoRecv, this, node);
            return true;
        } catch (const std::system_error&) {
        }
    }
    QoWriteLog(QoLogE, "GetLastError = %d", errno);
    CloseChannelHeld(c);
    return false;
}

// Reads relay messages until the channels are stopped, a read fails or the relay refuses. It
// neither reconnects nor closes the channel: setting lastRecv to 0 makes the channel look long
// overdue, which hands the closing to the time-out check.
void CP2PClientStack::F_Tcp_ForwardVideoRecv(CPuaNode* node)
{
    VideoChannel& c = node->Live();
    QoSocket* socket;
    {
        QoSpinHold hold(&c.lock);
        // Only the pointer is fetched under the lock; the channel keeps ownership. The socket
        // object must therefore outlive this loop, which uses it unlocked.
        socket = c.relay.get();
    }
    if (!socket)
        return;
    socket->SetRecvTimeout(kRelayRecvTimeoutMs);
    const char* key = node->key;
    ReadExactFn readExact = [socket](std::uint8_t* b, std::uint32_t n) {
        return socket->RecvAll(b, static_cast<int>(n));
    };
    auto message = std::make_unique<RelayMessage>();
    const char* reason = "";
    while (m_channelsRun.load()) {
        // Made anew for each message because it carries the time that Commit stores in lastRecv;
        // that time is taken before the read begins.
        RingTarget target(c, ChannelNow());
        const RelayReadResult r = ReadRelayMessage(readExact, target, message.get());
        const std::uint8_t* h = message->head;
        if (r == kRelayReadMedia)
            continue;
        if (r == kRelayReadAnswer) {
            QoWriteLog(QoLogI, "[%s] 收到转发的回应:\r\n%s", key, message->text);
            c.reported = message->answerOk ? 1 : 0;
            Notify(key, Device_Play, message->answerOk ? 1 : 0);
            if (!message->answerOk) {
                reason = "p2p->OnStartMainStreamResp(buf);";
                break;
            }
            continue;
        }
        // The head failure is tested first, since h holds no complete new head then. After the
        // length and type errors, what remains is treated as a failed body read, and h[0] tells
        // text from media.
        if (r == kRelayReadHeadFailed) {
            QoWriteLog(QoLogW, "F_Tcp_ForwardVideoRecv Recv(head, 5), err=%d;", errno);
            reason = "head";
        } else if (r == kRelayReadTooLong && h[0] == kRelayText) {
            reason = "*len > 1024";
        } else if (r == kRelayReadTooLong || r == kRelayReadBadType) {
            QoWriteLog(QoLogE, "******** 收到一个异常的包头[%d]: %02X %02X %02X %02X %02X\r\n", kRelayHead, h[0], h[1],
                       h[2], h[3], h[4]);
            reason = "head";
        } else if (h[0] == kRelayText) {
            QoWriteLog(QoLogE, "pSock->Recv(buf, *len) err=%d;", errno);
            reason = "body";
        } else {
            QoWriteLog(QoLogE, "pSock->Recv(channel.m_buffer, channel.wantlen(%d)),err=%d;",
                       static_cast<int>(message->length), errno);
            reason = "body";
        }
        break;
    }
    // The receive workers' time-out check closes the channel and notifies.
    if (m_channelsRun.load())
        c.lastRecv = 0;
    QoWriteLog(QoLogI, "%s", reason);
    QoWriteLog(QoLogI, "F_Tcp_ForwardVideoRecv Over.");
}
