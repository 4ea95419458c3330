/*
 * Runs one framed TCP connection to a signalling server. Connect opens the socket, sends the login
 * and reads its reply on the calling thread; only if handling that reply set the logged-in flag
 * does the receive thread start and pass later frames to the dispatcher. Senders on other threads
 * go through SendToP2P, which stamps the last-send time that SendHeart000 measures the quiet
 * period from. A failed send or the end of the receive loop clears the flag, and a new Connect is
 * then needed.
 */
#include "ruviru/signal/tcp_to_p2p_server.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <ctime>

#include "ruviru/signal/signal_dispatch.h"
#include "ruviru/signal/signal_frame.h"
#include "ruviru/signal/signal_messages.h"
#include "util/log.h"
#include "util/str_helpers.h"

std::int64_t P2pNow(const P2pSignalSettings& settings)
{
    return settings.clock ? settings.clock() : static_cast<std::int64_t>(time(nullptr));
}

// The thread has to end here: when the base destructor runs, the socket and the buffer that Run
// uses are already destroyed.
TcpToP2PServer::~TcpToP2PServer()
{
    Close();
}

void TcpToP2PServer::Close()
{
    // Under both locks: a Connect or a sender on another thread must not be using
    // the descriptor when it is closed (its number may be reused at once). Stop's
    // shutdown has woken a sender blocked in send.
    QoSpinHold hold(&m_connectLock);
    Stop();
    QoSpinHold send(&m_sendLock);
    m_sock.Close();
}

void TcpToP2PServer::StopRecv()
{
    QoSpinHold hold(&m_connectLock);
    Stop();
}

void TcpToP2PServer::OnStop()
{
    // Wakes a receive in progress; the socket is closed only after the join.
    m_sock.Shutdown();
    m_logined.store(0);
}

// Returns a size strictly greater than n, which leaves room for a terminator: 16384 gives 32768.
// Above the table it rounds up to the next multiple of 1024, so 262144 gives 263168.
int TcpToP2PServer::GetNewBufSize(int n)
{
    static const int kSizes[] = {16384, 32768, 65536, 131072, 262144};
    for (int size : kSizes)
        if (size > n)
            return size;
    int size = (n + 1024) / 1024 * 1024;
    QoWriteLog(4, "所需缓存过大! TcpToP2PServer::GetNewBufSize(%d) = %d\r\n", n, size);
    return size;
}

bool TcpToP2PServer::Connect(const char* host, int port, const char* clientId, To_P2P_Server* record,
                             CP2PClientStack* stack)
{
    m_record.store(record);
    m_stack.store(stack);
    m_logined.store(0);
    QoSpinHold hold(&m_connectLock);
    // Ends the receive thread of an earlier connection, so that it cannot read from the new socket
    // and take the login reply.
    Stop();

    bool ok;
    {
        // Held for the whole connect, so a sender waits instead of writing to a socket that is
        // being replaced.
        QoSpinHold send(&m_sendLock);
        ok = m_sock.Connect(host, port, m_settings.connectTimeoutMs);
    }
    QoWriteLog(3, "[%s] 连接信令转发服务 %s:%d", QoOkFail(ok), host ? host : "", port);
    if (ok) {
        m_sock.SetRecvTimeout(m_settings.loginRecvTimeoutMs);
        ok = Login(clientId) && RecvLoginResp();
        // A received reply is not enough. The flag was cleared above, so it is set here only if
        // handling the reply set it; an empty reply frame passes RecvLoginResp but still fails
        // Connect.
        if (ok && IsLogined()) {
            m_sock.SetRecvTimeout(m_settings.recvTimeoutMs);
            Start();
        }
    }
    if (!ok || !IsLogined()) {
        // Nothing reads this socket any more; the next Connect makes a new one.
        // A sender may be in SendToP2P: wake it, then close between its frames.
        m_sock.Shutdown();
        QoSpinHold send(&m_sendLock);
        m_sock.Close();
        QoWriteLog(5, "TcpToP2PServer::Connect return false");
        return false;
    }
    return true;
}

bool TcpToP2PServer::Login(const char* clientId)
{
    return SendBuf(BuildLoginReq(clientId));
}

bool TcpToP2PServer::SendBuf(const std::string& text)
{
    if (text.size() <= kSignalMaxText && SendToP2P(this, text.c_str(), static_cast<int>(text.size())))
        return true;
    QoWriteLog(5, "TcpToP2PServer::SendBuf return false");
    // Only the flag changes here; the receive thread and the socket are left to StopRecv, Close or
    // the next Connect.
    m_logined.store(0);
    return false;
}

bool TcpToP2PServer::RecvLoginResp()
{
    std::uint8_t header[kSignalHeaderSize];
    std::uint16_t length = 0;
    if (!m_sock.RecvAll(header, sizeof header) || !ParseSignalHeader(header, &length))
        return false;
    if (length == 0)
        return true;
    const int need = static_cast<int>(SignalBodySize(length));
    std::unique_ptr<char[]> buf(new char[need + 1]);
    if (!m_sock.RecvAll(buf.get(), need))
        return false;
    OnRecvP2PMessage(m_record.load(), SignalBodyText({buf.get(), static_cast<size_t>(need) + 1}, length),
                     m_stack.load());
    return true;
}

void TcpToP2PServer::Run()
{
    bool ok = true;
    int length = 0;
    int error = 0;
    while (IsRunning() && ok) {
        std::uint8_t header[kSignalHeaderSize];
        std::uint16_t l = 0;
        ok = m_sock.RecvAll(header, sizeof header) && ParseSignalHeader(header, &l);
        if (!ok) {
            // Saved at once, because later calls may change errno before the log at the end.
            error = errno;
            break;
        }
        length = l;
        if (length == 0) {
            QoWriteLog(1, "P2P ==> %d,%d,%d Heart Resp", header[0], header[1], header[2]);
            continue;
        }
        const int need = static_cast<int>(SignalBodySize(l));
        // One byte more than the frame, so that the text is terminated whatever came.
        if (m_bufSize.load() <= need) {
            // The previous frame has been handled, so its bytes need not be kept and the old block
            // can go before the new one is allocated.
            m_buf.reset();
            // A need of 100 gives 8192 bytes and a need of 8192 gives 16384. The buffer only grows
            // while the thread runs.
            int size = need < 8192 ? 8192 : GetNewBufSize(need);
            m_buf.reset(new char[size]);
            m_bufSize.store(size);
        }
        ok = m_sock.RecvAll(m_buf.get(), need);
        if (!ok) {
            error = errno;
            break;
        }
        OnRecvP2PMessage(m_record.load(),
                         SignalBodyText({m_buf.get(), static_cast<size_t>(m_bufSize.load())}, l), m_stack.load());
    }
    // Reached on every exit from the loop, so senders that test the flag see that the link is
    // gone.
    m_logined.store(0);
    const int size = m_bufSize.load();
    m_buf.reset();
    m_bufSize.store(0);
    // A stop that was asked for also breaks the receive, so only a failure while still running is
    // logged.
    if (!ok && IsRunning())
        QoWriteLog(5, "与P2P服务器的通信线程异常退出!\r\n\tErr=%d, bufSize=%d, len=%d\r\n", error, size, length);
}

bool SendToP2P(TcpToP2PServer* conn, const char* text, int length)
{
    if (!conn)
        return false;
    if ((!text && length != 0) || length < 0 || static_cast<size_t>(length) > kSignalMaxText) {
        QoWriteLog(5, "\r\n[%s] SendToP2P(%x, %d) \r\n", QoOkFail(false),
                   static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(text)), length);
        return false;
    }
    std::uint8_t header[kSignalHeaderSize];
    MakeSignalHeader(static_cast<size_t>(length), header);
    bool ok;
    {
        QoSpinHold hold(&conn->m_sendLock);
        ok = conn->m_sock.SendAll(header, sizeof header);
        // The NUL after the text is sent too, so text[length] must be readable: "hello" with
        // length 5 puts 6 bytes after the header. A heartbeat is the header alone.
        if (ok && length > 0)
            ok = conn->m_sock.SendAll(text, length + 1);
    }
    conn->m_lastSend.store(conn->Now());
    return ok;
}

bool SendHeart000(TcpToP2PServer* conn)
{
    if (!conn || !conn->IsLogined()) {
        QoWriteLog(5, "SendHeart000 return false");
        return false;
    }
    // With the default 52 seconds and a last send at 100, a call at 151 returns true without
    // sending and a call at 152 sends.
    if (conn->Now() - conn->m_lastSend.load() < conn->m_settings.heartbeatIdleSec)
        return true;
    bool ok = SendToP2P(conn, nullptr, 0);
    QoWriteLog(1, "[%s] SendHeart000", QoOkFail(ok));
    if (!ok) {
        QoWriteLog(5, "SendHeart000 return false");
        conn->m_logined.store(0);
    }
    return ok;
}

std::string To_P2P_Server::PucId()
{
    // The returned string is built before the lock is released, so the caller holds its own copy.
    QoSpinHold hold(&idLock);
    return PUC_ID;
}

void To_P2P_Server::SetPucId(const char* id)
{
    QoSpinHold hold(&idLock);
    QoStrCopy(PUC_ID, sizeof PUC_ID, id);
    // Built from the stored id under the same hold, so nobody taking the lock sees a new id beside
    // an old element.
    QoStrFormat(PUC_ID_Elem, sizeof PUC_ID_Elem, "<PUC_ID>%s</PUC_ID>", XmlEscape(PUC_ID).c_str());
}
