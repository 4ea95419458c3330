/*
 * Carries out one device's requests on a worker thread: setters store a request and restart the
 * worker, and Run works through what is stored in a fixed order, connecting first. A typical step
 * clears its events, sends, then waits until WorkerNotify receives the answer and sets the done
 * event or kicks the worker. Plays are supervised, sent again and stopped in the same loop.
 * m_request guards the request fields, m_paramLock the parameter slots and m_replyLock the last
 * reply; they are released before the code sends, waits or calls a caller's function.
 */
#include "ruviru/p2p/pua_operate.h"

#include <cstring>

#include "platform/video/kavex_video.h"
#include "platform/win/sync.h"
#include "platform/win/tick.h"
#include "ruviru/p2p/p2p_client_stack.h"
#include "ruviru/signal/signal_requests.h"
#include "util/log.h"
#include "util/str_helpers.h"

namespace {
// Null gives an empty string, not a null pointer. The callers rely on this, because a non-null
// pointer is what marks a parameter slot as taken, a card request as stored or a reply as
// received.
std::unique_ptr<char[]> CopyText(const char* text)
{
    const std::size_t n = text ? std::strlen(text) : 0;
    auto copy = std::make_unique<char[]>(n + 1);
    // Skipped at length 0, where text may be null and must not reach memcpy.
    if (n)
        std::memcpy(copy.get(), text, n);
    copy[n] = 0;
    return copy;
}
} // namespace

// Fetches the server record once and keeps the pointer for the worker's life. A null record is
// accepted here; ToConnect tests for it before it logs in or connects.
CPuaOperate::CPuaOperate(const char* key, CP2PClientStack* stack, CallBackNotify notify, void* cookie,
                         const char* serverHost, int serverPort)
    : m_p2p(stack), m_fnNotify(notify), m_pNotifyCookie(cookie)
{
    QoStrCopy(m_szKey, sizeof m_szKey, key);
    SetName(m_szKey);
    QoStrCopy(m_szServerHost, sizeof m_szServerHost, serverHost);
    m_nServerPort = serverPort;
    // Manual-reset and initially unset: it stays set after a wait, so GetPuaInfoWait has to reset
    // it before it posts a new request.
    m_hPuaInfoEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    m_pServer = stack ? stack->GetP2PServer(serverHost ? serverHost : "", serverPort) : nullptr;
    if (m_pServer)
        QoWriteLog(QoLogI, "取一个To_P2P_Server 对象 %s:%d = 0x%x Logined=%d", m_szServerHost, serverPort,
                   static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(m_pServer)),
                   m_pServer->conn.IsLogined() ? 1 : 0);
    else
        QoWriteLog(QoLogE, "取一个To_P2P_Server 对象 %s:%d 返回空!", m_szServerHost, serverPort);
}

CPuaOperate::~CPuaOperate()
{
    // Run belongs to this object: its thread ends before anything here goes.
    StopWorker();
    CloseHandle(m_hPuaInfoEvent);
}

// ---- request setters ----

bool CPuaOperate::SetPlayRequest(int playId, const char* relayHost, HWND wnd, int relayPort, int relayFlag,
                                 int channel, int stream)
{
    {
        // The play fields change together under m_request, so a step that copies them under the
        // lock can't mix two requests. The lock ends before RestartWorker, as Run takes it too.
        std::lock_guard<std::mutex> hold(m_request);
        m_bPlay = true;
        m_nPlayId = playId;
        m_hWnd = wnd;
        QoStrCopy(m_szFwdHost, sizeof m_szFwdHost, relayHost ? relayHost : "");
        m_nFwdPort = relayPort;
        m_bFwd = relayFlag;
        m_nChannel = channel;
        m_nStream = stream;
        // Zero attempts makes ToPlay take the first-play time afresh at its first send; the time
        // set below serves until then.
        m_nPlayCount = 0;
        m_tFirstPlay = m_p2p ? m_p2p->ChannelNow() : 0;
    }
    QoWriteLog(QoLogI, " Play_Ex Over %d,%x,%s,%d,%d,%d ;", playId,
               static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(wnd)), relayHost ? relayHost : "", relayPort,
               relayFlag, channel);
    return RestartWorker();
}

// There is one pending slot: a second request before the first is handled replaces its callback
// and cookie.
bool CPuaOperate::SetPuaInfoRequest(CallBackPuaInfo callback, void* cookie)
{
    {
        std::lock_guard<std::mutex> hold(m_request);
        m_bGetPuaInfo = true;
        m_fnPuaInfo = callback;
        m_pPuaInfoCookie = cookie;
    }
    return RestartWorker();
}

// Used as the callback of GetPuaInfoWait, with the worker as cookie. The record is stored before
// the event is set, so the waiting thread finds it filled in.
int CPuaOperate::PuaInfoWaitCallBack(const char*, const S_PUA_INFO* info, void* cookie)
{
    auto* self = static_cast<CPuaOperate*>(cookie);
    if (info) {
        std::lock_guard<std::mutex> hold(self->m_request);
        self->m_puaInfo = *info;
    }
    SetEvent(self->m_hPuaInfoEvent);
    return 0;
}

// Turns the asynchronous request into a blocking one: it posts the request with an internal
// callback and waits up to infoExWaitMs. Returns 0 on timeout with *info untouched, else 1; info
// may be null.
int CPuaOperate::GetPuaInfoWait(S_PUA_INFO* info)
{
    QoWriteLog(QoLogI, "GetPUAInfo_Ex .................");
    // One waiter at a time, because the event and m_puaInfo are shared. A second caller blocks
    // here for as long as the first one waits.
    std::lock_guard<std::mutex> one(m_infoWait);
    // Must come before the request is posted: a reset after it could wipe out an answer that came
    // quickly.
    ResetEvent(m_hPuaInfoEvent);
    SetPuaInfoRequest(&CPuaOperate::PuaInfoWaitCallBack, this);
    if (WaitForSingleObject(m_hPuaInfoEvent, static_cast<DWORD>(m_settings.infoExWaitMs)) != WAIT_OBJECT_0)
        return 0;
    if (info) {
        std::lock_guard<std::mutex> hold(m_request);
        *info = m_puaInfo;
    }
    return 1;
}

// Puts the request into the first free slot. A null text takes a slot too, as CopyText turns it
// into an empty string.
bool CPuaOperate::SetParamRequest(int operation, const char* text)
{
    bool stored = false;
    {
        QoSpinHold hold(&m_paramLock);
        for (ParamEntry& e : m_params) {
            if (e.text)
                continue;
            e.operation = operation;
            e.text = CopyText(text);
            stored = true;
            break;
        }
    }
    if (!stored) {
        // The caller learns that this request will get no answer.
        QoWriteLog(QoLogE, "%s: %d parameter requests pending, Get/Set[%d] refused", m_szKey, kParamSlots,
                   operation);
        if (m_fnNotify)
            m_fnNotify(m_szKey, operation, 0, m_pNotifyCookie);
        return false;
    }
    return RestartWorker();
}

// Holds one request, so a newer one replaces the stored text. The sequence number lets ToSdCardOp
// and the end of Run tell whether the text they find is still the one they tried to send.
bool CPuaOperate::SetSdCardRequest(int operation, const char* text)
{
    {
        std::lock_guard<std::mutex> hold(m_request);
        m_pSdText = CopyText(text);
        m_nSdOperation = operation;
        ++m_nSdSeq;
    }
    return RestartWorker();
}

bool CPuaOperate::SetSdPlayRequest(int playId, HWND wnd, const char* fileName, int speed, CallBackSdPlay callback,
                                   void* cookie)
{
    {
        std::lock_guard<std::mutex> hold(m_request);
        m_nSdPlayId = playId;
        m_hSdWnd = wnd;
        QoStrCopy(m_szSdFile, sizeof m_szSdFile, fileName ? fileName : "");
        m_nSdSpeed = speed;
        m_fnSdPlay = callback;
        m_pSdPlayCookie = cookie;
        // Two flags with different lives: m_bSdPlay asks for a start and is cleared when ToSdPlay
        // takes the request, while m_bSdPlaying remains until ToSdPlayStop has taken the stop.
        m_bSdPlay = true;
        m_bSdPlaying = true; // a stop is due once the play id is -1 (the window may be null)
    }
    return RestartWorker();
}

bool CPuaOperate::SetDownloadRequest(const char* remoteFile, const char* localPath, CallBackSdDownload callback,
                                     void* cookie)
{
    {
        std::lock_guard<std::mutex> hold(m_request);
        QoStrCopy(m_szRemoteFile, sizeof m_szRemoteFile, remoteFile ? remoteFile : "");
        QoStrCopy(m_szLocalPath, sizeof m_szLocalPath, localPath ? localPath : "");
        m_fnDownload = callback;
        m_pDownloadCookie = cookie;
        m_bDownload = true;
    }
    return RestartWorker();
}

bool CPuaOperate::SetCancelDownload()
{
    {
        std::lock_guard<std::mutex> hold(m_request);
        // Only a flag is set; the device and file names are dealt with in ToCancelDownload on the
        // worker's thread.
        m_bCancelDownload = true;
    }
    return RestartWorker();
}

// ---- the parameter queue ----

bool CPuaOperate::TakeNextParam()
{
    // Searches round robin from m_paramIndex and makes the first filled slot current, leaving its
    // text in place. With three or more slots and entries in 0, 1 and 2, taking 0 moves the start
    // to 1, so a new request put into the freed slot 0 waits until 1 and 2 have had their turn.
    QoSpinHold hold(&m_paramLock);
    for (int n = 0; n < kParamSlots; ++n) {
        const int i = (m_paramIndex + n) % kParamSlots;
        if (m_params[i].text) {
            m_current = i;
            m_paramIndex = (i + 1) % kParamSlots;
            return true;
        }
    }
    m_current = -1;
    return false;
}

// The entry being handled counts as pending too, since its text stays in the slot until
// ToGetSetConfig has finished with it. Run uses this to decide on another pass.
bool CPuaOperate::HasPendingParam()
{
    QoSpinHold hold(&m_paramLock);
    for (const ParamEntry& e : m_params)
        if (e.text)
            return true;
    return false;
}

int CPuaOperate::PendingParams()
{
    QoSpinHold hold(&m_paramLock);
    int n = 0;
    for (const ParamEntry& e : m_params)
        n += e.text != nullptr;
    return n;
}

// ---- helpers ----

DWORD CPuaOperate::WaitEvents(int ms)
{
    // The lowest signalled index is returned, so a done wins when a wake or a stop is set as well.
    // Callers compare with WAIT_OBJECT_0, which therefore means done and nothing else.
    const HANDLE events[3] = {DoneEvent(), WakeEvent(), StopEvent()};
    return WaitForMultipleObjects(3, events, FALSE, static_cast<DWORD>(ms));
}

// True when the device record has a screen bound and its live statistics show a non-zero reported
// value. A bound screen alone is not enough, so Run keeps supervising until that value appears.
bool CPuaOperate::DevicePlaying()
{
    CPuaNode* node = m_p2p->FindPua(m_szKey);
    if (!node)
        return false;
    // The map lock is taken after FindPua; code that already holds it uses FindPuaLocked instead.
    m_p2p->LockMap();
    const bool screen = node->nScreen >= 0;
    m_p2p->UnlockMap();
    return screen && node->Live().reported.load() != 0;
}

void CPuaOperate::Show(const char* text)
{
    // Reads the id once, so the test and the call see the same value even if a stop sets it to -1
    // in between.
    const int playId = m_nPlayId.load();
    if (playId >= 0)
        KavexVideo_ShowMessage(playId, text);
}

// ---- Run ----

void CPuaOperate::Run()
{
    // One pass tries the steps in order, and a step that returns false skips the rest and starts
    // the next pass. The loop ends on a stop, after a quota stop, or when a pass succeeds with no
    // supervised play, parameter or posted stop left.
    ++m_runCount;
    bool re = true;
    while (Running()) {
        // A quota stop leaves without the clean-up below the loop; OnStop has already dropped the
        // card request it would look for.
        if (TakePostedStops())
            return;
        // Must precede ToConnect, which counts a current parameter as a reason to connect.
        if (m_current < 0)
            TakeNextParam();
        re = ToConnect();
        if (re)
            re = ToGetSetConfig();
        if (re)
            re = ToGetPUAInfo();
        if (re)
            re = ToSdCardOp();
        if (re)
            re = ToDownloadSdFile();
        if (re)
            re = ToCancelDownload();
        if (re)
            re = ToSdPlay();
        if (!re || !Running())
            continue;

        // Flag and id are copied together: true with an id of 0 or more is a wanted play, true
        // with -1 is a stop still to be carried out.
        bool play;
        int playId;
        {
            std::lock_guard<std::mutex> hold(m_request);
            play = m_bPlay;
            playId = m_nPlayId.load();
        }
        bool supervised = false;
        // m_nCheck spaces out the play requests. With playCheckEvery at 3 and the count at 0,
        // passes 1 to 3 wait, pass 3 also calls CheckPlayState, and pass 4 resets the count and
        // calls ToPlay.
        if (play && playId >= 0 && !DevicePlaying()) {
            supervised = true;
            ++m_nCheck;
            QoWriteLog(QoLogI, "%s - %s Check Play %d/%d", m_szKey, m_szServerHost, m_nCheck,
                       m_settings.playCheckEvery);
            if (m_nCheck == m_settings.playCheckEvery) {
                int attempts;
                std::int64_t first;
                {
                    std::lock_guard<std::mutex> hold(m_request);
                    attempts = m_nPlayCount;
                    first = m_tFirstPlay;
                }
                CheckPlayState(m_p2p, m_szKey, attempts, first, m_settings);
            }
            if (m_nCheck <= m_settings.playCheckEvery) {
                re = WaitWorkerDone();
            } else {
                m_nCheck = 0;
                re = ToPlay();
            }
        }
        if (re) {
            // Uses the copied values; ToPlayStop checks the live ones again under the lock, so a
            // play set meanwhile is not stopped.
            if (play && playId == -1) {
                // Leaves the counter at its limit, so the next play goes over it on its first pass
                // and is sent at once instead of waiting through the checks.
                m_nCheck = m_settings.playCheckEvery;
                re = ToPlayStop();
            }
            if (re)
                re = ToSdPlayStop();
        }
        // A done of another answer (a connect, a stop) can end a supervision
        // wait: the play is still pending then, and Run goes on with it.
        if (supervised && m_nPlayId.load() >= 0 && !DevicePlaying())
            continue;
        // The posted flags are tested here as well, so that a stop posted during this pass gets
        // another one and isn't left behind by an ending worker.
        if (re && !HasPendingParam() && !m_quotaPosted.load() && !m_relayPosted.load()) {
            QoWriteLog(QoLogI, "Pua %s Operate Over. ------------------", m_szKey);
            break;
        }
    }
    // A memory-card request whose send never went out gets its failure now,
    // unless Run passes once more. One stored after this pass tried its send
    // is left alone: its setter is between storing it and asking for the
    // restart, which runs it.
    if (!RestartPending() || !Running()) {
        int operation = 0;
        bool unsent = false;
        {
            std::lock_guard<std::mutex> hold(m_request);
            // Example: sending request 5 fails and m_nSdUnsentSeq becomes 5. If the setter has
            // stored request 6 by now, 5 and 6 differ and the text stays for the restart; if not,
            // request 5 is dropped and reported as failed.
            if (m_pSdText && (!Running() || m_nSdUnsentSeq == m_nSdSeq)) {
                unsent = true;
                operation = m_nSdOperation;
                m_pSdText.reset();
            }
        }
        // Called after the lock has gone, because the caller's function may post a new request and
        // the setters lock m_request.
        if (unsent && m_fnNotify)
            m_fnNotify(m_szKey, operation, 0, m_pNotifyCookie);
    }
}

// Returns true only for a quota stop, which ends Run. After a relay replay it returns false and
// the same pass goes on with the renewed play.
bool CPuaOperate::TakePostedStops()
{
    // exchange reads and clears in one step, so a post that comes later sets the flag again and is
    // seen on a later pass. The quota goes first and cancels a waiting replay, as there is no play
    // left to repeat.
    if (m_quotaPosted.exchange(false)) {
        m_relayPosted = false;
        QuotaStop();
        return true;
    }
    if (m_relayPosted.exchange(false))
        RelayReplay();
    return false;
}

void CPuaOperate::QuotaStop()
{
    // Saved before OnStop, which sets the play id to -1; the message still needs the old one.
    const int playId = m_nPlayId.load();
    {
        std::lock_guard<std::mutex> hold(m_request);
        // OnStop doesn't clear this flag. Left set beside a play id of -1, it would look like a
        // stop still to be done.
        m_bPlay = false;
    }
    OnStop();
    if (playId >= 0)
        KavexVideo_ShowMessage(playId, "Connected exceed the quota.");
    QoWriteLog(QoLogW, "%s: Connected exceed the quota.", m_szKey);
    EndWorker();
}

// Stops the current play and stores it again with the relay flag set to 1, channel 0 and stream 1.
// The request is sent later, by ToPlay in Run.
void CPuaOperate::RelayReplay()
{
    int playId;
    HWND wnd;
    char host[32];
    int port;
    {
        // Copied first because OnStop wipes the play id, and without the copy there would be
        // nothing to restore.
        std::lock_guard<std::mutex> hold(m_request);
        playId = m_nPlayId.load();
        wnd = m_hWnd;
        QoStrCopy(host, sizeof host, m_szFwdHost);
        port = m_nFwdPort;
        if (!m_bPlay || playId < 0)
            return; // the play was stopped meanwhile
    }
    OnStop();
    Sleep(static_cast<DWORD>(m_settings.relayReplayPauseMs));
    {
        std::lock_guard<std::mutex> hold(m_request);
        m_bPlay = true;
        m_nPlayId = playId;
        m_hWnd = wnd;
        QoStrCopy(m_szFwdHost, sizeof m_szFwdHost, host);
        m_nFwdPort = port;
        m_bFwd = 1;
        m_nChannel = 0;
        m_nStream = 1;
        m_nPlayCount = 0;
        m_tFirstPlay = m_p2p->ChannelNow();
    }
    // Puts the count at the limit, so this same pass raises it above and reaches ToPlay without a
    // round of waiting.
    m_nCheck = m_settings.playCheckEvery;
    QoWriteLog(QoLogI, " Play_Ex Over %d,%x,%s,%d,%d,%d ;", playId,
               static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(wnd)), host, port, 1, 0);
}

// ---- steps ----

bool CPuaOperate::ToConnect()
{
    // Returns true when no request needs the device, when it is connected, when a done arrives, or
    // when the worker is stopping. True is thus no proof of a connection, and later steps check
    // for themselves. False means that there is no server record.
    while (Running()) {
        bool needed;
        int playId;
        {
            std::lock_guard<std::mutex> hold(m_request);
            playId = m_nPlayId.load();
            // A pending play stop is not in this list: it must not open a connection just to close
            // it.
            needed = (m_bPlay && playId >= 0) || m_pSdText || m_nSdPlayId.load() >= 0 || m_bGetPuaInfo ||
                     m_bDownload || m_bCancelDownload;
        }
        needed = needed || m_current >= 0;
        if (!needed)
            return true;
        if (!m_pServer) {
            QoWriteLog(QoLogE, "%s: no server record for %s", m_szKey, m_szServerHost);
            // Retry pauses wait on the stop event rather than sleep, so stopping the worker cuts
            // them short.
            WaitForSingleObject(StopEvent(), static_cast<DWORD>(m_settings.loginRetryMs));
            return false;
        }
        const bool open = m_p2p->IsOpen();
        const bool logined = m_pServer->conn.IsLogined();
        if (open && logined) {
            bool connected = false;
            m_p2p->LockMap();
            if (CPuaNode* node = m_p2p->FindPuaLocked(m_szKey))
                connected = node->bConnected != 0;
            m_p2p->UnlockMap();
            if (connected)
                return true;
        }
        if (!open) {
            // The stack may still be opening; the loop tries again until it is open or the worker
            // stops.
            WaitForSingleObject(StopEvent(), static_cast<DWORD>(m_settings.stackOpenWaitMs));
            QoWriteLog(QoLogD, "!m_p2p->IsOpen()");
            continue;
        }
        if (!logined) {
            KavexVideo_ShowMessage(playId, "Logging on to server.");
            // The login state is read again after the call, and the pause applies if it is still
            // not logged in. Either way the loop starts over and repeats the checks.
            m_pServer->conn.Connect(m_pServer->host, m_pServer->port, m_p2p->ClientId(), m_pServer, m_p2p);
            if (!m_pServer->conn.IsLogined())
                WaitForSingleObject(StopEvent(), static_cast<DWORD>(m_settings.loginRetryMs));
            continue;
        }
        QoWriteLog(QoLogI, "[%d] Connect %s ...", playId, m_szKey);
        Show("Connecting to device.");
        // Cleared before the request goes out: a leftover done would pass for this answer, and
        // clearing later could lose a fast one.
        ResetEvent(DoneEvent());
        ResetEvent(WakeEvent());
        if (!ConnectDevice(m_p2p, m_szKey, playId, m_pServer)) {
            WaitForSingleObject(StopEvent(), static_cast<DWORD>(m_settings.loginRetryMs));
            continue;
        }
        for (int i = 0; i < m_settings.connectWaits; ++i) {
            // A result other than done uses up one of the connectWaits turns. With 3 turns of 1000
            // ms, a silent device holds the step for about 3 seconds before the request is made
            // again.
            const DWORD r = WaitEvents(m_settings.connectWaitMs);
            if (r == WAIT_OBJECT_0 || !Running())
                return true;
        }
        // No play is wanted now, so the step gives up instead of connecting again; the loop
        // repeats only while the id is something other than -1.
        if (m_nPlayId.load() == -1)
            return true;
    }
    return true;
}

// Sends one parameter request and waits for its reply. It returns true even on failure, so that
// one unanswered request doesn't hold up the steps after it.
bool CPuaOperate::ToGetSetConfig()
{
    if (m_current < 0)
        return true;
    int operation;
    std::string text;
    {
        // The text is copied out so that the spin lock isn't held during the send and the wait,
        // when setters may need it.
        QoSpinHold hold(&m_paramLock);
        operation = m_params[m_current].operation;
        text = m_params[m_current].text ? m_params[m_current].text.get() : "";
    }
    ResetEvent(DoneEvent());
    ResetEvent(WakeEvent());
    {
        std::lock_guard<std::mutex> hold(m_replyLock);
        // Drops an earlier reply, since a non-null buffer is taken below as the answer to this
        // request.
        m_returnbuf.reset();
    }
    // Kind and key only: set requests carry Wi-Fi keys and passwords.
    QoWriteLog(QoLogI, "Get/Set[%d] Config %s ...", operation, m_szKey);
    const bool sent = SendXmlToDevice(text.c_str(), m_szKey, m_p2p);
    DWORD r = WAIT_TIMEOUT;
    if (sent)
        r = WaitEvents(m_settings.replyWaitMs);
    bool replied;
    {
        std::lock_guard<std::mutex> hold(m_replyLock);
        replied = m_returnbuf != nullptr;
        m_returnbuf.reset();
    }
    if (!replied || r == WAIT_TIMEOUT)
        QoWriteLog(QoLogW, "In.  GetSetConfig Fail OnNotify : %s, %d, ok=0, isWorking=%d, re=%d", m_szKey,
                   operation, Running() ? 1 : 0, sent ? 1 : 0);
    {
        // The slot is freed after the wait, not before, so SetParamRequest can't fill it while it
        // is still the current one.
        QoSpinHold hold(&m_paramLock);
        m_params[m_current].text.reset();
        m_params[m_current].operation = 0;
    }
    // Chooses the next entry now; its text keeps HasPendingParam true, and Run makes another pass
    // for it.
    TakeNextParam();
    return true;
}

bool CPuaOperate::ToGetPUAInfo()
{
    CallBackPuaInfo fn;
    void* cookie;
    {
        std::lock_guard<std::mutex> hold(m_request);
        if (!m_bGetPuaInfo)
            return true;
        fn = m_fnPuaInfo;
        cookie = m_pPuaInfoCookie;
    }
    ResetEvent(DoneEvent());
    ResetEvent(WakeEvent());
    const bool sent = GetPUAInfo(m_szKey, m_p2p, fn, cookie);
    // Only a done counts as an answer; a wake, a stop or a timeout all take the failure branch. It
    // removes the callback from the device record under the map lock, as the request has been
    // given up.
    if (!sent || WaitEvents(m_settings.replyWaitMs) != WAIT_OBJECT_0) {
        m_p2p->LockMap();
        if (CPuaNode* node = m_p2p->FindPuaLocked(m_szKey)) {
            node->bGetPuaInfo = 0;
            node->fnPuaInfo = nullptr;
            node->pPuaInfoCookie = nullptr;
        }
        m_p2p->UnlockMap();
        QoWriteLog(QoLogW, "ToGetPUAInfo false;");
    }
    std::lock_guard<std::mutex> hold(m_request);
    // Cleared after success and failure alike, so a failed query is not repeated on later passes.
    m_bGetPuaInfo = false;
    return true;
}

bool CPuaOperate::ToSdCardOp()
{
    std::string text;
    int operation;
    unsigned seq;
    {
        std::lock_guard<std::mutex> hold(m_request);
        if (!m_pSdText)
            return true;
        text = m_pSdText.get();
        operation = m_nSdOperation;
        // The number goes with the copied text, so the code below can recognise a request stored
        // during the send.
        seq = m_nSdSeq;
    }
    ResetEvent(DoneEvent());
    ResetEvent(WakeEvent());
    {
        std::lock_guard<std::mutex> hold(m_replyLock);
        m_returnbuf.reset();
    }
    QoWriteLog(QoLogI, "Sd Card Op %s ...", m_szKey);
    if (!SendXmlToDevice(text.c_str(), m_szKey, m_p2p)) {
        // Kept for the next pass; it fails if Run ends without one.
        std::lock_guard<std::mutex> hold(m_request);
        m_nSdUnsentSeq = seq;
        return true;
    }
    {
        std::lock_guard<std::mutex> hold(m_request);
        // If request 7 was sent while the setter stored 8, the numbers differ and the new text is
        // kept for the pass its restart brings.
        if (m_nSdSeq == seq) // not replaced meanwhile
            m_pSdText.reset();
    }
    const DWORD r = WaitEvents(m_settings.replyWaitMs);
    bool replied;
    {
        std::lock_guard<std::mutex> hold(m_replyLock);
        replied = m_returnbuf != nullptr;
    }
    // A received reply was already passed to the caller by WorkerNotify; this branch reports the
    // missing one with success 0.
    if (m_fnNotify && (!replied || r == WAIT_TIMEOUT)) {
        QoWriteLog(QoLogW, "SendXmlToDevice... re = %d, m_returnbuf = %x\n", static_cast<int>(r), replied ? 1u : 0u);
        m_fnNotify(m_szKey, operation, 0, m_pNotifyCookie);
    }
    return true;
}

bool CPuaOperate::ToDownloadSdFile()
{
    CallBackSdDownload fn;
    void* cookie;
    char remote[128];
    char local[128];
    {
        std::lock_guard<std::mutex> hold(m_request);
        if (!m_bDownload)
            return true;
        // Taken before the names are checked, so a request with an empty name is dropped and not
        // looked at again on each pass.
        m_bDownload = false;
        if (!m_szRemoteFile[0] || !m_szLocalPath[0])
            return true;
        fn = m_fnDownload;
        cookie = m_pDownloadCookie;
        // Copies, because the download call runs without the lock and a setter could overwrite the
        // fields meanwhile.
        QoStrCopy(remote, sizeof remote, m_szRemoteFile);
        QoStrCopy(local, sizeof local, m_szLocalPath);
    }
    if (!m_p2p->FindPua(m_szKey))
        return false; // the request is gone with the record
    QoWriteLog(QoLogI, "Download SD File %s ...", m_szKey);
    m_p2p->DownloadSdFile(fn, m_szKey, remote, local, cookie);
    return true;
}

bool CPuaOperate::ToCancelDownload()
{
    {
        std::lock_guard<std::mutex> hold(m_request);
        if (!m_bCancelDownload)
            return true;
        m_bCancelDownload = false;
    }
    bool connected = false;
    m_p2p->LockMap();
    if (CPuaNode* node = m_p2p->FindPuaLocked(m_szKey))
        connected = node->bConnected != 0;
    m_p2p->UnlockMap();
    if (!connected)
        return false;
    QoWriteLog(QoLogI, "CancelDownload SD File %s ...", m_szKey);
    m_p2p->SD_CancelDownloadSdFile(m_szKey);
    std::lock_guard<std::mutex> hold(m_request);
    // The names of the cancelled download go too; a new one needs both set again through
    // SetDownloadRequest.
    m_szRemoteFile[0] = m_szLocalPath[0] = 0;
    return true;
}

bool CPuaOperate::ToSdPlay()
{
    int playId, speed;
    char file[128];
    CallBackSdPlay fn;
    void* cookie;
    {
        std::lock_guard<std::mutex> hold(m_request);
        if (!m_bSdPlay || m_nSdPlayId.load() < 0 || !m_szSdFile[0])
            return true;
    }
    // While another card file is playing the request stays stored, because its flag is cleared
    // only further down.
    if (m_p2p->IsSdPlaying(m_szKey))
        return true;
    {
        std::lock_guard<std::mutex> hold(m_request);
        m_bSdPlay = false;
        playId = m_nSdPlayId.load();
        speed = m_nSdSpeed;
        QoStrCopy(file, sizeof file, m_szSdFile);
        fn = m_fnSdPlay;
        cookie = m_pSdPlayCookie;
    }
    bool sok = false;
    m_p2p->LockMap();
    if (CPuaNode* node = m_p2p->FindPuaLocked(m_szKey))
        sok = node->bConnected != 0;
    m_p2p->UnlockMap();
    const bool vok = m_p2p->IsSdPlaying(m_szKey);
    QoWriteLog(QoLogI, "To Play %s Work=%d SID=%d SOK=%d VOK=%d", m_szKey, Running() ? 1 : 0, playId, sok ? 1 : 0,
               vok ? 1 : 0);
    // The id was read again after the first check, so a stop that came in between ends the step
    // here.
    if (playId == -1 || vok)
        return true;
    if (!sok)
        return false;
    QoWriteLog(QoLogI, "Begin Play SD卡文件 ：%s ...", m_szKey);
    KavexVideo_OpenStreamX(playId);
    ResetEvent(DoneEvent());
    ResetEvent(WakeEvent());
    if (m_p2p->SD_PlayVideo(m_szKey, playId, file, speed, fn, cookie)) {
        // The done event is also set when the device refuses the play, so the playing state has to
        // be checked as well.
        const bool done = WaitWorkerDone() && m_p2p->IsSdPlaying(m_szKey);
        if (!done) {
            // Not bound in time, or refused on the way: the caller hears of it.
            QoWriteLog(QoLogW, "Timeout! m_p2p->SD_PlayVideo(%d, %d, %s, %d)", playId, 0, m_szKey, speed);
            if (fn)
                fn(1, cookie);
        }
        m_p2p->ClearSdPlayFlag(m_szKey);
        return true;
    }
    QoWriteLog(QoLogE, "Fail! m_p2p->SD_PlayVideo(%d, %d, %s, %d)", playId, 0, m_szKey, speed);
    m_p2p->ClearSdPlayFlag(m_szKey);
    if (fn)
        fn(1, cookie);
    QoWriteLog(QoLogE, "SD_ToPlay return false");
    return false;
}

// Sends the stop once: m_bSdPlaying is cleared under the lock before sending, and later calls
// return at once. The wait's result is only logged, so a missing answer doesn't fail the pass.
bool CPuaOperate::ToSdPlayStop()
{
    {
        std::lock_guard<std::mutex> hold(m_request);
        if (!Running() || !m_bSdPlaying || m_nSdPlayId.load() != -1)
            return true;
        m_hSdWnd = nullptr;
        m_bSdPlaying = false;
    }
    QoWriteLog(QoLogI, "Begin SDPlay Stop %s ... ------------------", m_szKey);
    m_p2p->SD_StopVideo(m_szKey);
    const HANDLE events[3] = {WakeEvent(), DoneEvent(), StopEvent()};
    const DWORD r = WaitForMultipleObjects(3, events, FALSE, static_cast<DWORD>(m_settings.playStopWaitMs));
    QoWriteLog(QoLogI, "SDPlay Stop %s WaitForEvent = %d  --------", m_szKey, static_cast<int>(r));
    return true;
}

// Sends one play request if the device is connected and not already playing. True with nothing
// sent means there was nothing to do; false means not connected or not sent, and Run tries again
// while the play is wanted.
bool CPuaOperate::ToPlay()
{
    bool sok = false, vok = false;
    if (CPuaNode* node = m_p2p->FindPua(m_szKey)) {
        m_p2p->LockMap();
        sok = node->bConnected != 0;
        vok = node->nScreen >= 0;
        m_p2p->UnlockMap();
        vok = vok && node->Live().reported.load() != 0;
    }
    int playId, port, flag, channel, stream, attempts;
    char host[32];
    {
        std::lock_guard<std::mutex> hold(m_request);
        playId = m_nPlayId.load();
        QoStrCopy(host, sizeof host, m_szFwdHost);
        port = m_nFwdPort;
        flag = m_bFwd;
        channel = m_nChannel;
        stream = m_nStream;
        attempts = m_nPlayCount;
    }
    QoWriteLog(QoLogI, "To Play %s Work=%d SID=%d SOK=%d VOK=%d", m_szKey, Running() ? 1 : 0, playId, sok ? 1 : 0,
               vok ? 1 : 0);
    if (!Running() || playId < 0 || vok)
        return true;
    if (sok) {
        {
            std::lock_guard<std::mutex> hold(m_request);
            // The time belongs to the first send, not to each one: attempt 1 sets it, and attempts
            // 2 and 3 raise the count and keep it. CheckPlayState is given both.
            if (m_nPlayCount == 0)
                m_tFirstPlay = m_p2p->ChannelNow();
            attempts = ++m_nPlayCount;
        }
        QoWriteLog(QoLogI, "Begin Play %s ...", m_szKey);
        KavexVideo_ShowMessage(playId, "");
        KavexVideo_OpenStreamX(playId);
        KavexVideo_ShowMessage(playId, "Requesting video.");
        ResetEvent(DoneEvent());
        ResetEvent(WakeEvent());
        if (PlayDevice(m_p2p, playId, m_szKey, host, port, flag, channel, stream))
            return WaitWorkerDone();
        QoWriteLog(QoLogE, "Fail! m_p2p->PlayDevice(%d, %d, %s, %s:%d, %d)", playId, attempts, m_szKey, host, port,
                   flag);
    }
    QoWriteLog(QoLogE, "ToPlay return false m_device=%s ", m_szKey);
    return false;
}

// Stops the video first, waits up to playStopWaitMs, then disconnects the device whether or not
// the stop was answered.
bool CPuaOperate::ToPlayStop()
{
    {
        std::lock_guard<std::mutex> hold(m_request);
        if (!Running() || !m_bPlay || m_nPlayId.load() != -1)
            return true;
        m_bPlay = false;
        m_hWnd = nullptr;
    }
    QoWriteLog(QoLogI, "Begin Play Stop %s ... ------------------", m_szKey);
    StopVideo(m_p2p, m_szKey);
    const HANDLE events[3] = {WakeEvent(), DoneEvent(), StopEvent()};
    const DWORD r = WaitForMultipleObjects(3, events, FALSE, static_cast<DWORD>(m_settings.playStopWaitMs));
    QoWriteLog(QoLogI, "Play Stop %s WaitForEvent = %d  --------", m_szKey, static_cast<int>(r));
    if (!DisconnectDevice(m_szKey, m_p2p)) {
        QoWriteLog(QoLogE, "ToPlayStop return false");
        return false;
    }
    return true;
}

// Stops both kinds of play, disconnects and drops the queued card and parameter requests. m_bPlay
// is left to the callers: QuotaStop clears it and RelayReplay sets it again.
void CPuaOperate::OnStop()
{
    if (m_p2p->FindPua(m_szKey))
        StopVideo(m_p2p, m_szKey);
    m_p2p->SD_StopVideo(m_szKey);
    DisconnectDevice(m_szKey, m_p2p);
    {
        std::lock_guard<std::mutex> hold(m_request);
        m_nPlayId = -1;
        m_nSdPlayId = -1;
        m_pSdText.reset();
    }
    {
        QoSpinHold hold(&m_paramLock);
        for (ParamEntry& e : m_params) {
            e.text.reset();
            e.operation = 0;
        }
    }
    // The entry it pointed to has just been emptied, so the index must go as well or
    // ToGetSetConfig would send an empty text.
    m_current = -1;
}

// ---- notify routing ----

void CPuaOperate::WorkerNotify(int code, int success, const char* text)
{
    // Only the low byte decides: 1 is success, while 0x100 has a low byte of 0 and counts as
    // failure. The caller's function still gets the full value.
    const bool ok = (success & 0xFF) != 0;
    switch (code) {
    case Device_Connect:
    case Device_GetPuaInfo:
        // Success sets the done event the step waits for; failure only kicks the worker, so it
        // isn't mistaken for an answer.
        if (ok)
            SetEvent(DoneEvent());
        else
            KickWorker();
        break;
    case Device_Play:
    case Device_Stop:
        if (ok) {
            SetEvent(DoneEvent());
            Show("Waiting video stream.");
            Show("");
        } else {
            KickWorker();
            int attempts;
            {
                std::lock_guard<std::mutex> hold(m_request);
                attempts = m_nPlayCount;
            }
            char status[32];
            QoStrFormat(status, sizeof status, ".. %d ..", attempts);
            Show(status);
        }
        break;
    case Device_Get:
    case Device_Set:
    case SD_GetDirList:
    case SD_GetFileList:
    case SD_PlyRecVideo:
    case SD_SetRecVideoSpeed:
    case SD_SetRecVideoPos:
    case SD_StopRecVideo:
    case SD_DownRecVideo:
    case Notify_SD_DownChannel: {
        // The caller gets this copy and not m_returnbuf, which the worker may free as soon as the
        // lock is released.
        std::string copy = text ? text : "";
        {
            std::lock_guard<std::mutex> hold(m_replyLock);
            m_returnCode = code;
            // Stored before the done event is set, so the woken step finds the reply. A null text
            // is stored as an empty string and still counts as one.
            m_returnbuf = CopyText(copy.c_str());
        }
        if (m_fnNotify)
            m_fnNotify(copy.c_str(), code, success, m_pNotifyCookie);
        SetEvent(DoneEvent());
        break;
    }
    case Device_Connect5:
        // Stops run on the worker's own thread, never on the thread that
        // delivered the notify (it holds channel state and serves others).
        m_quotaPosted = true;
        PostWork();
        break;
    case Device_UdpPlayTimeout:
        m_relayPosted = true;
        PostWork();
        break;
    case Notify_SD_PlayChannel: {
        // Set for refusals too, which ends ToSdPlay's wait early; that step then asks the stack
        // whether the file is playing.
        SetEvent(DoneEvent());
        if (!ok) {
            CallBackSdPlay fn;
            void* cookie;
            {
                std::lock_guard<std::mutex> hold(m_request);
                fn = m_fnSdPlay;
                cookie = m_pSdPlayCookie;
            }
            if (fn)
                fn(1, cookie);
        }
        break;
    }
    default:
        break;
    }
}
