// The viewer's model of one device: its identity and addresses, online state,
// the cached parameter record, the memory-card caches and the window that
// hears about it. A LAN camera talks to the device through the local library;
// an account camera through request texts the local library builds and the
// streaming library carries. Replies come back on library threads, are copied
// in and announced to the owner with posted messages.
//
// Threads: the GUI thread calls the operations; the local library's thread and
// the streaming library's threads deliver replies (OnGetParam, OnSetParam,
// InitFromLanInfo, SetOnline). m_lock guards every member that those threads
// write and windows read (identity, states, the cached record, the card
// caches); it is held only to copy in or out, never across a library call, a
// post or a wait. Windows read through the accessors, which copy under it.
// Libraries get the camera's table id (CCameraTable) as their context, never
// its address.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/local/qmx_local.h"
#include "platform/local/records/dev_param_record.h"
#include "platform/local/records/lan_dev_info.h"
#include "platform/local/records/param_mask.h"
#include "platform/local/records/sd_replies.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/ui_types.h"
#include "platform/ui/core/window_table.h"
#include "platform/win/win_types.h"
#include "tirvane/wanapi.h"
#include "zelvaro/camera/camera_table.h"

struct TreeItemTag;
using HTREEITEM = TreeItemTag*;

// One memory-card download of the queue. The local path holds a whole local
// path (the card folder alone may take 259 bytes).
#pragma pack(push, 1)
struct ST_DOWNRECFILE {
    char szRemote[128];
    char szLocal[260];
    std::uint32_t nState; // 1 waiting, 2 downloading, 3 done, 4 failed, 5 cancelled (0: a LAN report of 0)
    std::uint32_t nDone;
    std::uint32_t nTotal;
};
#pragma pack(pop)
static_assert(sizeof(ST_DOWNRECFILE) == 400);
enum DownState : std::uint32_t { DOWN_WAITING = 1, DOWN_RUNNING = 2, DOWN_DONE = 3, DOWN_FAILED = 4, DOWN_CANCELLED = 5 };

// The block SetChnStreamParam takes: byte 0 to record 1096, the channel index
// at 129 and the 163-byte per-channel stream block at 133.
inline constexpr std::size_t kChnStreamInputSize = 133 + sizeof(ChnStreamBlock);

class CCamera {
public:
    CCamera();
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;

    // Slot 0.
    virtual ~CCamera();
    // Slots 1 and 2: identity; 1 (0 for a null record).
    virtual int InitFromLanInfo(const LanDevInfo* info);
    virtual int InitFromWanInfo(const ST_DEV_INFO_T* info);
    // Slots 3 to 25: the channels' streams.
    virtual int Play(HWND wnd, int nChn, int stream);
    virtual int Record(const char* folder, int length, int maxSize, int nChn, int stream);
    virtual int Listen(int nChn);
    virtual int Speak(int nChn, int encoding);
    virtual int IsPlaying(int nChn);
    virtual int IsRecording(int nChn);
    virtual int IsListening(int nChn);
    virtual int IsSpeaking(int nChn);
    virtual int StopAll();
    virtual int StopChn(int nChn);
    virtual int StopAllChn();
    virtual int StopPlay(int nChn);
    virtual int StopPlayAllChn();
    virtual int StopRecord(int nChn);
    virtual int StopRecordAllChn();
    virtual int StopListen(int nChn);
    virtual int StopListenAllChn();
    virtual int StopSpeak(int nChn);
    virtual int StopSpeakAllChn();
    virtual int GetPlayId(int nChn);
    virtual int GetPlayStream(int nChn);
    virtual int GetRecordStream(int nChn);
    virtual int GetChnByTreeItem(HTREEITEM item);
    // Slots 26 to 36: ask for a group; 1 whatever happens, the reply comes as slot 57.
    virtual int GetEthParam();
    virtual int GetWifiParam();
    virtual int GetPppoeParam();
    virtual int GetColorParam(int nChn);
    virtual int GetOsdParam();
    virtual int GetAudioParam();
    virtual int GetBaseInfo();
    virtual int GetAlarmParam();
    virtual int GetRfParam();
    virtual int GetMainStreamParam();
    virtual int GetSubStreamParam();
    // Slots 37 to 47: copy into the cache and send; a null input gives 0.
    virtual int Reboot();
    virtual int SetAlarmParam(const AlarmBlock* values);
    virtual int SetColorParam(const ColorBlock* values);
    virtual int SetEthParam(const EthBlock* values);
    virtual int SetLocationParam(const char* text);
    virtual int SetMainStreamParam(const std::uint32_t* values); // 4 u32
    virtual int SetSubStreamParam(const std::uint32_t* values);  // 4 u32
    virtual int SetOsdParam(const OsdBlock* values);
    virtual int SetPppoeParam(const PppoeBlock* values);
    // The 9-byte header and its count of entries (a 4-byte slot cannot carry a pointer).
    virtual int SetRfParam(const RfHeader* header, const RfSensorEntry* entries);
    virtual int SetWifiParam(const WifiBlock* values);
    // Slots 48 to 55: the memory card.
    virtual int SDGetDirList(const char* path, int start, int count);
    virtual int SDGetFileList(const char* path, const char* startTime, int minutes, int start, int count);
    virtual int SDStopPlay();
    virtual int SDPlay(const char* file, HWND wnd, int speed);
    virtual int SDPlayPosReq(int position);
    virtual int SDPlaySpeedReq(int speed);
    virtual int SDDownLoadFile(const char* remote, const char* localPath);
    virtual int SDCancelDownLoadFile(const char* remote);
    // Slot 56: 1 up, 2 down, 3 left, 4 right; 1, or 0 for another direction.
    virtual int PtzControl(int direction);
    // Slot 57: copies the flagged groups of a decoded record and announces each.
    virtual int OnGetParam(const DevParamRecord* record, const ParamMask* mask);
    // Slots 58 to 63: memory-card replies.
    virtual int Notify_SD_GetDirLst(const SDDirList* reply, void* ignored);
    virtual int Notify_SD_GetFlLst(const SDFileList* reply, void* ignored);
    virtual int OnSDPlayResp(const SDPlayResp* reply, void* ignored);
    virtual int OnSDPlayPosResp(const SDPlayPosResp* reply, void* ignored);
    virtual int OnSDPlaySpeedResp(const SDPlaySpeedResp* reply, void* ignored);
    virtual int Notify_SD_DwnRecVd(const SDDownResp* reply, void* ignored);
    // Slot 64: posts WM_PARAM_SET_RESP (camera, result); 0.
    virtual int OnSetParam(std::intptr_t result, std::intptr_t ignored);
    // Slot 65.
    virtual int OnLanAddrChanged();
    // Slots 66 to 69: the two transports.
    virtual int LanGetParam(ParamMask mask, DevParamRecord* request);
    virtual int WanGetParam(ParamMask mask, DevParamRecord* request);
    virtual int LanSetParam(ParamMask mask, DevParamRecord* record, int replyWanted);
    virtual int WanSetParam(ParamMask mask, DevParamRecord* record, int replyWanted);

    // The device kinds of a type code.
    static bool IsMulChnDev(std::uint32_t type);
    static bool IsExtParamDev(std::uint32_t type);
    bool IsMulChnDev() const { return IsMulChnDev(GetType()); }
    bool IsExtParamDev() const { return IsExtParamDev(GetType()); }

    // Replaces the display name (63 bytes kept) and tells the application's
    // main window when it changed; 0 for null, else 1.
    int UpdateLocation(const char* name);
    // Store the value, post the change to the owner; the previous value.
    int SetOnline(int value);
    int SetState2(int value);
    // The device clock to now (UTC + 28,800 s), no reply wanted; the set's result.
    int SyncDevTime();

    // Set by the creator.
    void SetOwner(HWND owner) { m_hOwner = owner; }
    HWND GetOwner() const { return m_hOwner; }
    void SetClientId(const char* id);
    void SetTreeItem(HTREEITEM item) { m_hTreeItem = item; }
    HTREEITEM GetTreeItem() const { return m_hTreeItem; }
    // The window that hears of display name changes: the application's main
    // window, set by it when it starts (null: none).
    static void SetMainWindow(HWND wnd);
    static HWND GetMainWindow();

    // Copies under the camera's lock.
    std::string GetDevId() const;
    std::string GetSerial() const;
    std::uint32_t GetType() const;
    std::string GetIp() const;
    std::uint32_t GetPort() const;
    std::string GetLocation() const;
    int GetOnline() const;
    int GetState2() const;
    std::string GetSysVersion() const;
    std::string GetAppVersion() const;
    std::string GetRelayServer() const;
    std::uint32_t GetRelayPort() const;
    std::uint32_t GetGroup() const;
    std::string GetUser() const;
    std::string GetP2PServer() const;
    std::uint32_t GetP2PPort() const;
    std::string GetClientId() const;
    bool IsLan() const;
    void CopyParamRecord(DevParamRecord* out) const;

    // What libraries get as this camera's context: its table id.
    void* Context() const { return CCameraTable::ContextOf(m_nTableId); }
    // The local library keeps one handler per kind for the whole process and takes
    // it along when a request is submitted: setting it and submitting are one step
    // under one lock, so two cameras' requests on two threads cannot swap handlers.
    template <class Submit>
    static int SubmitLan(int kind, LocalCallBack handler, void* context, Submit submit)
    {
        std::lock_guard<std::mutex> hold(LanSubmitLock());
        QMX_SetCallBack(kind, handler, context);
        return submit();
    }
    static std::mutex& LanSubmitLock();
    // The reply callbacks of the local library (kinds 2 and 3); context = table id.
    static void OnLocalGetParamResp(void* data, void* extra, void* context);
    static void OnLocalSetParamResp(void* data, void* extra, void* context);
    // The memory-card reply callbacks of the local library (kinds 11, 13, 15,
    // 17, 19) and the card playback's events from Ruviru; context = table id.
    static void OnLocalSDDirListResp(void* data, void* extra, void* context);
    static void OnLocalSDFileListResp(void* data, void* extra, void* context);
    static void OnLocalSDPlayResp(void* data, void* extra, void* context);
    static void OnLocalSDPlaySpeedResp(void* data, void* extra, void* context);
    static void OnLocalSDPlayPosResp(void* data, void* extra, void* context);
    static void OnSDPlayEvent(int event, void* context);

    // The card caches, copied under the lock. A list copy's entries point at
    // the caller's 100 entries (null when none are held).
    void CopySDDirList(SDDirList* header, SDListEntry (&entries)[100]) const;
    void CopySDFileList(SDFileList* header, SDListEntry (&entries)[100]) const;
    bool IsSDPlaying() const;
    int GetSDPlayId() const;
    // The download confirmation (kind 23) and Ruviru's download reports; context = table id.
    static void OnLocalSDDownResp(void* data, void* extra, void* context);
    static void OnLanSDDownProgress(const char* file, int done, int total, int state, void* context);
    static void OnWanSDDownProgress(const char* file, int done, int total, int state, void* context);

    // The folder downloads must stay in (the settings' memory-card folder), set
    // by the application; "\" reads as "/". Empty: every download is refused.
    static void SetCardFolder(const char* folder);
    static std::string GetCardFolder();
    // The queue's entries, copied under its lock, in arrival order.
    std::vector<ST_DOWNRECFILE> CopyDownloads() const;
    // The LAN confirmation wait, the worker's step and the silence after which
    // a running download has failed (defaults 5,000, 100 and 60,000 ms).
    void SetDownloadTimes(int confirmMs, int stepMs, int silenceMs);

protected:
    // A channel reads its camera's address and, under the lock, its own name.
    friend class CCameraChannel;

    // The identity fields a request needs, copied under the lock.
    struct Address {
        std::string devId, serial, user, password, p2pServer;
        std::uint32_t type = 0;
        std::uint32_t p2pPort = 0;
        bool lan = true;
    };
    Address CopyAddress() const;

    // Posts to the owner when it is a window.
    void PostToOwner(UINT message, WPARAM wParam, LPARAM lParam) const;
    WPARAM Self() const { return reinterpret_cast<WPARAM>(this); }
    // Posts (copy, 0) to the owner when it is a window: wParam points at a copy
    // the message owns, freed by the window layer after the handler returns.
    template <class T>
    void PostCopyToOwner(UINT message, const T& value) const
    {
        const HWND owner = m_hOwner;
        if (!owner || !IsWindow(owner))
            return;
        auto copy = std::make_unique<T>(value);
        const WPARAM named = reinterpret_cast<WPARAM>(copy.get());
        ui::PostMessageLent(owner, message, named, 0, std::move(copy));
    }

    static ParamMask MaskOf(std::initializer_list<int> groups);
    // Get by the LAN flag, with or without a request record.
    int GetGroups(std::initializer_list<int> groups, DevParamRecord* request = nullptr);
    // Set: copy runs under the lock on the cached record, which is then sent
    // (by the LAN flag) with a reply wanted.
    template <class Copy>
    int SetGroups(std::initializer_list<int> groups, Copy copy);
    int SendSet(ParamMask mask, DevParamRecord* record, int replyWanted);
    // Copies record bytes [first, last] from the given record into the cache.
    void CopyRange(const DevParamRecord& from, std::size_t first, std::size_t last);
    void CopySensors(const DevParamRecord& from);
    // A memory-card request by the LAN flag: on the LAN the reply callback for
    // kind lanOperation + 1 is bound and the record goes with QMX_LanSD; on the
    // account path it is encoded with textOperation (-1: none, not sent) and
    // carried by KavexRuviru_OperateSDcard. 1 when it went out.
    int SendSDRequest(int lanOperation, int textOperation, void* request, LocalCallBack reply);
    // Ends a card playback's stream in the library that carries it.
    static void StopSDStream(int playId, bool lan, const std::string& devId);
    // Position (LAN 18, text 8) and speed (LAN 16, text 6) of the playback.
    int SendSDPlayCtrl(int lanOperation, int textOperation, int value, LocalCallBack reply, const char* failLog);
    // The download worker (camera_download.cpp).
    static unsigned LanDownRecFileProcess(void* self);
    void DownRecFileProcess();
    // The first waiting entry, or null; under m_csDown.
    ST_DOWNRECFILE* SDGetNextWaitDownFile();
    // Starts the entry's download; 1 when it runs.
    int SDDownRecFile(ST_DOWNRECFILE* entry);
    // LAN: the confirmation of one request, its length in *length; false when
    // none came in time, it failed or the worker is stopping.
    bool SDLanDownConfirm(const char* remote, std::uint32_t* length);
    void OnDownConfirm(const SDDownResp* reply);
    void OnDownProgress(const char* file, int done, int total, int state, bool lan);
    void CancelRunning(const std::string& devId, bool lan);
    // Cancels the running download, wakes and joins the worker; the destructor's first step.
    void StopDownloads();
    // Leaves the table, waiting for running callbacks; each most derived
    // destructor calls it first so no callback reaches a half-destroyed camera.
    void Retire();

    mutable std::mutex m_lock;

    DevParamRecord m_param;          // sensor table inline (SensorTable)
    // Memory-card caches.
    SDDirList m_sdDirList;
    SDListEntry m_sdDirEntries[100];
    SDFileList m_sdFileList;
    SDListEntry m_sdFileEntries[100];
    SDPlayResp m_sdPlayResp;
    SDPlayPosResp m_sdPlayPosResp;
    SDPlaySpeedResp m_sdPlaySpeedResp;
    SDDownResp m_sdDownResp;

    char m_szDevId[64];
    char m_szSerial[16];
    std::uint32_t m_nType = 0;
    char m_szIp[16];
    std::uint32_t m_nPort = 0;
    char m_szLocation[64];
    int m_nOnline = 0;
    int m_nState2 = 0;
    char m_szSysVersion[128];
    char m_szAppVersion[128];
    char m_szRelaySvr[16];
    std::uint32_t m_nRelayPort = 0;
    std::uint32_t m_nGroup = 0;
    char m_szUser[64];
    char m_szPassword[128];
    char m_szP2PSvr[16];
    std::uint32_t m_nP2PPort = 0;

    // Memory-card playback.
    int m_bSDPlaying = 0;
    char m_szSDPlayFile[128];
    int m_nSDPlaySpeed = 1;
    HWND m_hSDPlayWnd = nullptr;
    int m_nSDPlayId = -1;
    bool m_bSDOpening = false; // a started reply is opening the stream
    bool m_bSDRequested = false; // a play request waits for its reply
    bool m_bSDStopAsked = false; // SDStopPlay came while requested or opening

    char m_szClientId[64];

    // Memory-card downloads: everything here under m_csDown. A download counts
    // as running from its start to its end report (a cancel included).
    int m_bDownRunning = 0;
    char m_szDownFile[128];
    HANDLE m_hDownThread = nullptr;
    std::list<ST_DOWNRECFILE*> m_lstDown;
    mutable std::recursive_mutex m_csDown;
    int m_bDownThreadEnded = 1;
    HANDLE m_hEvMsgOK = nullptr;
    std::condition_variable_any m_cvDown;    // wakes the worker's step
    void* m_pDownContext = nullptr;          // the table id, for the worker (Retire clears the id)
    bool m_bDownStop = false;                // the camera is going
    bool m_bDownCancel = false;              // the running download was cancelled
    bool m_bDownLan = true;                  // the running download's transport
    std::int64_t m_nDownLastReport = 0;      // ms, steady clock: start or last report
    // LAN confirmations answer requests in order: n-th answer, n-th request.
    std::uint64_t m_nDownAsked = 0;
    std::uint64_t m_nDownAnswered = 0;
    bool m_bDownConfirmed = false;           // the answer of request m_nDownAsked came
    bool m_bDownConfirmOk = false;
    std::uint32_t m_nDownLength = 0;
    int m_nDownConfirmMs = 5000;
    int m_nDownStepMs = 100;
    int m_nDownSilenceMs = 60000;

    int m_bLan = 1;
    std::atomic<HTREEITEM> m_hTreeItem{nullptr};
    std::atomic<HWND> m_hOwner{nullptr};

private:
    std::uint32_t m_nTableId = 0;
};

template <class Copy>
inline int CCamera::SetGroups(std::initializer_list<int> groups, Copy copy)
{
    // The library encodes the record before it returns; a copy keeps replies
    // that land meanwhile out of the text.
    auto record = std::make_unique<DevParamRecord>();
    {
        std::lock_guard<std::mutex> hold(m_lock);
        copy(m_param);
        std::memcpy(record.get(), &m_param, sizeof m_param);
    }
    return SendSet(MaskOf(groups), record.get(), 1);
}
