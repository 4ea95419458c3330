// The TCP connection to one P2P signalling server, and the record that holds it
// (one per server host).
//
// Threads: the receive thread (Run) owns the receive buffer and calls the
// dispatcher. Device workers call Connect; device workers, the keep-alive worker
// and exports send. The send lock keeps the header and the body of a frame
// together; the connect lock serialises Connect and every stop of the receive
// thread (QoThread's handle is touched only under it). The socket is closed only
// under the send lock, so no send can go out on a descriptor number that has
// been closed and handed to another socket. The logged-in flag and the
// last-send time are atomic. Settings, record and stack are set before the
// receive thread starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ruviru/signal/signal_settings.h"
#include "util/socket.h"
#include "util/spin_lock.h"
#include "util/thread.h"

class CP2PClientStack;
struct To_P2P_Server;

class TcpToP2PServer : public QoThread {
public:
    TcpToP2PServer() = default;
    ~TcpToP2PServer() override;

    void SetSettings(const P2pSignalSettings& settings) { m_settings = settings; }

    // Connects, logs in and reads the login reply; starts the receive thread when
    // the reply logged the client in. Success is the logged-in flag.
    bool Connect(const char* host, int port, const char* clientId, To_P2P_Server* record, CP2PClientStack* stack);
    bool Login(const char* clientId);

    // Frames and sends one text; on failure logs, clears the logged-in flag.
    bool SendBuf(const std::string& text);

    bool IsLogined() const { return m_logined.load() != 0; }
    void SetLogined(bool on) { m_logined.store(on ? 1 : 0); }
    // Stops the receive thread (shutdown, join) under the connect lock.
    void StopRecv();
    // Stops the thread and closes the socket (under the connect and send locks).
    void Close();

    std::int64_t LastSendTime() const { return m_lastSend.load(); }
    int RecvBufSize() const { return m_bufSize.load(); }
    std::int64_t Now() const { return P2pNow(m_settings); }

    static int GetNewBufSize(int n);

    void Run() override;
    void OnStop() override;

private:
    friend bool SendToP2P(TcpToP2PServer* conn, const char* text, int length);
    friend bool SendHeart000(TcpToP2PServer* conn);

    bool RecvLoginResp();

    std::atomic<unsigned char> m_logined{0};
    QoSocket m_sock;
    std::atomic<CP2PClientStack*> m_stack{nullptr};
    std::atomic<To_P2P_Server*> m_record{nullptr};
    volatile QoSpinWord m_sendLock = 0;
    std::atomic<std::int64_t> m_lastSend{0};
    volatile QoSpinWord m_connectLock = 0;
    std::unique_ptr<char[]> m_buf; // receive thread only
    std::atomic<int> m_bufSize{0};
    P2pSignalSettings m_settings;
};

// Frames and sends text (length characters, its NUL follows); a null text with
// length 0 sends a heartbeat. Refuses a negative length, a null text with a
// length and a text longer than the frame can carry.
bool SendToP2P(TcpToP2PServer* conn, const char* text, int length);
// A heartbeat, only when the link has been quiet for the heartbeat period.
bool SendHeart000(TcpToP2PServer* conn);

// One signalling server host of the stack. Lives as long as the stack.
//
// Threads: PUC_ID and its element are written by the receive thread (login
// reply) and read by senders, under the id lock; host and port are fixed at
// creation.
struct To_P2P_Server {
    char PUC_ID[64] = {};
    char PUC_ID_Elem[128] = {};
    char host[32] = {};
    int port = 0;
    TcpToP2PServer conn;
    CP2PClientStack* stack = nullptr;
    const char* clientId = nullptr; // the stack's client id text
    volatile QoSpinWord idLock = 0;

    std::string PucId();
    void SetPucId(const char* id);
};
