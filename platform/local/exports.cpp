// The exports of the local device library over discovery, the per-camera links
// and the codec. Logs name devices, kinds and results, never credentials or
// group bytes.
#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/local/callback_table.h"
#include "platform/local/codec.h"
#include "platform/local/device_link.h"
#include "platform/local/discovery.h"
#include "platform/local/qmx_local.h"
#include "platform/local/records/text_field.h"
#include "platform/local/settings.h"
#include "platform/win/module_path.h"
#include "util/log.h"

namespace local {
namespace {

void* AsPointer(std::intptr_t v) { return reinterpret_cast<void*>(v); }

// Ties discovery, links, settings and callbacks together for the exports. m_mutex is held through
// a whole start or stop, thread joins included, while m_settingsMutex is held only for short
// copies; a callback that runs during a stop can therefore still read the settings.
class LocalLibrary {
public:
    ~LocalLibrary()
    {
        m_discovery.Stop();
        m_links.StopAll();
    }

    CallbackTable& Callbacks() { return m_callbacks; }

    int StartDiscovery(const char* group, int port)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        LoadSettings();
        // A null group only reloads the settings; a discovery already running carries on.
        if (!group)
            return 0;
        std::string error;
        // offlineMs is read without m_settingsMutex because m_settings is written only in
        // LoadSettings, under the m_mutex held here. Start ends an earlier discovery itself.
        const bool ok = m_discovery.Start(group, port, m_settings.offlineMs,
                                          [this](int kind, LanDevInfo& info) { OnDevice(kind, info); }, &error);
        if (!ok)
            QoWriteLog(5, "QMX_StartDescover(%s, %d): %s", group, port, error.c_str());
        return ok ? 1 : 0;
    }

    void StopDiscovery()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Discovery goes first: its table is then empty, so later requests fail at Lookup until
        // the next start.
        m_discovery.Stop();
        m_links.StopAll();
    }

    // The LAN request head for a device: the caller's credentials, or the
    // settings' account when the caller has none to give.
    RequestHead Head(const char* devId, const char* user, const char* password, bool fromSettings)
    {
        RequestHead h;
        h.devId = devId;
        std::lock_guard<std::mutex> hold(m_settingsMutex);
        if (fromSettings) {
            auto account = m_settings.AccountFor(h.devId);
            h.user = account.first;
            h.password = account.second;
        } else {
            h.user = user ? user : "";
            h.password = password ? password : "";
        }
        return h;
    }

    // Queues a request; onReply runs on the camera's thread with the handler of
    // kind as it was now and the reply (empty on a failure or another device's
    // answer).
    int Submit(const char* devId, int kind, const std::string& text,
               std::function<void(const Handler&, const std::string&)> onReply)
    {
        DeviceAddress address;
        if (!devId || !m_discovery.Lookup(devId, &address))
            return 0;
        const Handler h = m_callbacks.Get(kind);
        LinkJob job;
        job.ip = address.ip;
        job.port = address.controlPort;
        job.text = text;
        const std::string id = devId;
        job.done = [h, id, kind, onReply](const std::string& reply) {
            ReplyHead head;
            std::string checked = reply;
            if (reply.empty())
                QoWriteLog(4, "local: no reply of kind %d from %s", kind, id.c_str());
            // Text that reaches onReply therefore has a readable head with this device's id; the
            // handlers look only at its error code and body.
            if (!reply.empty() && (DecodeReplyHead(reply, &head) != DecodeError::None || head.devId != id)) {
                QoWriteLog(4, "local: reply of kind %d for %s dropped: not from that device", kind, id.c_str());
                checked.clear();
            }
            onReply(h, checked);
        };
        // After a return of 0 onReply does not run; after 1 it runs once, with a reply or empty. A
        // caller thus learns of a failure in one way only.
        if (!m_links.Submit(devId, std::move(job))) {
            QoWriteLog(4, "local: request of kind %d for %s refused: queue full", kind, devId);
            return 0;
        }
        return 1;
    }

    // Runs on the caller's thread and outside the camera's queue, so it can overlap with a queued
    // job. Unlike Submit it does not check whose reply came back: the caller must do that, and
    // must pass a devId that is not null.
    int Exchange(const char* devId, const std::string& text, std::string* reply)
    {
        DeviceAddress address;
        if (!m_discovery.Lookup(devId, &address))
            return 0;
        int connectMs = 0, replyMs = 0;
        {
            std::lock_guard<std::mutex> hold(m_settingsMutex);
            connectMs = m_settings.connectMs;
            replyMs = m_settings.replyMs;
        }
        *reply = DeviceLinks::Exchange(address.ip, address.controlPort, text, connectMs, replyMs);
        return reply->empty() ? 0 : 1;
    }

private:
    void LoadSettings()
    {
        const std::string folder = GetModuleFolder(reinterpret_cast<const void*>(&QMX_StartDescover));
        // Repeated starts with the same folder skip this, so the log is not opened again. Names
        // are joined without a separator, so folder has to end with one. mkdir fails when the log
        // folder is already there, which is why its result is not looked at.
        if (folder != m_logFolder && !folder.empty()) {
            mkdir((folder + "log").c_str(), 0755);
            QoSetLogFile((folder + "log/Local").c_str(), true, true, 0, 0);
            m_logFolder = folder;
        }
        LocalSettings s = LoadLocalSettings(folder + "local.ini");
        // Workers read the time-outs when they take a job, so jobs already queued get the new
        // values too.
        m_links.SetTimeouts(s.connectMs, s.replyMs);
        std::lock_guard<std::mutex> hold(m_settingsMutex);
        m_settings = s;
    }

    // Runs on the discovery thread. info is the copy made by ReportEntry, so the account added
    // here reaches the callback but is not stored in the device table.
    void OnDevice(int kind, LanDevInfo& info)
    {
        {
            std::lock_guard<std::mutex> hold(m_settingsMutex);
            auto account = m_settings.AccountFor(std::string(FieldText(info.devId)));
            SetFieldText(info.user, account.first);
            SetFieldText(info.password, account.second);
        }
        QoWriteLog(3, "local: device %s %s at %s", info.devId, kind == 0 ? "online" : "offline", info.ip);
        // The settings lock is released by now, so the callback may call exports that take it,
        // such as QMX_GetParam.
        m_callbacks.Invoke(m_callbacks.Get(kind), &info, AsPointer(kind));
    }

    std::mutex m_mutex;         // serialises start and stop
    std::mutex m_settingsMutex; // guards m_settings
    LocalSettings m_settings;
    std::string m_logFolder;
    CallbackTable m_callbacks;
    LanDiscovery m_discovery;
    DeviceLinks m_links;
};

LocalLibrary& Lib()
{
    static LocalLibrary lib;
    return lib;
}

// Copies text to the caller's buffer: never cut; a short buffer gives 0 and the
// length needed (with the NUL) in *length.
int WriteOut(const std::string& text, char* out, int* length)
{
    // A null out leaves *length as it was, so asking for the size takes a real buffer and a small
    // *length, such as 0.
    if (!out || !length || text.empty())
        return 0;
    const std::size_t needed = text.size() + 1;
    // A text of 10 characters needs 11 bytes: a *length of 10 returns 0 and becomes 11, while 11
    // gets the text copied and becomes 10.
    if (*length < 0 || static_cast<std::size_t>(*length) < needed) {
        *length = static_cast<int>(needed);
        return 0;
    }
    std::memcpy(out, text.data(), needed);
    *length = static_cast<int>(text.size());
    return 1;
}

bool IsDotted(const char* address)
{
    in_addr a{};
    return address && std::strlen(address) <= 15 && inet_pton(AF_INET, address, &a) == 1;
}

RequestHead AccountHead(const char* devId, const char* serial, unsigned type)
{
    RequestHead h;
    h.devId = devId;
    h.lan = false;
    h.serial = serial ? serial : "";
    h.type = type;
    return h;
}

// Decodes a card reply for the LAN callback of op + 1 and calls it.
void DeliverSD(int op, const Handler& h, const std::string& reply)
{
    CallbackTable& cb = Lib().Callbacks();
    ReplyHead head;
    const bool answered = !reply.empty() && DecodeReplyHead(reply, &head) == DecodeError::None;
    const std::intptr_t failure = answered ? head.errorCode : -1;
    // A play reply is delivered as a record even when its error code is not 0; the other
    // operations deliver a record only with code 0.
    if (op == SD_LAN_PLAY && answered) {
        SDPlayResp p{};
        if (DecodePlayResp(reply, &p) == DecodeError::None)
            return cb.Invoke(h, &p, nullptr);
    }
    if (answered && head.errorCode == 0) {
        switch (op) {
        case SD_LAN_DIRLIST: {
            SDDirList d{};
            // The first pass takes no entries and gives the count, the second fills a list of that
            // size. The vector ends with this case, so the entries may be used only during the
            // callback.
            if (DecodeDirList(reply, &d, nullptr, 0) != DecodeError::None)
                break;
            std::vector<SDListEntry> entries(d.count);
            if (DecodeDirList(reply, &d, entries.data(), entries.size()) != DecodeError::None)
                break;
            return cb.Invoke(h, &d, nullptr);
        }
        case SD_LAN_FILELIST: {
            SDFileList f{};
            if (DecodeFileList(reply, &f, nullptr, 0) != DecodeError::None)
                break;
            std::vector<SDListEntry> entries(f.count);
            if (DecodeFileList(reply, &f, entries.data(), entries.size()) != DecodeError::None)
                break;
            return cb.Invoke(h, &f, nullptr);
        }
        case SD_LAN_SPEED: {
            SDPlaySpeedResp s{};
            if (DecodeSpeedResp(reply, &s) == DecodeError::None)
                return cb.Invoke(h, &s, nullptr);
            break;
        }
        case SD_LAN_POS: {
            SDPlayPosResp p{};
            if (DecodePosResp(reply, &p) == DecodeError::None)
                return cb.Invoke(h, &p, nullptr);
            break;
        }
        case SD_LAN_DOWN: {
            SDDownResp d{};
            if (DecodeDownResp(reply, &d) == DecodeError::None)
                return cb.Invoke(h, &d, nullptr);
            break;
        }
        default:
            break;
        }
    }
    QoWriteLog(4, "local: card operation %d failed (%ld)", op, static_cast<long>(failure));
    // A failure is a null record with a code in the last argument, and that code is never 0. No
    // readable reply gives -1 and a camera's code 5 gives 5; a reply with code 0 whose body did
    // not decode gives 2.
    cb.Invoke(h, nullptr, AsPointer(failure != 0 ? failure : 2));
}

} // namespace
} // namespace local

using namespace local;

extern "C" {

QMX_API int QMX_StartDescover(const char* group, int port) { return Lib().StartDiscovery(group, port); }

// Blocks until the threads have ended; requests still queued complete as failures, through their
// callbacks, before it returns.
QMX_API int QMX_StopDescover(void)
{
    Lib().StopDiscovery();
    return 1;
}

// Kinds used by this library: 0 and 1 for a camera online and offline, 2 for a get reply, 3 for a
// set reply, 5 for a login, and operation + 1 for card replies.
QMX_API int QMX_SetCallBack(int kind, LocalCallBack callback, void* context)
{
    return Lib().Callbacks().Set(kind, callback, context) ? 1 : 0;
}

QMX_API int QMX_Login(const char* devId, const char* user, const char* password)
{
    if (!devId)
        return 0;
    const std::string text = EncodeLogin(Lib().Head(devId, user, password, false));
    const std::string id = devId;
    return Lib().Submit(devId, 5, text, [id](const Handler& h, const std::string& reply) {
        ReplyHead head;
        std::intptr_t extra = 2;
        // Codes 0 and 1 pass through; another code, such as 7, gives 2, and so does a missing or
        // unreadable reply.
        if (!reply.empty() && DecodeReplyHead(reply, &head) == DecodeError::None)
            extra = head.errorCode == 0 ? 0 : head.errorCode == 1 ? 1 : 2;
        std::string copy = id;
        Lib().Callbacks().Invoke(h, copy.data(), AsPointer(extra));
    });
}

QMX_API int QMX_GetParam(const char* devId, const char* user, const char* password, DevParamRecord* request,
                         ParamMask mask)
{
    if (!devId)
        return 0;
    std::string text;
    if (!EncodeGetParam(Lib().Head(devId, user, password, false), request, mask, &text))
        return 0;
    return Lib().Submit(devId, 2, text, [](const Handler& h, const std::string& reply) {
        // The record takes more than 18 KB, so the heap keeps it off the camera thread's stack. It
        // is freed when the lambda ends, as got is, so the callback must copy what it wants to
        // keep.
        auto record = std::make_unique<DevParamRecord>();
        ParamMask got{};
        ReplyHead head;
        // Starts as an error, so no reply, an unreadable head and a nonzero code all end in the
        // callback with two nulls.
        DecodeError e = DecodeError::MissingElement;
        if (!reply.empty() && DecodeReplyHead(reply, &head) == DecodeError::None && head.errorCode == 0)
            e = DecodeParamReply(reply, record.get(), &got);
        if (e != DecodeError::None) {
            if (!reply.empty())
                QoWriteLog(4, "local: get reply refused: %s", DecodeErrorText(e));
            return Lib().Callbacks().Invoke(h, nullptr, nullptr);
        }
        Lib().Callbacks().Invoke(h, record.get(), &got);
    });
}

QMX_API int QMX_SetParam(const char* devId, const char* user, const char* password, DevParamRecord* record,
                         ParamMask mask)
{
    if (!devId || !record)
        return 0;
    std::string text;
    if (!EncodeSetParam(Lib().Head(devId, user, password, false), *record, mask, &text)) {
        QoWriteLog(4, "QMX_SetParam(%s): the record cannot be sent (sensor count above 32)", devId);
        return 0;
    }
    return Lib().Submit(devId, 3, text, [](const Handler& h, const std::string& reply) {
        ReplyHead head;
        // The result travels in the first argument here, not in the last as for a login: the
        // camera's code, 0 for success, or -1 without a readable reply.
        std::intptr_t status = -1;
        if (!reply.empty() && DecodeReplyHead(reply, &head) == DecodeError::None)
            status = head.errorCode;
        Lib().Callbacks().Invoke(h, AsPointer(status), nullptr);
    });
}

QMX_API int QMX_LanSD(const char* devId, int operation, void* request)
{
    // The request text uses the text operation's number, but the reply goes to the callback of the
    // LAN operation + 1. The download has no number of its own among the text operations, so 22 is
    // used as it is and its reply goes to kind 23.
    int textOp = 0;
    switch (operation) {
    case SD_LAN_DIRLIST: textOp = SD_TEXT_DIRLIST; break;
    case SD_LAN_FILELIST: textOp = SD_TEXT_FILELIST; break;
    case SD_LAN_PLAY: textOp = SD_TEXT_PLAY; break;
    case SD_LAN_SPEED: textOp = SD_TEXT_SPEED; break;
    case SD_LAN_POS: textOp = SD_TEXT_POS; break;
    case SD_LAN_DOWN: textOp = SD_LAN_DOWN; break;
    default: return 0;
    }
    if (!devId || !request)
        return 0;
    std::string text;
    if (!EncodeSD(Lib().Head(devId, nullptr, nullptr, true), textOp, request, &text))
        return 0;
    return Lib().Submit(devId, operation + 1, text,
                        [operation](const Handler& h, const std::string& reply) { DeliverSD(operation, h, reply); });
}

// Waits on the caller's thread and returns the outcome itself; no callback is involved.
QMX_API int QMX_NotifyUpgrade(const char* devId, const char* address, int port)
{
    if (!devId || !IsDotted(address) || port < 1 || port > 65535)
        return 0;
    const std::string text = EncodeUpgrade(Lib().Head(devId, nullptr, nullptr, true), address, port);
    std::string reply;
    ReplyHead head;
    // The order matters: the head must be decoded before its id and code are read. The id is
    // compared here because Exchange does not do it.
    if (!Lib().Exchange(devId, text, &reply) || DecodeReplyHead(reply, &head) != DecodeError::None ||
        head.devId != devId || head.errorCode != 0) {
        QoWriteLog(4, "QMX_NotifyUpgrade(%s, %s, %d) failed", devId, address, port);
        return 0;
    }
    return 1;
}

QMX_API int QMX_Encode_GetParam(const char* devId, const char* serial, unsigned int type, DevParamRecord* request,
                                ParamMask mask, char* text, int* length)
{
    std::string out;
    if (!devId || !EncodeGetParam(AccountHead(devId, serial, type), request, mask, &out))
        return 0;
    return WriteOut(out, text, length);
}

QMX_API int QMX_Encode_SetParam(const char* devId, const char* serial, unsigned int type, DevParamRecord* record,
                                ParamMask mask, char* text, int* length)
{
    std::string out;
    if (!devId || !record || !EncodeSetParam(AccountHead(devId, serial, type), *record, mask, &out))
        return 0;
    return WriteOut(out, text, length);
}

QMX_API int QMX_Encode_SD(const char* devId, int operation, void* request, char* text, int* length)
{
    std::string out;
    // Takes 0, 2, 4, 6 and 8; odd numbers and the LAN download's 22 are refused. The head carries
    // an empty serial and type 0.
    if (!devId || operation < 0 || operation > 8 || operation % 2 != 0 ||
        !EncodeSD(AccountHead(devId, nullptr, 0), operation, request, &out))
        return 0;
    return WriteOut(out, text, length);
}

QMX_API int QMX_Decode_Param(const char* text, DevParamRecord* record, ParamMask* mask)
{
    if (!text || !record || !mask)
        return 0;
    ReplyHead head;
    // Checked before the body, so a reply with an error code leaves record and mask untouched.
    if (DecodeReplyHead(text, &head) != DecodeError::None || head.errorCode != 0)
        return 0;
    return DecodeParamReply(text, record, mask) == DecodeError::None ? 1 : 0;
}

QMX_API int QMX_Free_Param(RfSensorEntry*)
{
    // The decoder keeps the sensor table inside the record: nothing to free.
    return 1;
}

// A list takes two calls: pass 0 gives the count, then the caller sets entries and count and calls
// again with pass 1. The message type alone decides what record is cast to, so the caller must
// pass the structure that fits the text.
QMX_API int QMX_Decode_SD(void* record, const char* text, int pass)
{
    if (!record || !text || (pass != 0 && pass != 1))
        return 0;
    ReplyHead head;
    if (DecodeReplyHead(text, &head) != DecodeError::None)
        return 0;
    // Comes before the error code check, so a play reply with a nonzero code can still fill the
    // record.
    if (head.type == "MSG_GET_REC_VIDEO_RESP")
        return DecodePlayResp(text, static_cast<SDPlayResp*>(record)) == DecodeError::None;
    if (head.errorCode != 0)
        return 0;
    if (head.type == "MSG_SD_DIRLIST_RESP") {
        auto* d = static_cast<SDDirList*>(record);
        SDListEntry* entries = pass == 1 ? d->entries : nullptr;
        // In pass 1 the caller's count is the room at entries: with 3 there and 5 in the reply, at
        // most 3 are written. Pass 0 reads nothing from the record.
        const std::size_t capacity = pass == 1 ? d->count : 0;
        // Decoded into a local first, so a failed decode leaves the caller's structure as it was.
        SDDirList out{};
        if (DecodeDirList(text, &out, entries, entries ? capacity : 0) != DecodeError::None)
            return 0;
        *d = out;
        return 1;
    }
    if (head.type == "MSG_SD_FILELIST_RESP") {
        auto* f = static_cast<SDFileList*>(record);
        SDListEntry* entries = pass == 1 ? f->entries : nullptr;
        const std::size_t capacity = pass == 1 ? f->count : 0;
        SDFileList out{};
        if (DecodeFileList(text, &out, entries, entries ? capacity : 0) != DecodeError::None)
            return 0;
        *f = out;
        return 1;
    }
    if (head.type == "MSG_SET_REC_VIDEO_SPD_RESP")
        return DecodeSpeedResp(text, static_cast<SDPlaySpeedResp*>(record)) == DecodeError::None;
    if (head.type == "MSG_SET_REC_VIDEO_POS_RESP")
        return DecodePosResp(text, static_cast<SDPlayPosResp*>(record)) == DecodeError::None;
    if (head.type == "MSG_DOWN_REC_VIDEO_RESP")
        return DecodeDownResp(text, static_cast<SDDownResp*>(record)) == DecodeError::None;
    return 0;
}

} // extern "C"
