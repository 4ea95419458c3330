// The camera's identity, states, accessors and the base results of the stream
// and memory-card slots.
#include "zelvaro/camera/camera.h"

#include <cstring>

#include "platform/local/records/text_field.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/window_table.h"
#include "platform/win/sync.h"
#include "zelvaro/camera/camera_messages.h"

using local::FieldText;
using local::SetFieldText;

namespace {
// Atomic because UpdateLocation may read it on a library thread while SetMainWindow stores another
// window.
std::atomic<HWND> g_mainWindow{nullptr};

template <std::size_t N>
std::string Text(const char (&field)[N])
{
    return std::string(FieldText(field));
}
} // namespace

CCamera::CCamera()
{
    // The records and text arrays have no initializers in the class, so their starting state is
    // set here; the accessors rely on each text field being terminated.
    std::memset(&m_param, 0, sizeof m_param);
    std::memset(&m_sdDirList, 0, sizeof m_sdDirList);
    std::memset(m_sdDirEntries, 0, sizeof m_sdDirEntries);
    std::memset(&m_sdFileList, 0, sizeof m_sdFileList);
    std::memset(m_sdFileEntries, 0, sizeof m_sdFileEntries);
    std::memset(&m_sdPlayResp, 0, sizeof m_sdPlayResp);
    std::memset(&m_sdPlayPosResp, 0, sizeof m_sdPlayPosResp);
    std::memset(&m_sdPlaySpeedResp, 0, sizeof m_sdPlaySpeedResp);
    std::memset(&m_sdDownResp, 0, sizeof m_sdDownResp);
    for (char* field : {m_szDevId, m_szSerial, m_szIp, m_szLocation, m_szSysVersion, m_szAppVersion, m_szRelaySvr,
                        m_szUser, m_szPassword, m_szP2PSvr, m_szSDPlayFile, m_szClientId, m_szDownFile})
        field[0] = '\0';
    std::memset(m_szPassword, 0, sizeof m_szPassword);
    // Done last: once the camera has a table id, a callback can reach it through the table, so the
    // fields above must already be readable.
    m_nTableId = CCameraTable::Add(this);
}

CCamera::~CCamera()
{
    // The order matters. Leaving the table first keeps new callbacks out, then the download worker
    // is joined, and only then may the queue entries it uses be deleted below.
    Retire();
    StopDownloads();
    // A card playback would go on drawing into its window.
    CCamera::SDStopPlay();
    for (ST_DOWNRECFILE* entry : m_lstDown)
        delete entry;
    m_lstDown.clear();
    if (m_hEvMsgOK)
        CloseHandle(m_hEvMsgOK);
    m_hEvMsgOK = nullptr;
}

void CCamera::Retire()
{
    // Id 0 means not in the table, so a second call does nothing. That lets a derived destructor
    // and this class's destructor both call Retire.
    if (m_nTableId != 0)
        CCameraTable::Remove(m_nTableId);
    m_nTableId = 0;
}

bool CCamera::IsMulChnDev(std::uint32_t t)
{
    return t == 0xA1008 || t == 0xA1208 || t == 0xC1008 || t == 0xC1208 || t == 1001;
}

bool CCamera::IsExtParamDev(std::uint32_t t)
{
    // 401 is 0x191, whose third byte is 0, so it would fail the byte test below and needs its own
    // case.
    if (t == 401)
        return true;
    // Each of the three low bytes must be non-zero; the top byte is not looked at. 0xB1008 has 08,
    // 10 and 0B and passes, while 1001 (0x3E9) has a third byte of 0 and fails. The four
    // multi-channel codes would pass the byte test too, so they are excluded by name.
    const bool lowBytesSet = (t & 0xFF) != 0 && ((t >> 8) & 0xFF) != 0 && ((t >> 16) & 0xFF) != 0;
    return lowBytesSet && t != 0xA1008 && t != 0xA1208 && t != 0xC1008 && t != 0xC1208;
}

std::mutex& CCamera::LanSubmitLock()
{
    // A function-local static is built once, on first use, even when two threads arrive together.
    // All cameras get this same mutex.
    static std::mutex lock;
    return lock;
}

void CCamera::SetMainWindow(HWND wnd) { g_mainWindow = wnd; }
HWND CCamera::GetMainWindow() { return g_mainWindow; }

void CCamera::PostToOwner(UINT message, WPARAM wParam, LPARAM lParam) const
{
    // Read once, so the window that is checked is the one posted to even if SetOwner runs in
    // between.
    const HWND owner = m_hOwner;
    if (owner && IsWindow(owner))
        PostMessage(owner, message, wParam, lParam);
}

int CCamera::InitFromLanInfo(const LanDevInfo* info)
{
    if (!info)
        return 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_bLan = 1;
        SetFieldText(m_szDevId, FieldText(info->devId));
        m_nType = info->type;
        SetFieldText(m_szSerial, FieldText(info->serial));
        SetFieldText(m_szIp, FieldText(info->ip));
        m_nPort = info->videoPort;
        SetFieldText(m_szSysVersion, FieldText(info->sysVersion));
        SetFieldText(m_szAppVersion, FieldText(info->appVersion));
        SetFieldText(m_szUser, FieldText(info->user));
        SetFieldText(m_szPassword, FieldText(info->password));
    }
    // From here on the lock must be free: UpdateLocation, SetOnline and SetState2 each take m_lock
    // themselves, and a std::mutex locked twice by one thread would hang.
    const std::string location(FieldText(info->location));
    UpdateLocation(location.c_str());
    // The record's state counts the other way round: 0 becomes online 1, and every other value
    // becomes 0.
    SetOnline(info->state == 0 ? 1 : 0);
    SetState2(static_cast<int>(info->state2));
    return 1;
}

int CCamera::InitFromWanInfo(const ST_DEV_INFO_T* info)
{
    if (!info)
        return 0;
    {
        // User, password, versions and online state are not touched here, so a camera that had
        // them from a LAN record keeps them.
        std::lock_guard<std::mutex> hold(m_lock);
        m_bLan = 0;
        SetFieldText(m_szDevId, FieldText(info->DevId));
        m_nType = static_cast<std::uint32_t>(info->Type);
        SetFieldText(m_szSerial, FieldText(info->DevSn));
        SetFieldText(m_szIp, FieldText(info->DevIp));
        m_nPort = info->DevPort;
        m_nGroup = static_cast<std::uint32_t>(info->Group);
        SetFieldText(m_szRelaySvr, FieldText(info->RelaySvr));
        m_nRelayPort = info->RelayPort;
        SetFieldText(m_szP2PSvr, FieldText(info->P2PSvr));
        m_nP2PPort = info->P2PPort;
    }
    const std::string location(FieldText(info->Locat));
    UpdateLocation(location.c_str());
    return 1;
}

int CCamera::UpdateLocation(const char* name)
{
    if (!name)
        return 0;
    bool changed = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // The new name is cut to the field's size before comparing. A 70-byte name is stored as 63
        // bytes; when the same name arrives again it is cut the same way, compares equal and posts
        // nothing.
        char next[sizeof m_szLocation];
        SetFieldText(next, name);
        if (std::strcmp(next, m_szLocation) != 0) {
            std::memcpy(m_szLocation, next, sizeof next);
            changed = true;
        }
    }
    // Only the flag leaves the locked block, so the post happens without the lock. With no main
    // window the name is still stored and the result is still 1.
    const HWND main = g_mainWindow;
    if (changed && main && IsWindow(main))
        PostMessage(main, WM_DEV_STATE_CHANGED, Self(), 0);
    return 1;
}

int CCamera::SetOnline(int value)
{
    int previous = 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        previous = m_nOnline;
        m_nOnline = value;
    }
    // The message names the camera but not the value. The owner reads it with GetOnline, which may
    // already return a later value than the one that caused the post.
    if (previous != value)
        PostToOwner(WM_DEV_ONLINE_CHANGED, Self(), 0);
    return previous;
}

int CCamera::SetState2(int value)
{
    int previous = 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        previous = m_nState2;
        m_nState2 = value;
    }
    if (previous != value)
        PostToOwner(WM_DEV_STATE2_CHANGED, Self(), 0);
    return previous;
}

void CCamera::SetClientId(const char* id)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // A null id clears the field.
    SetFieldText(m_szClientId, id ? id : "");
}

CCamera::Address CCamera::CopyAddress() const
{
    // One lock spans all the fields, so a request never mixes the address of two identity updates.
    // The strings are the caller's own copies and stay valid during library calls made without the
    // lock.
    std::lock_guard<std::mutex> hold(m_lock);
    Address a;
    a.devId = Text(m_szDevId);
    a.serial = Text(m_szSerial);
    a.user = Text(m_szUser);
    a.password = Text(m_szPassword);
    a.p2pServer = Text(m_szP2PSvr);
    a.type = m_nType;
    a.p2pPort = m_nP2PPort;
    a.lan = m_bLan != 0;
    return a;
}

// The return value is built while hold still exists, so the copy is complete before the lock is
// released. Text fields therefore go out as std::string and not as pointers into the camera.
#define CAMERA_GETTER(type, name, expr)      \
    type CCamera::name() const               \
    {                                        \
        std::lock_guard<std::mutex> hold(m_lock); \
        return expr;                         \
    }
CAMERA_GETTER(std::string, GetDevId, Text(m_szDevId))
CAMERA_GETTER(std::string, GetSerial, Text(m_szSerial))
CAMERA_GETTER(std::uint32_t, GetType, m_nType)
CAMERA_GETTER(std::string, GetIp, Text(m_szIp))
CAMERA_GETTER(std::uint32_t, GetPort, m_nPort)
CAMERA_GETTER(std::string, GetLocation, Text(m_szLocation))
CAMERA_GETTER(int, GetOnline, m_nOnline)
CAMERA_GETTER(int, GetState2, m_nState2)
CAMERA_GETTER(std::string, GetSysVersion, Text(m_szSysVersion))
CAMERA_GETTER(std::string, GetAppVersion, Text(m_szAppVersion))
CAMERA_GETTER(std::string, GetRelayServer, Text(m_szRelaySvr))
CAMERA_GETTER(std::uint32_t, GetRelayPort, m_nRelayPort)
CAMERA_GETTER(std::uint32_t, GetGroup, m_nGroup)
CAMERA_GETTER(std::string, GetUser, Text(m_szUser))
CAMERA_GETTER(std::string, GetP2PServer, Text(m_szP2PSvr))
CAMERA_GETTER(std::uint32_t, GetP2PPort, m_nP2PPort)
CAMERA_GETTER(std::string, GetClientId, Text(m_szClientId))
CAMERA_GETTER(bool, IsLan, m_bLan != 0)
#undef CAMERA_GETTER

void CCamera::CopyParamRecord(DevParamRecord* out) const
{
    if (!out)
        return;
    // The whole record is copied under one lock, so the caller never sees a group half written by
    // a reply.
    std::lock_guard<std::mutex> hold(m_lock);
    std::memcpy(out, &m_param, sizeof m_param);
}

// The channels' streams (built with the streams): the base results.
int CCamera::Play(HWND, int, int) { return 0; }
int CCamera::Record(const char*, int, int, int, int) { return 0; }
int CCamera::Listen(int) { return 0; }
int CCamera::Speak(int, int) { return 0; }
int CCamera::IsPlaying(int) { return 0; }
int CCamera::IsRecording(int) { return 0; }
int CCamera::IsListening(int) { return 0; }
int CCamera::IsSpeaking(int) { return 0; }
int CCamera::StopAll()
{
    // A virtual call, so a derived camera's own SDStopPlay runs. Its result is dropped: StopAll
    // gives 1 whether or not a playback was active.
    SDStopPlay();
    return 1;
}
// In these base results stopping one channel gives 1, while the all-channel forms give 0.
int CCamera::StopChn(int) { return 1; }
int CCamera::StopAllChn() { return 0; }
int CCamera::StopPlay(int) { return 1; }
int CCamera::StopPlayAllChn() { return 0; }
int CCamera::StopRecord(int) { return 1; }
int CCamera::StopRecordAllChn() { return 0; }
int CCamera::StopListen(int) { return 1; }
int CCamera::StopListenAllChn() { return 0; }
int CCamera::StopSpeak(int) { return 1; }
int CCamera::StopSpeakAllChn() { return 0; }
// -1 and not 0, because 0 is a usable play id: OnSDPlayResp accepts every id from 0 up.
int CCamera::GetPlayId(int) { return -1; }
int CCamera::GetPlayStream(int) { return 0; }
int CCamera::GetRecordStream(int) { return 0; }
int CCamera::GetChnByTreeItem(HTREEITEM) { return 0; }
int CCamera::OnLanAddrChanged() { return 1; }

