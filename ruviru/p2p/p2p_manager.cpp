/*
 * Ties the P2P stack to the application and to one worker per device channel, keyed "id:channel".
 * The stack's notifications enter through OnNotify: replies to device requests go to the worker
 * they name, and the rest go to the application first, then to the login worker and the matching
 * device workers. Frames and statistics come in through static callbacks that carry the manager as
 * their cookie. The workers lock guards the map and is held only briefly, while the life lock
 * keeps StopAllPua from freeing workers that a stop call is still using. At shutdown the login
 * worker stops first, because it closes the stack whose threads deliver to the device workers.
 */
#include "ruviru/p2p/p2p_manager.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "peldor/peldor.h"
#include "platform/video/kavex_video.h"
#include "platform/win/module_path.h"
#include "platform/win/sync.h"
#include "ruviru/p2p/conn_mode.h"
#include "ruviru/signal/signal_messages.h"
#include "ruviru/signal/signal_requests.h"
#include "util/log.h"
#include "util/str_helpers.h"
#include "util/xml_tag.h"

namespace {
constexpr const char* kVersion = "12.06.15.001";

bool IsWorkerReply(int code)
{
    return code == Device_Get || code == Device_Set || (code >= SD_GetDirList && code <= Notify_SD_DownChannel);
}

// The colon and dot count as id characters, so the key "cam1:0" is not found inside "cam1:01" or
// "cam1:0.5".
bool IsIdChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-' ||
           c == ':' || c == '.';
}

// The key occurs in the text as a whole token: no id character just before or after it.
bool HasWholeToken(const char* text, const char* key)
{
    const std::size_t n = std::strlen(key);
    if (n == 0)
        return false;
    // The search resumes one character further on, so a rejected hit does not hide a later or
    // overlapping one. Reading p[n] stays within the text, as it is at worst the terminator.
    for (const char* p = std::strstr(text, key); p; p = std::strstr(p + 1, key)) {
        const bool before = p > text && IsIdChar(p[-1]);
        const bool after = IsIdChar(p[n]);
        if (!before && !after)
            return true;
    }
    return false;
}

// The device id of a key ("cam1:0" -> "cam1").
std::string KeyDeviceId(const std::string& key)
{
    // Splits at the last colon, because an id may hold colons itself: "a:b:3" gives "a:b".
    const std::size_t colon = key.rfind(':');
    return colon == std::string::npos ? key : key.substr(0, colon);
}
} // namespace

const char* NotifyCodeName(int code)
{
    // The position is the code, so a name must stand at the index of its code. The table covers 0
    // to 20; a code outside it gets the same "NULL" as entry 11.
    static const char* const names[] = {
        "Server_Login",    "Server_Heart",    "Device_Connect",        "Device_Play",         "Device_ACK",
        "Device_Get",      "Device_Set",      "Server_Logout",         "Device_Connect5",     "Device_NatState",
        "Device_Stop",     "NULL",            "SD_GetDirList",         "SD_GetFileList",      "SD_PlyRecVideo",
        "SD_SetRecVideoSpeed", "SD_SetRecVideoPos", "SD_StopRecVideo", "SD_DownRecVideo",
        "Notify_SD_DownChannel", "Notify_SD_PlayChannel",
    };
    if (code >= 0 && code < static_cast<int>(sizeof names / sizeof names[0]))
        return names[code];
    return "NULL"; // 26 included
}

CP2PClientStack_Manager::CP2PClientStack_Manager() : m_2server(&m_p2p)
{
    // The stack keeps this address as the cookie of all three callbacks, so the manager must stay
    // in place for as long as the stack can call back.
    m_p2p.SetNotify(&CP2PClientStack_Manager::OnNotify, this);
    m_p2p.SetPlaySink(&CP2PClientStack_Manager::FrameSink, this);
    m_p2p.SetPlayStats(&CP2PClientStack_Manager::KbpsForward, this);
}

CP2PClientStack_Manager::~CP2PClientStack_Manager()
{
    // The login worker closes the stack, so no receive thread delivers to a
    // device worker while the workers go.
    m_2server.StopWorker();
    StopAllPua();
}

void CP2PClientStack_Manager::LogBanner(int level, const char* format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The cut mark is written every time but shows only when the text reaches it. A shorter text
    // ends at its own terminator; one of 2042 characters or more runs into the mark, which also
    // ends the string.
    std::memcpy(text + sizeof text - 6, "\r\n...", 6);
    // Passed through "%s" so that a percent sign in the finished text is not read as a format.
    QoWriteLog(level, "%s", text);
}

bool CP2PClientStack_Manager::InitP2p(const S_P2P_INIT_PARAM& param)
{
    // The address of a function in this module locates the module's own folder, which may differ
    // from that of the program that loaded it.
    const std::string folder = GetModuleFolder(reinterpret_cast<const void*>(&NotifyCodeName));
    ReadConnModeSet(ConnModeSetPath().c_str());
    QoSetLogFile((folder + "RuviruWan").c_str(), true, true, 0, 0);
    Peldor_SetLogFile((folder + "RuviruPeldor").c_str(), 1, 1);
    // The callbacks must be in place before RestartWorker below, since the sink and the statistics
    // target may only be set before the stack opens.
    m_p2p.SetNotify(&CP2PClientStack_Manager::OnNotify, this);
    m_p2p.SetPlaySink(&CP2PClientStack_Manager::FrameSink, this);
    m_p2p.SetPlayStats(&CP2PClientStack_Manager::KbpsForward, this);
    m_2server.SetInitParam(param);
    LogBanner(0, "\r\n\r\n\r\n");
    LogBanner(1, "InitP2p(..)  ...... %s ......", kVersion);
    return m_2server.RestartWorker();
}

// A null or empty id keeps the previous one, but the callback and its cookie are replaced each
// time, and a null fn turns application notifications off. Device workers get the pair when
// GetWorker creates them, so this belongs before the first of them.
void CP2PClientStack_Manager::SetP2pParameter(const char* clientId, CallBackNotify fn, void* cookie)
{
    LogBanner(1, "Get Username '%s'", clientId ? clientId : "");
    LogBanner(1, "SetUsername(%s)", clientId ? clientId : "");
    if (clientId && clientId[0]) {
        QoStrCopy(m_szPucId, sizeof m_szPucId, clientId);
        m_p2p.SetClientId(m_szPucId);
    }
    m_fnNotify = fn;
    m_pNotifyCookie = cookie;
}

// The order is needed: the logout request goes out while the stack is still open, stopping the
// login worker closes the stack, and only then can the device workers go without a receive thread
// delivering to them.
void CP2PClientStack_Manager::LogoutServer()
{
    for (int i = 0; i < 4; ++i)
        QoWriteLog(QoLogI, "%s", "");
    QoWriteLog(QoLogI, "Logout Server Process m_p2p.PUCLogout().............1");
    PUCLogout(&m_p2p);
    QoWriteLog(QoLogI, "Logout Server Process m_2server.Stop()..............2");
    m_2server.StopWorker();
    QoWriteLog(QoLogI, "Logout Server Process StopAllPua()..................3");
    StopAllPua();
    QoWriteLog(QoLogI, "Logout Server Process Over..........................4");
}

void CP2PClientStack_Manager::StopAllPua()
{
    // Out of the map first: a notify finds no worker that is going.
    std::map<std::string, std::unique_ptr<CPuaOperate>> workers;
    {
        QoSpinHold hold(&m_workersLock);
        workers.swap(m_workers);
    }
    // Waits for a StopVideo or SD_StopPlay that collected worker pointers before the swap. The
    // workers lock is already released here; those calls take the life lock first and the workers
    // lock inside it.
    std::lock_guard<std::mutex> life(m_lifeLock);
    // Every thread is asked to stop before any is joined, so the stops overlap.
    for (auto& w : workers)
        SetEvent(w.second->StopEvent());
    for (auto& w : workers)
        w.second->StopWorker();
    // A worker may have logged in again while the stack closed: no receive
    // thread may hold a worker that goes.
    for (int i = 0; i < CP2PClientStack::kServerSlots; ++i)
        if (To_P2P_Server* s = m_p2p.ServerSlot(i))
            s->conn.StopRecv();
    // Freed here on purpose: the map was declared before the lock guard, so leaving it to the end
    // of the function would free the workers after the life lock is released.
    workers.clear();
}

// Returns the worker of "deviceId:channel", creating it on first use but not starting it here. For
// an existing worker the server host and port are ignored. The pointer stays owned by the map and
// is valid until StopAllPua.
CPuaOperate* CP2PClientStack_Manager::GetWorker(const char* deviceId, int channel, const char* serverHost,
                                                int serverPort)
{
    if (!deviceId)
        return nullptr;
    char key[kDeviceKeySize];
    QoStrFormat(key, sizeof key, "%s:%d", deviceId, channel);
    // One hold covers both lookup and insert, so two callers with the same key cannot each create
    // a worker.
    QoSpinHold hold(&m_workersLock);
    auto it = m_workers.find(key);
    if (it != m_workers.end())
        return it->second.get();
    auto worker = std::make_unique<CPuaOperate>(key, &m_p2p, m_fnNotify, m_pNotifyCookie, serverHost, serverPort);
    worker->SetSettings(m_puaSettings);
    worker->SetWaits(m_workerWaits);
    CPuaOperate* raw = worker.get();
    m_workers.emplace(key, std::move(worker));
    return raw;
}

CPuaOperate* CP2PClientStack_Manager::FindWorker(const char* key)
{
    QoSpinHold hold(&m_workersLock);
    auto it = m_workers.find(key ? key : "");
    return it == m_workers.end() ? nullptr : it->second.get();
}

int CP2PClientStack_Manager::WorkerCount()
{
    QoSpinHold hold(&m_workersLock);
    return static_cast<int>(m_workers.size());
}

// Stores the values for workers created later; GetWorker hands them over at creation, and existing
// workers are not updated here.
void CP2PClientStack_Manager::SetWorkerSettings(const PuaSettings& settings, const WorkerWaits& waits)
{
    QoSpinHold hold(&m_workersLock);
    m_puaSettings = settings;
    m_workerWaits = waits;
}

// Stops the video library's play first, then each worker showing this play id. The workers stay in
// the map for reuse. False means that no worker had the id, although the library was told to stop
// anyway.
bool CP2PClientStack_Manager::StopVideo(int playId)
{
    QoWriteLog(QoLogI, "- - - - - - StopVideo(%d)", playId);
    KavexVideo_Stop(playId);
    std::lock_guard<std::mutex> life(m_lifeLock);
    std::vector<CPuaOperate*> found;
    {
        QoSpinHold hold(&m_workersLock);
        for (auto& w : m_workers)
            if (w.second->PlayId() == playId) {
                // Cleared under the lock, so a second stop for the same id does not find this
                // worker again.
                w.second->ClearPlayId();
                found.push_back(w.second.get());
            }
    }
    // Stopped outside the workers lock (a stop joins); the life lock keeps
    // StopAllPua from freeing them meanwhile.
    for (CPuaOperate* w : found)
        w->StopWorker();
    QoWriteLog(QoLogI, "[%s]- - - - - - StopVideo(%d) Over.\r\n", found.empty() ? "" : " OK ", playId);
    return !found.empty();
}

// Unlike StopVideo, it restarts the workers it finds instead of leaving them stopped. The play id
// alone selects them; deviceId only appears in the log.
bool CP2PClientStack_Manager::SD_StopPlay(int playId, const char* deviceId)
{
    QoWriteLog(QoLogI, "- - - - - - SD_StopPlay(%d)\r\n", playId);
    KavexVideo_Stop(playId);
    std::lock_guard<std::mutex> life(m_lifeLock);
    std::vector<CPuaOperate*> found;
    {
        QoSpinHold hold(&m_workersLock);
        for (auto& w : m_workers)
            if (w.second->SdPlayId() == playId) {
                w.second->ClearSdPlayId();
                found.push_back(w.second.get());
            }
    }
    for (CPuaOperate* w : found)
        w->RestartWorker();
    QoWriteLog(QoLogI, "- - -%s - - - SD_StopPlay(%d) Over.\r\n", deviceId ? deviceId : "", playId);
    return !found.empty();
}

void CP2PClientStack_Manager::KickAllWorkers()
{
    std::vector<CPuaOperate*> all;
    {
        QoSpinHold hold(&m_workersLock);
        for (auto& w : m_workers)
            all.push_back(w.second.get());
    }
    // Called on the receive thread of a login reply: never block on a worker.
    for (CPuaOperate* w : all)
        w->PostWork();
}

// Function and cookie change together under the lock, so KbpsForward cannot pair a new function
// with an old cookie. A null in either one silences the play id.
void CP2PClientStack_Manager::SetCallBackKbps(int playId, CallBackKbps fn, void* cookie)
{
    if (playId < 0 || playId >= kPlayIds)
        return;
    QoSpinHold hold(&m_kbpsLock);
    m_fnKbps[playId] = fn;
    m_pKbpsCookie[playId] = cookie;
}

void CP2PClientStack_Manager::KbpsForward(int playId, double current, double maximum, double average, double loss,
                                          void* manager)
{
    auto* self = static_cast<CP2PClientStack_Manager*>(manager);
    if (!self || playId < 0 || playId >= kPlayIds)
        return;
    CallBackKbps fn;
    void* cookie;
    {
        QoSpinHold hold(&self->m_kbpsLock);
        fn = self->m_fnKbps[playId];
        cookie = self->m_pKbpsCookie[playId];
    }
    // Called after the lock is released, so the callback may itself call SetCallBackKbps. A
    // callback that was just replaced can therefore still run once more.
    if (fn && cookie)
        fn(current, maximum, average, loss, cookie);
}

void CP2PClientStack_Manager::FrameSink(int playId, int kind, int marker, const std::uint8_t* data, int length,
                                        void* context)
{
    // 512 goes to the audio input. Kinds up to 256 pass on their kind and marker, and the
    // remaining ones, such as 300, go in as plain stream data without either.
    if (kind == 512)
        KavexVideo_AudioInputStreamData(playId, data, length);
    else if (kind <= 256)
        KavexVideo_InputStreamData2(playId, kind, marker, data, length);
    else
        KavexVideo_InputStreamData1(playId, data, length);
    auto* self = static_cast<CP2PClientStack_Manager*>(context);
    if (!self)
        return;
    // The frames of the current card play id reach the latest playback's callback.
    CallBackSdPlay fn = nullptr;
    void* cookie = nullptr;
    if (self->m_p2p.SdPlayTarget(playId, &fn, &cookie))
        fn(0, cookie);
}

// Matches a reply to its worker by the id in its tags, or by searching the text for a known key
// when it carries no id. An id without a worker gives null and does not fall back to the search.
// The caller uses the pointer after the lock is gone.
CPuaOperate* CP2PClientStack_Manager::FindWorkerByReply(const char* text)
{
    char id[kDeviceKeySize] = {};
    const bool hasId = ReadXmlValue(text, "QMX_PUA_ID", id, sizeof id) || ReadXmlValue(text, "PUA_ID", id, sizeof id);
    QoSpinHold hold(&m_workersLock);
    if (hasId && id[0]) {
        char chn[16] = {};
        char type[64] = {};
        const bool hasChn = ReadXmlValue(text, "CHN", chn, sizeof chn);
        QoGetXmlText(text, "MessageType", type, sizeof type);
        char key[kDeviceKeySize];
        // A parameter reply belongs to channel 0 even when it names a channel. With id "cam1" and
        // CHN 2, other replies look up "cam1:2" and this one "cam1:0"; a missing CHN also means
        // channel 0.
        if (hasChn && std::strcmp(type, "MSG_PUA_GET_PARAM_RESP") != 0)
            QoStrFormat(key, sizeof key, "%s:%s", id, chn);
        else
            QoStrFormat(key, sizeof key, "%s:0", id);
        auto it = m_workers.find(key);
        return it == m_workers.end() ? nullptr : it->second.get();
    }
    // Goes through the keys in sorted order, so if the text holds several of them, the first in
    // that order wins.
    for (auto& w : m_workers)
        if (HasWholeToken(text, w.first.c_str()))
            return w.second.get();
    return nullptr;
}

void CP2PClientStack_Manager::OnNotify(const char* text, int code, int success, void* manager)
{
    auto* self = static_cast<CP2PClientStack_Manager*>(manager);
    if (!self)
        return;
    text = text ? text : "";
    if (IsWorkerReply(code)) {
        // The worker stays: workers are freed only after the stack closed.
        if (CPuaOperate* w = self->FindWorkerByReply(text)) {
            w->WorkerNotify(code, success, text);
            return;
        }
        // A device reply that fits no worker ends here with a log line; the application is not
        // told.
        QoWriteLog(QoLogW, "In CP2PClientStack_Manager::OnNotify(%s,...)\r\n", NotifyCodeName(code));
        return;
    }
    self->ForwardNotify(text, code, success);
}

// The application hears first, before any worker acts on the result. This runs on the stack's
// calling thread, so a slow callback holds up all the steps below it.
void CP2PClientStack_Manager::ForwardNotify(const char* text, int code, int success)
{
    QoWriteLog(QoLogI, "Notify %s[%d] %s ok=%d", NotifyCodeName(code), code, text, success & 0xFF);
    if (m_fnNotify)
        m_fnNotify(text, code, success, m_pNotifyCookie);
    // Only the low byte counts, so 256 is a failure and 1 a success.
    const bool ok = (success & 0xFF) != 0;
    if (code == Server_Login || code == Server_Logout) {
        // Success signals the done event of the login worker; a failed login or logout kicks the
        // worker instead.
        if (ok)
            SetEvent(m_2server.DoneEvent());
        else
            m_2server.KickWorker();
    }
    if (code == Server_Login && ok)
        KickAllWorkers();
    // Only a short text can be a key or a bare id; longer ones, such as whole messages, are not
    // looked up, and nothing is delivered once the login worker has stopped.
    if (std::strlen(text) >= 64 || !m_2server.Running())
        return;
    // A bare device id (a server's error answer) reaches every worker of that
    // device; a key reaches its own worker.
    std::vector<CPuaOperate*> targets;
    {
        QoSpinHold hold(&m_workersLock);
        auto it = m_workers.find(text);
        if (it != m_workers.end()) {
            targets.push_back(it->second.get());
        } else if (std::strchr(text, ':') == nullptr && text[0]) {
            for (auto& w : m_workers)
                if (KeyDeviceId(w.first) == text)
                    targets.push_back(w.second.get());
        }
    }
    // Delivered outside the workers lock, which a worker's handling could otherwise hold for long
    // or try to take again.
    for (CPuaOperate* w : targets)
        w->WorkerNotify(code, success, text);
}
