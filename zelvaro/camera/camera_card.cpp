// The camera's memory card: folder and file lists, the remote playback with its
// position and speed, and the replies that come back for them. Requests go by
// the LAN flag (local library record, or a request text carried by Ruviru);
// replies arrive on the library's or Ruviru's threads and are copied in under
// the camera's lock before the owner hears of them.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/local/qmx_local.h"
#include "platform/local/records/text_field.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/window_table.h"
#include "platform/video/kavex_video.h"
#include "ruviru/ruviru.h"
#include "util/log.h"
#include "zelvaro/camera/camera.h"
#include "zelvaro/camera/camera_messages.h"

using local::FieldText;
using local::SetFieldText;

namespace {

constexpr int kSDTextSize = 10000;
// Has to equal the 100 of the camera's entry arrays and of the Copy functions' parameters: the
// templates below take arrays by reference and bind only to this exact size.
constexpr int kListRoom = 100;

const char* OrEmpty(const char* s) { return s ? s : ""; }

void LogDropped(const char* name, void* data, void* extra, void* context)
{
    QoWriteLog(5, "%s pParam=%d, pType=%d, pCaller=%d", name,
               static_cast<int>(reinterpret_cast<std::intptr_t>(data)),
               static_cast<int>(reinterpret_cast<std::intptr_t>(extra)),
               static_cast<int>(reinterpret_cast<std::intptr_t>(context)));
}

// Copies a list reply's header and at most 100 of its entries into the cache;
// the count says how many are held.
template <class Header>
void KeepList(Header& cache, SDListEntry (&area)[kListRoom], const Header& reply)
{
    // This also copies the reply's entries pointer, which leads into the sender's memory. It is
    // replaced at the end, before the lock the callers hold is released.
    std::memcpy(&cache, &reply, sizeof cache);
    // Without this, names from an earlier, longer list would stay behind the new ones.
    std::memset(area, 0, sizeof area);
    std::uint32_t held = 0;
    // A reply with 250 entries keeps 100; one with a count of 5 but a null pointer keeps 0.
    if (reply.entries != nullptr)
        held = reply.count < kListRoom ? reply.count : kListRoom;
    for (std::uint32_t i = 0; i < held; ++i) {
        std::memcpy(area[i].name, reply.entries[i].name, sizeof area[i].name);
        // A name that fills the whole field has no terminator of its own, so its last byte is
        // given up for one.
        area[i].name[sizeof area[i].name - 1] = '\0';
    }
    cache.devId[sizeof cache.devId - 1] = '\0';
    cache.count = held;
    cache.entries = held > 0 ? area : nullptr;
}

template <class Header>
void CopyList(const Header& cache, const SDListEntry (&area)[kListRoom], Header* header,
              SDListEntry (&entries)[kListRoom])
{
    std::memcpy(header, &cache, sizeof cache);
    std::memcpy(entries, area, sizeof area);
    // The copied header still points at the camera's own array, which may only be read under the
    // lock, so it is turned to the caller's array.
    header->entries = cache.entries ? entries : nullptr;
}

} // namespace

int CCamera::SendSDRequest(int lanOperation, int textOperation, void* request, LocalCallBack reply)
{
    // Works on a copy of the address, so m_lock is not held during the library calls below.
    const Address a = CopyAddress();
    if (a.lan) {
        // The handler goes with this request only.
        return SubmitLan(lanOperation + 1, reply, Context(),
                         [&] { return QMX_LanSD(a.devId.c_str(), lanOperation, request) != 0 ? 1 : 0; });
    }
    if (textOperation < 0)
        return 0;
    std::vector<char> text(kSDTextSize, '\0');
    // Goes in as the size of the text buffer.
    int length = kSDTextSize;
    if (!QMX_Encode_SD(a.devId.c_str(), textOperation, request, text.data(), &length))
        return 0;
    // Here 0 means success, whereas the QMX calls above report success with a non-zero value. Both
    // are turned into 1 for sent and 0 for not sent.
    return KavexRuviru_OperateSDcard(a.devId.c_str(), text.data(), a.p2pServer.c_str(),
                                     static_cast<int>(a.p2pPort)) == 0
               ? 1
               : 0;
}

int CCamera::SDGetDirList(const char* path, int start, int count)
{
    // Start and count must be at least 1 here, while the file list below also accepts 0. A null
    // path is sent as an empty one here but refused there.
    if (start <= 0 || count <= 0)
        return -1;
    SDDirReq r{};
    SetFieldText(r.path, OrEmpty(path));
    r.start = static_cast<std::uint32_t>(start);
    r.count = static_cast<std::uint32_t>(count);
    // The send result is dropped, so 1 only says that the arguments were accepted. The list itself
    // arrives later through Notify_SD_GetDirLst.
    SendSDRequest(SD_LAN_DIRLIST, SD_TEXT_DIRLIST, &r, &CCamera::OnLocalSDDirListResp);
    return 1;
}

int CCamera::SDGetFileList(const char* path, const char* startTime, int minutes, int start, int count)
{
    if (!path || !startTime || minutes < 0 || start < 0 || count < 0)
        return -1;
    SDFileReq r{};
    SetFieldText(r.path, path);
    SetFieldText(r.startTime, startTime);
    r.minutes = static_cast<std::uint32_t>(minutes);
    r.start = static_cast<std::uint32_t>(start);
    r.count = static_cast<std::uint32_t>(count);
    SendSDRequest(SD_LAN_FILELIST, SD_TEXT_FILELIST, &r, &CCamera::OnLocalSDFileListResp);
    return 1;
}

int CCamera::Notify_SD_GetDirLst(const SDDirList* reply, void*)
{
    if (!reply)
        return -1;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // A reply for another device must not replace this camera's list. The comparison is
        // bounded by the field size because the reply's id may fill its field without a
        // terminator.
        if (std::strncmp(reply->devId, m_szDevId, sizeof reply->devId) != 0)
            return -1;
        KeepList(m_sdDirList, m_sdDirEntries, *reply);
        // KeepList terminates the device id and the entry names; the path is left to be done here.
        m_sdDirList.path[sizeof m_sdDirList.path - 1] = '\0';
    }
    PostToOwner(WM_SD_DIRLIST_RESP, Self(), 0);
    return 1;
}

int CCamera::Notify_SD_GetFlLst(const SDFileList* reply, void*)
{
    if (!reply)
        return -1;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (std::strncmp(reply->devId, m_szDevId, sizeof reply->devId) != 0)
            return -1;
        KeepList(m_sdFileList, m_sdFileEntries, *reply);
    }
    // Posted only after the cache is complete, so an owner that reacts with CopySDFileList finds
    // this list or a newer one.
    PostToOwner(WM_SD_FILELIST_RESP, Self(), 0);
    return 1;
}

void CCamera::CopySDDirList(SDDirList* header, SDListEntry (&entries)[100]) const
{
    if (!header)
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    CopyList(m_sdDirList, m_sdDirEntries, header, entries);
}

void CCamera::CopySDFileList(SDFileList* header, SDListEntry (&entries)[100]) const
{
    if (!header)
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    CopyList(m_sdFileList, m_sdFileEntries, header, entries);
}

bool CCamera::IsSDPlaying() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_bSDPlaying != 0;
}

int CCamera::GetSDPlayId() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_nSDPlayId;
}

int CCamera::SDPlay(const char* file, HWND wnd, int speed)
{
    SDPlayReq r{};
    bool lan = true;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Refuses only a playback that is open or opening. While an earlier request still waits
        // for its reply, a new call goes through and replaces the file, window and speed that the
        // reply will use.
        if (m_bSDPlaying || m_bSDOpening)
            return 0;
        SetFieldText(m_szSDPlayFile, OrEmpty(file));
        m_hSDPlayWnd = wnd;
        m_nSDPlaySpeed = speed;
        // An empty name gives 1 although nothing is sent and no reply will follow.
        if (m_szSDPlayFile[0] == '\0')
            return 1;
        // Set before the request goes out, since the reply can arrive on another thread before
        // SendSDRequest returns. Clearing the stop flag keeps an older stop from cancelling this
        // playback.
        m_bSDRequested = true;
        m_bSDStopAsked = false;
        lan = m_bLan != 0;
        SetFieldText(r.clientId, FieldText(m_szClientId));
        std::memcpy(r.file, m_szSDPlayFile, sizeof m_szSDPlayFile);
    }
    r.speed = static_cast<std::uint32_t>(speed);
    // Only the account path fills these two fields; on the LAN they stay zero.
    if (!lan) {
        SetFieldText(r.proto, "TCP");
        SetFieldText(r.mode, "S");
    }
    if (!SendSDRequest(SD_LAN_PLAY, SD_TEXT_PLAY, &r, &CCamera::OnLocalSDPlayResp)) {
        std::lock_guard<std::mutex> hold(m_lock);
        // Left set, it would make a later SDStopPlay note a stop for a reply that never comes.
        m_bSDRequested = false; // no reply will come
    }
    return 1;
}

int CCamera::OnSDPlayResp(const SDPlayResp* reply, void*)
{
    if (!reply)
        return 0;
    const Address a = CopyAddress();
    std::string ip, file, clientId;
    HWND wnd = nullptr;
    int speed = 1;
    std::uint32_t port = 0;
    bool stopped;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // A repeated reply is ignored while a stream is open or opening, so one playback never
        // opens two streams.
        if (m_bSDPlaying || m_bSDOpening)
            return 0;
        std::memcpy(&m_sdPlayResp, reply, sizeof m_sdPlayResp);
        // The view stopped the playback before its reply came: it waits for
        // nothing more, and nothing is opened.
        stopped = m_bSDStopAsked;
        m_bSDRequested = false;
        m_bSDStopAsked = false;
        if (reply->status == 0 && !stopped) {
            // Requested turns into opening under a single lock, so SDStopPlay on another thread
            // always finds one of the two set. What the opening needs is copied here because the
            // stream is opened without the lock.
            m_bSDOpening = true;
            ip = FieldText(m_szIp);
            port = m_nPort;
            file = FieldText(m_szSDPlayFile);
            clientId = FieldText(m_szClientId);
            wnd = m_hSDPlayWnd;
            speed = m_nSDPlaySpeed;
        }
    }
    if (stopped) {
        QoWriteLog(3, "SDPlay %s: stopped before its reply came", a.devId.c_str());
        return 0;
    }
    if (reply->status != 0) {
        PostToOwner(WM_SD_PLAY_FAILED, 0, 0);
        return 0;
    }
    // Sent before the stream is opened, so a failure further down has to be announced as well.
    PostCopyToOwner(WM_SD_PLAY_STARTED, *reply);

    char key[80];
    // The prefix takes 7 bytes, the id at most 64 and the terminator 1: 72 of the 80 available.
    std::snprintf(key, sizeof key, "SDcard:%.64s", a.devId.c_str());
    const int playId = KavexVideo_GetFreeId(key);
    bool started = false;
    // With a negative id nothing is opened, started stays false and the owner gets the failure
    // message below.
    if (playId >= 0) {
        // The two libraries report success differently: the LAN call with a non-zero value, the
        // Ruviru call with 0.
        if (a.lan)
            started = Kavex_Multicast_SDLanPlay(playId, wnd, a.devId.c_str(), ip.c_str(), static_cast<int>(port),
                                                a.user.c_str(), a.password.c_str(), file.c_str(), clientId.c_str(),
                                                speed, &CCamera::OnSDPlayEvent, Context()) != 0;
        else
            started = KavexRuviru_SD_PlayVideo(playId, wnd, a.devId.c_str(), file.c_str(), speed,
                                               a.p2pServer.c_str(), static_cast<int>(a.p2pPort),
                                               &CCamera::OnSDPlayEvent, Context()) == 0;
        // What the library prepared for a refused play goes with it.
        if (!started)
            KavexVideo_Stop(playId);
    }
    bool stopNow = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Opening ends and playing begins in one locked step. A stop that came earlier left its
        // flag and is honoured here; one that comes later finds m_bSDPlaying set and closes the
        // stream itself.
        m_bSDOpening = false;
        stopNow = started && m_bSDStopAsked;
        m_bSDStopAsked = false;
        if (started && !stopNow) {
            m_bSDPlaying = 1;
            m_nSDPlayId = playId;
        }
    }
    if (stopNow) {
        // A stop that came while the stream opened: the view saw the start
        // and has let the playback go.
        StopSDStream(playId, a.lan, a.devId);
        return 0;
    }
    if (!started) {
        // The view saw the start; it must see the failure too.
        PostToOwner(WM_SD_PLAY_FAILED, 0, 0);
        return 0;
    }
    return 1;
}

void CCamera::OnSDPlayEvent(int event, void* context)
{
    // The context is a table id and not a pointer. Once the camera has left the table the lookup
    // finds nothing and the event is dropped; while the hold lasts, Retire waits.
    CCameraTable::Hold camera(context);
    if (camera)
        camera->PostToOwner(WM_SD_PLAY_EVENT, static_cast<WPARAM>(event), 0);
}

int CCamera::SendSDPlayCtrl(int lanOperation, int textOperation, int value, LocalCallBack reply,
                            const char* failLog)
{
    SDPlayCtrlReq r{};
    std::string devId;
    bool lan = true;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // A playback that is still requested or opening does not count yet, so position and speed
        // changes give 0 until the stream runs.
        if (!m_bSDPlaying)
            return 0;
        SetFieldText(r.clientId, FieldText(m_szClientId));
        std::memcpy(r.file, m_szSDPlayFile, sizeof m_szSDPlayFile);
        devId = FieldText(m_szDevId);
        lan = m_bLan != 0;
    }
    r.value = static_cast<std::uint32_t>(value);
    if (!lan) {
        // The device knows the client by its P2P connection's id.
        char puc[128] = {};
        if (KavexRuviru_GetPUCid(puc, sizeof puc, devId.c_str()) != 0) {
            QoWriteLog(5, "%s", failLog);
            return 0;
        }
        // Replaces the camera's own client id, so on the account path the id stored with
        // SetClientId is not sent.
        SetFieldText(r.clientId, puc);
    }
    // The send result is dropped: 1 means that a playback was active and the request was built,
    // not that it went out.
    SendSDRequest(lanOperation, textOperation, &r, reply);
    return 1;
}

int CCamera::SDPlayPosReq(int position)
{
    return SendSDPlayCtrl(SD_LAN_POS, SD_TEXT_POS, position, &CCamera::OnLocalSDPlayPosResp,
                          "SDPlayPosReq KavexRuviru_GetPUCid false!");
}

int CCamera::SDPlaySpeedReq(int speed)
{
    return SendSDPlayCtrl(SD_LAN_SPEED, SD_TEXT_SPEED, speed, &CCamera::OnLocalSDPlaySpeedResp,
                          "SDPlaySpeedReq false!");
}

int CCamera::OnSDPlayPosResp(const SDPlayPosResp* reply, void*)
{
    if (!reply)
        return 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // The cache keeps only the latest reply, and it is stored whether or not a playback is
        // active.
        std::memcpy(&m_sdPlayPosResp, reply, sizeof m_sdPlayPosResp);
    }
    // The owner gets its own copy of this very reply, so a later one that overwrites the cache
    // does not change a message still in the queue.
    PostCopyToOwner(WM_SD_PLAYPOS_RESP, *reply);
    return 1;
}

int CCamera::OnSDPlaySpeedResp(const SDPlaySpeedResp* reply, void*)
{
    if (!reply)
        return 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        std::memcpy(&m_sdPlaySpeedResp, reply, sizeof m_sdPlaySpeedResp);
    }
    PostCopyToOwner(WM_SD_PLAYSPEED_RESP, *reply);
    return 1;
}

int CCamera::SDStopPlay()
{
    int playId = -1;
    std::string devId;
    bool lan = true;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_bSDPlaying) {
            // Not active yet: a playback under way is not started (the
            // reply's handler sees the flag), one opening is stopped.
            if (m_bSDRequested || m_bSDOpening)
                m_bSDStopAsked = true;
            // 1 when a stream is being opened, which OnSDPlayResp will then close; 0 when the
            // playback was only requested or there was none.
            return m_bSDOpening ? 1 : 0;
        }
        // The id is taken and the state cleared under one lock. Of two stops at the same time only
        // one sees m_bSDPlaying set, so the stream is closed once.
        playId = m_nSDPlayId;
        devId = FieldText(m_szDevId);
        lan = m_bLan != 0;
        m_nSDPlayId = -1;
        m_szSDPlayFile[0] = '\0';
        m_bSDPlaying = 0;
    }
    // Called without the lock, using the copies taken above.
    StopSDStream(playId, lan, devId);
    return 1;
}

void CCamera::StopSDStream(int playId, bool lan, const std::string& devId)
{
    // A play id has to go back to the library that opened it, so callers pass the LAN flag they
    // copied together with the playback's other data.
    if (lan)
        Kavex_Multicast_Stop(playId);
    else
        KavexRuviru_SD_StopPlay(playId, devId.c_str());
}

void CCamera::OnLocalSDDirListResp(void* data, void* extra, void* context)
{
    // A null context can belong to no camera, so the reply is only logged. The two list callbacks
    // log what they drop; the playback callbacks below drop it silently.
    if (!data || !context) {
        LogDropped("OnLocalSetParamResp", data, extra, context);
        return;
    }
    CCameraTable::Hold camera(context);
    if (camera)
        camera->Notify_SD_GetDirLst(static_cast<const SDDirList*>(data), extra);
}

void CCamera::OnLocalSDFileListResp(void* data, void* extra, void* context)
{
    if (!data || !context) {
        LogDropped("OnLocalSetParamResp", data, extra, context);
        return;
    }
    CCameraTable::Hold camera(context);
    if (camera)
        camera->Notify_SD_GetFlLst(static_cast<const SDFileList*>(data), extra);
}

void CCamera::OnLocalSDPlayResp(void* data, void* extra, void* context)
{
    if (!data || !context)
        return;
    // The hold lasts until OnSDPlayResp returns, including the time it takes to open the stream,
    // so a camera being destroyed waits for that in Retire.
    CCameraTable::Hold camera(context);
    if (camera)
        camera->OnSDPlayResp(static_cast<const SDPlayResp*>(data), extra);
}

void CCamera::OnLocalSDPlaySpeedResp(void* data, void* extra, void* context)
{
    if (!data || !context)
        return;
    CCameraTable::Hold camera(context);
    if (camera)
        camera->OnSDPlaySpeedResp(static_cast<const SDPlaySpeedResp*>(data), extra);
}

void CCamera::OnLocalSDPlayPosResp(void* data, void* extra, void* context)
{
    if (!data || !context)
        return;
    // As with the other callbacks, a reply that comes after its camera has left the table finds no
    // entry and is dropped without touching freed memory.
    CCameraTable::Hold camera(context);
    if (camera)
        camera->OnSDPlayPosResp(static_cast<const SDPlayPosResp*>(data), extra);
}
