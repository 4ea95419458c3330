// Memory-card download over P2P: the request and its answer, the download
// video request, the download connection with its DOWN answer, the thread
// that writes the file, and the cancel.
#include "ruviru/p2p/card_download.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/win/sync.h"
#include "platform/win/tick.h"
#include "ruviru/p2p/card_texts.h"
#include "ruviru/p2p/p2p_client_stack.h"
#include "ruviru/signal/signal_frame.h"
#include "ruviru/signal/signal_messages.h"
#include "ruviru/signal/signal_requests.h"
#include "util/log.h"
#include "util/str_helpers.h"

namespace {
// Fetches one file from a device's memory card into a local file, with progress and the end told
// through a callback. DownloadSdFile stores the names, sends the request and blocks on two events:
// one set once the video request has been answered, one once the download connection has been
// handled. The reply handler stores the file length and asks for the device's details, and
// TakeDownConnection answers the connection and starts F_Download_SdFile. These steps meet in the
// record's CardDownload. Where both locks are needed, its lock is taken before the map lock, and a
// download thread is joined with neither held.
constexpr int kKeepAliveS = 10;

// Owned copies of what a download step needs from a record, so that building texts, logging and
// sending can run without the map lock.
struct DownView {
    std::string key, id, gip, lip, pucId;
    int mode = 0, channel = 0;
    std::uint16_t tcpPort = 0;
    To_P2P_Server* server = nullptr;
};

// Takes the map lock itself, so call it without that lock held.
DownView DownViewOf(CP2PClientStack& stack, CPuaNode* node)
{
    DownView v;
    stack.LockMap();
    v.key = node->key;
    v.gip = node->szGIP;
    v.lip = node->szLIP;
    v.mode = node->nConnectMode;
    v.channel = node->nChannel;
    v.tcpPort = node->nVTcpPort;
    v.server = node->pServer;
    stack.UnlockMap();
    int channel = -1;
    // A channel written in the device key wins over the record's nChannel. The -1 start value
    // marks a key without one, and then the record's channel stays.
    SplitDeviceKey(v.key.c_str(), &v.id, &channel);
    if (channel >= 0)
        v.channel = channel;
    v.pucId = v.server ? v.server->PucId() : stack.ClientId();
    return v;
}

// The reader only borrows the handle, so it is shut down and dropped before the socket that owns
// the handle is closed. Empty pointers are skipped, which makes a second call harmless.
void CloseDownSockets(CardDownload& d) // d.lock held
{
    if (d.reader)
        d.reader->Shutdown();
    d.reader.reset(); // does not close: the kit socket owns the handle
    if (d.socket) {
        d.socket->Shutdown();
        d.socket->Close();
    }
    d.socket.reset();
}

void SetEventHeld(HANDLE e) // d.lock held: the event is not closed meanwhile
{
    if (e)
        SetEvent(e);
}
} // namespace

// Ends the receiving thread if there is one and returns once it is gone, except when called from
// that thread itself. With silent set, the thread's end report is suppressed because the caller
// reports instead. The caller must not hold d.lock.
void CP2PClientStack::StopDownload(CardDownload& d, bool silent)
{
    std::thread t;
    {
        std::lock_guard<std::mutex> hold(d.lock);
        if (!d.thread.joinable())
            return;
        // The flag goes up before the shutdown, so a receive that wakes already finds stop set.
        d.stop = true;
        d.silent = silent;
        if (d.reader)
            d.reader->Shutdown(); // wakes a receive
        // Moving the handle out under the lock leaves d.thread not joinable, so a second caller
        // returns early and only one of them joins.
        t = std::move(d.thread);
    }
    // Joining happens after the lock is released, because the thread takes d.lock for its
    // keep-alive text and its final clean-up and could not finish otherwise. A thread cannot join
    // itself, hence the detach.
    if (t.get_id() == std::this_thread::get_id())
        t.detach(); // a callback of the thread itself started a new download
    else
        t.join();
}

void CP2PClientStack::StopAllDownloads()
{
    // Before the records are looked at: a start that takes its record's lock
    // after this one sees the flag, one before it has its events and is ended below.
    m_downloadsClosed = true;
    // Shared pointers are collected under the map lock and worked on after its release. The
    // download threads take the map lock in DownViewOf, so joining them while holding it could
    // deadlock.
    std::vector<std::shared_ptr<CardDownload>> downs;
    LockMap();
    for (auto& entry : m_pua_map)
        downs.push_back(entry.second->down);
    UnlockMap();
    for (auto& d : downs) {
        StopDownload(*d, false);
        std::lock_guard<std::mutex> hold(d->lock);
        // A start still waiting ends now as failed, not after its whole wait:
        // the worker that waits is joined next.
        if (d->evMsgOK) { // made and cleared with evChannel
            d->abandoned = true;
            SetEventHeld(d->evMsgOK);
            SetEventHeld(d->evChannel);
        }
        CloseDownSockets(*d);
    }
}

// Blocks the calling thread until the download has started or the wait has run out; the file
// itself arrives later on the download thread. The result says only whether the request was sent.
// A time-out still returns true and is reported through the callback as state 3.
bool CP2PClientStack::DownloadSdFile(CallBackSdDownload fn, const char* key, const char* remote, const char* local,
                                     void* cookie)
{
    QoWriteLog(QoLogD, "In DownloadSdFile()");
    CPuaNode* node = key ? FindPua(key) : nullptr;
    if (!node || !remote || !local || !CardFileNameAllowed(remote)) {
        QoWriteLog(QoLogE, "DownloadSdFile return false");
        return false;
    }
    CardDownload& d = node->Download();
    // One download per record: an older one still receiving ends first.
    StopDownload(d, false);
    // The handles are copied so that the wait can run without d.lock, which the handlers need in
    // order to set the events.
    HANDLE events[2];
    bool closing;
    {
        std::lock_guard<std::mutex> hold(d.lock);
        QoStrCopy(d.remote, sizeof d.remote, remote);
        QoStrCopy(d.local, sizeof d.local, local);
        d.fn = fn;
        d.cookie = cookie;
        d.fileLength = 0;
        // StopDownload may have left stop and silent set for the older thread, so they are cleared
        // for the new download.
        d.stop = false;
        d.silent = false;
        d.abandoned = false;
        // Read under d.lock to pair with StopAllDownloads, which raises the flag before it takes
        // this lock. Either the flag is seen here, or that method finds the events and sets them.
        closing = m_downloadsClosed.load();
        // Both events are manual-reset and start unset, and they exist before the request goes
        // out. An answer that arrives before the wait begins therefore stays recorded.
        d.evMsgOK = events[0] = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        d.evChannel = events[1] = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        LockMap();
        node->SD_hEvDwnMsgOK = d.evMsgOK;
        UnlockMap();
    }
    const bool sent = !closing && SD_SendDownVideo(node);
    if (sent || closing) {
        const int waitMs = m_stackSettings.downloadWaitMs;
        // TRUE asks for both events: an answered request without a download connection still
        // counts as a time-out.
        bool answered = sent && WaitForMultipleObjects(2, events, TRUE, static_cast<DWORD>(waitMs)) == WAIT_OBJECT_0;
        {
            std::lock_guard<std::mutex> hold(d.lock);
            // StopAllDownloads sets both events to end the wait, which then looks like success.
            // Only the abandoned flag tells the two apart.
            answered = answered && !d.abandoned;
        }
        if (answered) {
            QoWriteLog(QoLogI, "WAIT_OBJECT_0==WaitForMultipleObjects(2,h,TRUE,20*1000))!");
        } else {
            QoWriteLog(QoLogW, "WAIT_OBJECT_0!=WaitForMultipleObjects(2,h,TRUE,20*1000))!");
            // A thread started at the last moment ends before the record is
            // cleared; the time-out is its only report.
            StopDownload(d, true);
            CallBackSdDownload callback;
            void* callbackCookie;
            {
                std::lock_guard<std::mutex> hold(d.lock);
                // The callback is copied out and called after the lock is released, so it may call
                // back into the download methods without blocking on d.lock.
                callback = d.fn;
                callbackCookie = d.cookie;
                d.remote[0] = d.local[0] = 0;
                d.fn = nullptr;
                d.cookie = nullptr;
                d.fileLength = 0;
                CloseDownSockets(d);
            }
            // Reports with the caller's own name string, since the copy in the record has just
            // been cleared.
            if (callback)
                callback(remote, 0, 0, 3, callbackCookie);
        }
    }
    {
        // The record's pointers are cleared in the same locked section that closes the handles. A
        // late handler then finds null in SetEventHeld and does nothing.
        std::lock_guard<std::mutex> hold(d.lock);
        LockMap();
        node->SD_hEvDwnMsgOK = nullptr;
        UnlockMap();
        CloseHandle(d.evMsgOK);
        CloseHandle(d.evChannel);
        d.evMsgOK = d.evChannel = nullptr;
    }
    if (!sent)
        QoWriteLog(QoLogE, "DownloadSdFile return false");
    return sent;
}

// Sends the request that names the file. It needs a server connection that is logged in; an empty
// built text counts as a failed send.
bool CP2PClientStack::SD_SendDownVideo(CPuaNode* node)
{
    if (!node) {
        QoWriteLog(QoLogE, "SD_SendDownVideo 参数错误");
        return false;
    }
    const DownView v = DownViewOf(*this, node);
    std::string remote;
    {
        std::lock_guard<std::mutex> hold(node->Download().lock);
        remote = node->Download().remote;
    }
    QoWriteLog(QoLogI, " --> MSG_DOWN_REC_VIDEO_REQ");
    if (!v.server || !v.server->conn.IsLogined())
        return false;
    const S_PU_NAT_INFO client = ClientNat();
    const std::string text =
        BuildDownRecVideoReq(v.id.c_str(), client.GIP, client.lvps_tcp, v.pucId.c_str(), remote.c_str());
    return !text.empty() && v.server->conn.SendBuf(text);
}

// Takes the device's answer to the download request. With a usable length it goes on to
// SendGetPuaReq, the same request that starts a playback.
bool CP2PClientStack::SD_OnDownVideoResp(const char* xml)
{
    const CardReply r = ReadCardReply(xml);
    if (!r.hasError) {
        QoWriteLog(QoLogE, "SD_OnDownVideoResp QoGetXmlText  return false");
        return false;
    }
    if (r.error != 0) {
        QoWriteLog(QoLogE, "SD_OnDownVideoResp  ErrorCode return false");
        return false;
    }
    if (!r.hasPuaId) {
        QoWriteLog(QoLogE, "SD_OnDownVideoResp QoGetXmlText PUA_ID return false");
        return false;
    }
    CPuaNode* node = FindPua(r.key);
    if (!node) {
        Notify(r.key, SD_DownRecVideo, 0);
        return false;
    }
    if (!r.hasFileLength)
        return true;
    // A length that is negative or does not fit is no file to wait for.
    if (r.fileLength < 0 || r.fileLength > INT_MAX) {
        QoWriteLog(QoLogE, "SD_OnDownVideoResp FILELEN=%lld refused", r.fileLength);
        Notify(r.key, SD_DownRecVideo, 0);
        return false;
    }
    node->Download().fileLength = static_cast<int>(r.fileLength);
    LockMap();
    To_P2P_Server* server = node->pServer;
    UnlockMap();
    return SendGetPuaReq(server, r.key);
}

bool CP2PClientStack::SD_SendDownGetVideo(CPuaNode* node)
{
    if (!node)
        return false;
    const DownView v = DownViewOf(*this, node);
    CardVideoForm f{};
    bool ok = false;
    if (CardVideoFormOf(v.mode, &f)) {
        bool pending;
        std::string remote;
        {
            std::lock_guard<std::mutex> hold(node->Download().lock);
            pending = node->Download().evMsgOK != nullptr;
            remote = node->Download().remote;
        }
        // evMsgOK exists only while DownloadSdFile is waiting. Without a waiting start nothing is
        // sent, and the result is true because this is not treated as a failure.
        if (!pending) {
            QoWriteLog(QoLogW, "-----------In. CP2PClientStack::SendGetPuaVideo(.) pNode->SD_nScreen<0");
            return true;
        }
        const S_PU_NAT_INFO client = ClientNat();
        // The connection mode's form decides whether the device is given the client's local or its
        // global address.
        const char* ip = f.localAddress ? client.LIP : client.GIP;
        const int port = client.lvps_tcp;
        QoWriteLog(QoLogI, " --> MSG_P2P_GET_VIDEO_REQ  %s:%d %s_%c %s ", ip, port, f.proto, f.mode, remote.c_str());
        const std::string text = BuildDownGetVideoReq(v.id.c_str(), ip, port, v.pucId.c_str(), f, v.channel);
        ok = v.server && v.server->conn.SendBuf(text);
    } else {
        QoWriteLog(QoLogW, "%s: card download is not served in connection mode %d", v.key.c_str(), v.mode);
    }
    if (!ok) {
        QoWriteLog(QoLogE, "SendGetPuaVideo return false!");
        Notify(v.key.c_str(), Notify_SD_DownChannel, 0);
    }
    return ok;
}

// Tells the waiting DownloadSdFile that the request was answered, then connects if the mode makes
// the client the active side. The event is set before the connect, which can take long.
bool CP2PClientStack::SD_OpenDownChannel(CPuaNode* node)
{
    CardDownload& d = node->Download();
    {
        std::lock_guard<std::mutex> hold(d.lock);
        SetEventHeld(d.evMsgOK);
    }
    const DownView v = DownViewOf(*this, node);
    switch (v.mode) {
    case CONN_LAN_C:
        SD_OpenTcpDownChannel(node, true);
        return true;
    case CONN_TCP_C:
        SD_OpenTcpDownChannel(node, false);
        return true;
    case CONN_NONE:
    case CONN_TCP_S:
        return true; // the device connects to the client's TCP video port
    default:
        QoWriteLog(QoLogE, "OnGetPuaVideoResp return false");
        return false;
    }
}

bool CP2PClientStack::SD_OpenTcpDownChannel(CPuaNode* node, bool useLip)
{
    CardDownload& d = node->Download();
    StopDownload(d, false);
    {
        std::lock_guard<std::mutex> hold(d.lock);
        CloseDownSockets(d);
    }
    const DownView v = DownViewOf(*this, node);
    const std::string& address = useLip ? v.lip : v.gip;
    QoWriteLog(QoLogI, "In SD_OpenTcpDownChannel(%s)  %s:%d", v.key.c_str(), v.lip.c_str(), v.tcpPort);
    auto socket = std::make_unique<CActiveSocket>();
    if (address.empty() || !socket->Open(address.c_str(), v.tcpPort, 10000)) {
        socket->Close();
        return false;
    }
    // Served like an accepted connection: its report-id makes it the download one.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Counted before the thread exists, so the thread's own decrement cannot come first. If the
    // thread cannot be created, the handler below takes the count back.
    ++m_acceptedNow;
    try {
        std::thread t([this, done](std::unique_ptr<CActiveSocket> s) {
            TcpVideo_ServerChannel(std::move(s));
            --m_acceptedNow;
            // Stored last, after the channel has ended and the count is down, so a true value
            // means the thread has nothing left to do but return.
            done->store(true);
        }, std::move(socket));
        std::lock_guard<std::mutex> hold(m_acceptLock);
        m_acceptThreads.push_back({std::move(t), done});
    } catch (const std::system_error&) {
        --m_acceptedNow;
        return false;
    }
    return true;
}

// Returns false while the connection still belongs to the caller, and true once it has been moved
// out, even if the answer or the thread start failed. After true the caller must not use
// *accepted.
bool CP2PClientStack::TakeDownConnection(CPuaNode* node, std::unique_ptr<CActiveSocket>* accepted)
{
    CardDownload& d = node->Download();
    const DownView v = DownViewOf(*this, node);
    std::string remote;
    bool pending;
    {
        std::lock_guard<std::mutex> hold(d.lock);
        pending = d.evMsgOK != nullptr;
        remote = d.remote;
    }
    if (!pending || remote.empty() || !accepted || !*accepted) {
        QoWriteLog(QoLogE, "SD_SendP2PReportIdResp******In SendP2PReportIdResp() Fail!\n");
        return false;
    }
    // Only one download per record: the thread of an older one ends first.
    StopDownload(d, false);
    bool sent = false;
    {
        std::lock_guard<std::mutex> hold(d.lock);
        CloseDownSockets(d);
        d.socket = std::move(*accepted);
        // The download thread reads with blocking receives under a receive time-out, so the socket
        // is put in blocking mode here.
        d.socket->SetNonblocking(false);
        d.reader = std::make_unique<QoSocket>();
        d.reader->Attach(d.socket->GetHandle());
        const std::string text = BuildDownReportIdResp(v.pucId.c_str(), remote.c_str(), v.channel);
        // Uses the Held form because d.lock is already taken and std::mutex cannot be locked twice
        // by one thread.
        sent = !text.empty() && SD_SendDownTextHeld(d, text.c_str(), static_cast<int>(text.size()));
        if (sent) {
            d.stack = this;
            // The StopDownload above may have set both flags; left set, they would end the new
            // thread at its first test or mute its end report.
            d.stop = false;
            d.silent = false;
            QoWriteLog(QoLogI, "QoBeginProcess(F_Download_SdFile,);puaid=%s!", v.key.c_str());
            try {
                // The thread starts while d.lock is held and first takes that lock itself, so it
                // reads the record only after this block is complete.
                d.thread = std::thread(&CP2PClientStack::F_Download_SdFile, this, node);
            } catch (const std::system_error&) {
                sent = false;
            }
        }
        // A connection that carries no download is not kept open.
        if (!sent)
            CloseDownSockets(d);
        SetEventHeld(d.evChannel);
    }
    return true; // the connection was taken either way
}

bool CP2PClientStack::SD_SendDownTextHeld(CardDownload& d, const char* text, int length)
{
    if (!text || length <= 0) {
        QoWriteLog(QoLogE, "SendOutX参数错误");
        return false;
    }
    const std::vector<std::uint8_t> frame = BuildSignalFrame(text, static_cast<std::size_t>(length));
    if (!d.socket) {
        QoWriteLog(QoLogE, "SendData参数错误");
        return false;
    }
    return !frame.empty() && d.reader && d.reader->SendAll(frame.data(), static_cast<int>(frame.size()));
}

bool CP2PClientStack::SD_SendDownText(CardDownload& d, const char* text, int length)
{
    std::lock_guard<std::mutex> hold(d.lock);
    return SD_SendDownTextHeld(d, text, length);
}

// Cancels by setting the length to 0; the thread is neither stopped nor joined here. The thread
// reads the length as it runs and reports state 4 when it ends with 0. An unknown key also returns
// 0; only a null key gives -1.
int CP2PClientStack::SD_CancelDownloadSdFile(const char* key)
{
    if (!key)
        return -1;
    QoWriteLog(QoLogI, "In SD_CancelDownloadSdFile()");
    if (CPuaNode* node = FindPua(key))
        node->Download().fileLength = 0;
    return 0;
}

// Body of the download thread: opens the local file, writes each block as it comes, and closes the
// sockets at the end. Progress is reported as state 1, and the end as 2 for complete, 3 for failed
// or 4 for no length or cancelled.
void CP2PClientStack::F_Download_SdFile(CPuaNode* node)
{
    CardDownload& d = node->Download();
    QoSocket* sock;
    std::string remote, local;
    CallBackSdDownload fn;
    void* cookie;
    {
        // The names and callback are copied once, so file work and callbacks run without the lock.
        std::lock_guard<std::mutex> hold(d.lock);
        sock = d.reader.get();
        remote = d.remote;
        local = d.local;
        fn = d.fn;
        cookie = d.cookie;
    }
    auto report = [&](int done, int total, int state) {
        // silent holds back only the end states, 2 and above; progress reports still go out.
        if (fn && !(state >= 2 && d.silent.load()))
            fn(remote.c_str(), done, total, state, cookie);
    };
    if (!sock)
        return;
    sock->SetRecvTimeout(m_stackSettings.downloadRecvTimeoutMs);
    auto running = [&] { return m_channelsRun.load() && !d.stop.load(); };

    FILE* file = nullptr;
    // Mode "wb" empties an existing local file at once, so its old content is gone even if the
    // download then fails.
    if (running() && !remote.empty() && !local.empty())
        file = std::fopen(local.c_str(), "wb");
    if (!file) {
        // Nothing to write into: the download ends here.
        QoWriteLog(QoLogE, "[%s] fopen(%s, 'wb')", CardTimeText().c_str(), local.c_str());
        report(0, 0, 3);
    } else {
        std::int64_t lastKeep = static_cast<std::int64_t>(std::time(nullptr));
        DownStream stream;
        stream.recvAll = [sock](void* b, int n) { return sock->RecvAll(b, n); };
        // Passed as a function, not a number, so that a cancel from another thread is seen while
        // data is still arriving.
        stream.fileLength = [&d] { return d.fileLength.load(); };
        stream.running = running;
        stream.block = [&](const std::uint8_t* data, std::uint32_t n, long long received) {
            if (std::fwrite(data, 1, n, file) != n) {
                // A full disk is a failed download, not a finished one.
                QoWriteLog(QoLogE, "F_Download_SdFile fwrite(%s) false, errno=%d", local.c_str(), errno);
                return false;
            }
            // The callback counts in int, so a larger byte count is held at INT_MAX.
            report(static_cast<int>(received > INT_MAX ? INT_MAX : received), d.fileLength.load(), 1);
            const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
            // Tested only when a block arrives, in whole seconds and strictly above the limit:
            // after a text at second 100, a block at 110 sends none and one at 111 does.
            if (now - lastKeep > kKeepAliveS) {
                const std::string keep = QoFormat("<PUC_ID>%s</PUC_ID>", DownViewOf(*this, node).pucId.c_str());
                SD_SendDownText(d, keep.c_str(), static_cast<int>(keep.size()));
                lastKeep = now;
            }
            Sleep(1);
            return true;
        };
        long long received = 0;
        const DownEnd end = ReceiveDownStream(stream, &received);
        std::fclose(file);
        // Read after the stream has ended, so a cancel made at any time before this shows as 0.
        // With a length of 1000, 1000 received bytes give state 2 and 600 give 3; KeepFailed gives
        // 3 whatever the count.
        const int total = d.fileLength.load();
        if (total == 0)
            report(0, 0, 4);
        else
            report(0, 0, end != DownEnd::KeepFailed && received >= total ? 2 : 3);
    }
    {
        std::lock_guard<std::mutex> hold(d.lock);
        CloseDownSockets(d);
    }
    QoWriteLog(QoLogI, "F_Download_SdFile Over.");
}
