/*
 * Plays LAN camera video on 128 numbered screens, fed by a CLanPlay channel per screen or by one
 * multicast receiver. A play call prepares the video library's screen, enters a key in the table
 * under myLock, then attaches the ring and starts a channel or leaves the filling to the receiver.
 * Each key change publishes a copy under m_keysLock; ReceiveLoop matches RTP packs against that
 * copy and queues them for the screen found. Shutdown needs its order: receiver, channels, play
 * threads, queues, pool. File downloads use separate slots under m_downLock and touch no screen.
 */
#include "ruviru/lan/multicast_manager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/win/module_path.h"
#include "platform/win/sync.h"
#include "platform/win/tick.h"
#include "util/log.h"
#include "util/process.h"
#include "util/str_helpers.h"

namespace {

constexpr int kMulticastTtl = 10;
constexpr int kRecvBuffer = 262144;

const char* Text(const char* s)
{
    return s ? s : "";
}

// A play id is used directly as the index into m_nodes, so 0 to 127 pass and 128 is refused.
bool ValidPlayId(int playId)
{
    return playId >= 0 && playId < CMan_KavexMulticast::kScreens;
}

// Keys must fit the 64-byte field whole: a cut key would never match.
bool KeyFits(const char* key)
{
    // 63 characters pass, because the NUL takes the last byte; 64 are refused. A null key is
    // refused here too, so callers may hand it on unchecked.
    return key && strnlen(key, 64) < 64;
}

unsigned HandleBits(HANDLE h)
{
    // For log lines only: on a 64-bit system just the low 32 bits of the handle survive.
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(h));
}

} // namespace

CMan_KavexMulticast::CMan_KavexMulticast() : m_pool(CPlayThreadPool::kLan)
{
    for (auto& node : m_nodes) {
        // The ring and its RTP queue point at each other. Both are members of one node in a fixed
        // array of an object that can't be copied, so the pointers hold as long as the manager
        // does.
        node.m_list.m_rtp = &node.m_rtp;
        node.m_rtp.m_queue.m_wakeRing = &node.m_list;
        node.m_rtp.SetSink(LanFrameSink, nullptr);
    }
    m_packs.SetExhaustedHandler(&CMan_KavexMulticast::OnPoolExhausted, this);
}

// Also runs after Terminal. The thread handle is then null, the socket -1 and the screens'
// channels empty, so those steps find nothing to do.
CMan_KavexMulticast::~CMan_KavexMulticast()
{
    StopAll("~CMan_KavexMulticast");
}

void CMan_KavexMulticast::StopAll(const char* who)
{
    // The receive thread takes packs from m_packs and inserts them into the queues, so it must
    // have ended before either is emptied or destroyed.
    StopReceive();
    // Channels write into the rings and the audio ring: they end first. Their
    // screens stay in use, without a channel, until the caller stops them.
    for (auto& node : m_nodes) {
        std::shared_ptr<CLanPlay> channel;
        myLock(who);
        // Only the swap happens under the table lock. Stop waits for the channel's thread, and
        // other callers would spin for all that time.
        channel.swap(node.m_lanPlay);
        myUnlock();
        if (channel)
            channel->Stop();
    }
    {
        std::lock_guard<std::mutex> hold(m_downLock);
        // A stopped download keeps its slot and device id; only SDCancelDown frees a slot.
        for (auto& slot : m_down)
            if (slot.channel)
                slot.channel->Stop();
    }
    m_pool.StopPlayThread();
    // Every queued pack lives in the pool that goes now.
    ClearAllQueues();
    m_packs.Destroy();
}

// ---- table lock ---------------------------------------------------------------

void CMan_KavexMulticast::myLock(const char* who)
{
    int tries = 0;
    // The exchange returns the word's former value: 0 means this caller has just taken the lock, 1
    // that someone holds it. The lock isn't recursive, so a thread that calls myLock again while
    // holding it waits forever.
    while (__atomic_exchange_n(&m_lockWord, 1, __ATOMIC_ACQUIRE) == 1) {
        // The first 2000 failed tries sleep 1 ms each. From try 2001 on, each one logs the
        // holder's name and sleeps lockSuspendMs (2000 by default), and the loop goes on until the
        // lock is free.
        if (++tries > 2000) {
            QoWriteLog(QoLogI, "myLock suspend in '%s', now '%s'this=%x ", m_lockHolder.load(), who, tries);
            Sleep(static_cast<DWORD>(m_times.lockSuspendMs));
        } else {
            Sleep(1);
        }
    }
    m_lockHolder.store(who);
}

void CMan_KavexMulticast::myUnlock()
{
    // The name is cleared before the release; afterwards the next holder may have stored its own,
    // which this would wipe out.
    m_lockHolder.store("");
    __atomic_store_n(&m_lockWord, 0, __ATOMIC_RELEASE);
}

// Lock order is myLock first, then m_keysLock. The receive thread takes only m_keysLock to copy
// the keys, so it never spins behind a table operation.
void CMan_KavexMulticast::PublishKeys()
{
    std::lock_guard<std::mutex> hold(m_keysLock);
    for (int i = 0; i < kScreens; ++i) {
        m_keys.inUse[i] = m_nodes[i].m_inUse.load(std::memory_order_relaxed);
        std::memcpy(m_keys.key[i], m_nodes[i].m_key, sizeof m_keys.key[i]);
        m_keys.split[i] = m_keys.inUse[i] ? SplitScreenKey(m_keys.key[i]) : RtpScreenKey{};
    }
    // Raised while m_keysLock is still held, so that a reader copying under that lock gets a
    // version number that belongs to the keys it copied.
    m_keysVersion.fetch_add(1, std::memory_order_release);
}

void CMan_KavexMulticast::SetNode(LanScreenNode& node, const char* key)
{
    node.m_counter1 = 0;
    node.m_counter2 = 0;
    node.m_addTime = GetTickCount();
    QoStrCopy(node.m_key, sizeof node.m_key, key);
    // The ring is left without a screen (-1) and with kind 0. Callers that play it call AttachRing
    // next; JustKinescope leaves it like this.
    node.m_list.m_ScreenId.store(-1);
    node.m_list.m_kind.store(0);
    // The count rises only if the screen was free before. LockAddNode may give a screen in use a
    // new key, and that must not count twice.
    if (!node.m_inUse.exchange(1))
        m_screenCount.fetch_add(1);
}

// Keys are unique here, but the screen needn't be free. If screen 3 holds "A:0", adding "A:0" to
// screen 5 (or again to 3) gives -2, while adding "B:0" to screen 3 replaces its key and gives 1.
// A bad id gives -1, a bad key -3.
int CMan_KavexMulticast::LockAddNode(int playId, const char* key)
{
    if (!ValidPlayId(playId))
        return -1;
    if (!KeyFits(key))
        return -3;
    myLock("LockAddNode");
    for (auto& node : m_nodes) {
        if (node.m_inUse.load() && std::strcmp(node.m_key, key) == 0) {
            myUnlock();
            return -2;
        }
    }
    SetNode(m_nodes[playId], key);
    PublishKeys();
    myUnlock();
    return 1;
}

// The opposite rule to LockAddNode: the screen must be free (-2 if not), but its key may already
// be on another screen. The other two codes are swapped as well: -1 is a bad key, -3 a bad id.
int CMan_KavexMulticast::LockAddNode_Ex(int playId, const char* key)
{
    if (!KeyFits(key))
        return -1;
    if (!ValidPlayId(playId))
        return -3;
    myLock("LockAddNode_Ex");
    if (m_nodes[playId].m_inUse.load()) {
        myUnlock();
        return -2;
    }
    SetNode(m_nodes[playId], key);
    PublishKeys();
    myUnlock();
    return 1;
}

int CMan_KavexMulticast::LockDelNode(int playId)
{
    if (!ValidPlayId(playId))
        return -1;
    myLock("LockDelNode");
    LanScreenNode& node = m_nodes[playId];
    if (!node.m_inUse.load()) {
        myUnlock();
        return -2;
    }
    node.m_inUse.store(0);
    std::memset(node.m_key, 0, sizeof node.m_key);
    // The key disappears from the receiver's copy before the queue is emptied; in the other order,
    // packs matched in between would stay queued.
    PublishKeys();
    ClearRtpQueue(&node.m_rtp.m_queue);
    node.m_list.m_ScreenId.store(-1);
    node.m_list.m_kind.store(0);
    m_screenCount.fetch_sub(1);
    std::shared_ptr<CLanPlay> channel;
    // The swap leaves the table without a channel, so LockSpeakDevice4Nodes, ChangeIPPort and
    // AudioOpenClose no longer find it once the lock is released.
    channel.swap(node.m_lanPlay);
    myUnlock();
    // Stopped outside the spin lock: the join may take a while.
    if (channel)
        channel->Stop();
    return 1;
}

int CMan_KavexMulticast::LockSpeakDevice4Nodes(int playId, const char* data, int len)
{
    if (!ValidPlayId(playId))
        return 0;
    std::shared_ptr<CLanPlay> channel;
    myLock("LockSpeakDevice4Nodes");
    if (m_nodes[playId].m_inUse.load())
        channel = m_nodes[playId].m_lanPlay;
    myUnlock();
    // Sent after the unlock, so a slow connection doesn't hold up the table; the local reference
    // keeps the channel alive if the screen is removed meanwhile. The result is 1 only when a
    // channel exists and SendTalk succeeds.
    return channel && channel->SendTalk(data, len) ? 1 : 0;
}

// ---- screens --------------------------------------------------------------------

void CMan_KavexMulticast::AttachRing(LanScreenNode& node, int kind, int playId)
{
    // Packs left from the ring's earlier use go first, so that the new stream doesn't start with
    // them.
    ClearRtpQueue(&node.m_rtp.m_queue);
    node.m_list.Attach(kind, playId);
}

int CMan_KavexMulticast::StartChannel(int playId, const char* ip, int port, const char* user,
                                      const char* password, int channel, int stream, bool ocx)
{
    LanScreenNode& node = m_nodes[playId];
    char key[sizeof node.m_key];
    myLock("StartChannel");
    // The key as it stands now identifies this use of the screen; it is compared again once the
    // channel is running.
    std::memcpy(key, node.m_key, sizeof key);
    myUnlock();

    AttachRing(node, 1, playId);
    auto lan = std::make_shared<CLanPlay>();
    // Times, address, ring and audio ring are all set before Start, because the channel's thread
    // runs from then on.
    lan->SetTimes(ChannelTimes());
    lan->InitPlay(&node.m_list, playId, Text(ip), port, Text(user), Text(password), channel, stream);
    lan->SetAudioRing(&m_pool.AudioRing());
    lan->Start(ocx ? &CLanPlay::Start_OcxProcess : &CLanPlay::Start_Process);

    // The screen may have been stopped meanwhile; then the channel goes again.
    std::shared_ptr<CLanPlay> old;
    myLock("StartChannel");
    // The in-use flag alone wouldn't do: the screen may have been removed and added again under
    // another key while the lock was free.
    const bool still = node.m_inUse.load() && std::strcmp(node.m_key, key) == 0;
    if (still) {
        // There is an earlier channel when LockAddNode gave a new key to a screen in use. It is
        // taken out here and stopped after the unlock.
        old.swap(node.m_lanPlay);
        node.m_lanPlay = lan;
    }
    myUnlock();
    if (old)
        old->Stop();
    if (!still) {
        lan->Stop();
        // Still 1: the play request itself was accepted, and a later stop or new key ended it.
        return 1;
    }
    m_pool.AddToPlayThread(&node.m_list);
    return 1;
}

int CMan_KavexMulticast::LanPlayBody(int playId, const char* key, const char* ip, int port, const char* user,
                                     const char* password, int channel, int stream, bool ocx,
                                     const char* addLogFail)
{
    const int added = LockAddNode(playId, key);
    if (added != 1) {
        QoWriteLog(QoLogI, "%s", addLogFail);
        // LockAddNode's code reaches the caller unchanged, for example -2 when a screen already
        // has this key.
        return added;
    }
    return StartChannel(playId, ip, port, user, password, channel, stream, ocx);
}

int CMan_KavexMulticast::LanPlay(int playId, KAVEX_HWND wnd, const char* deviceId, const char* ip, int port,
                                 const char* user, const char* password, int channel, int stream)
{
    QoWriteLog(QoLogI, "LanPlay(%d, .,%s,channel:%d ,%s:%d)", playId, Text(deviceId), channel, Text(ip), port);
    // Device "cam7" with channel 2 gets the key "cam7:2". The buffer is larger than the 64-byte
    // field on purpose of the check: a key of 64 to 95 characters arrives whole at LockAddNode and
    // is refused with -3 instead of being cut.
    char key[96];
    QoStrFormat(key, sizeof key, "%s:%d", Text(deviceId), channel);
    const int ready = KavexVideo_PlayWaitInputStreamX(playId, wnd);
    if (ready != 1) {
        QoWriteLog(QoLogE, "CMan_KavexMulticast::LanPlay: KavexVideo_PlayWaitInputStreamX=FALSE;");
        return ready;
    }
    return LanPlayBody(playId, key, ip, port, user, password, channel, stream, false,
                       "CMan_KavexMulticast::LanPlay;LockAddNode=false");
}

// Differs from LanPlay in taking the caller's key as it is, without adding the channel, and in
// running the channel with Start_OcxProcess.
int CMan_KavexMulticast::OcxLanPlay(int playId, KAVEX_HWND wnd, const char* key, const char* ip, int port,
                                    const char* user, const char* password, int channel, int stream)
{
    const int ready = KavexVideo_PlayWaitInputStreamX(playId, wnd);
    if (ready != 1) {
        QoWriteLog(QoLogE, "CMan_KavexMulticast::LanPlay: KavexVideo_PlayWaitInputStreamX=FALSE;");
        return ready;
    }
    return LanPlayBody(playId, key, ip, port, user, password, channel, stream, true,
                       "CMan_KavexMulticast::LanPlay;LockAddNode=false");
}

// Multicast play: no channel is made, and the ring fills only with packs that ReceiveLoop matches
// to the key.
int CMan_KavexMulticast::Play(int playId, KAVEX_HWND wnd, const char* key)
{
    QoWriteLog(QoLogI, "Play(%d, .,%s)", playId, Text(key));
    const int ready = KavexVideo_PlayWaitInputStream_OLD(playId, wnd);
    KavexVideo_ShowMessage(playId, "等待视频流 ... ");
    int result = ready;
    if (ready == 1) {
        result = LockAddNode(playId, key);
        if (result == 1) {
            // Kind 4 is given to rings the multicast receiver fills, kind 1 to those with a
            // CLanPlay channel. Attaching comes before the pool gets the ring, since it also
            // empties the queue.
            AttachRing(m_nodes[playId], 4, playId);
            m_pool.AddToPlayThread(&m_nodes[playId].m_list);
        }
    }
    // Reached on success and failure alike, so the waiting text doesn't stay on a screen that was
    // refused.
    KavexVideo_ShowMessage(playId, "");
    return result;
}

// Only the key is registered: no ring is attached and no play thread added, yet the receiver files
// packs under this key. The video library gets "" for a null key, but LockAddNode sees the null
// and returns -3.
int CMan_KavexMulticast::JustKinescope(int playId, const char* key, const char* recordPath, int option, int value)
{
    const int ready = KavexVideo_JustKinescopeWaitInputStream(playId, Text(key), Text(recordPath), option, value);
    if (ready != 1)
        return ready;
    return LockAddNode(playId, key);
}

// The video library is given the plain device id, while the table key carries the channel too, so
// two channels of one device can run on two screens.
int CMan_KavexMulticast::LanJustKinescope(int playId, const char* deviceId, const char* ip, int port,
                                          const char* user, const char* password, const char* recordPath,
                                          int option, int value, int channel, int stream)
{
    const int ready =
        KavexVideo_JustKinescopeWaitInputStream(playId, Text(deviceId), Text(recordPath), option, value);
    if (ready != 1)
        return ready;
    char key[96];
    QoStrFormat(key, sizeof key, "%s:%d", Text(deviceId), channel);
    return LanPlayBody(playId, key, ip, port, user, password, channel, stream, false,
                       "CMan_KavexMulticast::LanPlay;LockAddNode=false");
}

int CMan_KavexMulticast::LanJustKinescope_Ex(int playId, const char* deviceId, const char* ip, int port,
                                             const char* user, const char* password, const char* recordPath,
                                             int option, int channel, int stream)
{
    const int ready = KavexVideo_JustKinescopeWaitInputStream_Ex(playId, Text(deviceId), Text(recordPath), option);
    if (ready != 1)
        return ready;
    char key[96];
    QoStrFormat(key, sizeof key, "%s:%d", Text(deviceId), channel);
    return LanPlayBody(playId, key, ip, port, user, password, channel, stream, false,
                       "CMan_KavexMulticast::LanPlay;LockAddNode=false");
}

// A bad id gives 0 here, not LockDelNode's -1. For a valid id that isn't in the table the video
// library is still stopped, and the result is -2.
int CMan_KavexMulticast::Stop(int playId)
{
    QoWriteLog(QoLogI, "Stop(%d)", playId);
    if (!ValidPlayId(playId))
        return 0;
    KavexVideo_Stop(playId);
    return LockDelNode(playId);
}

int CMan_KavexMulticast::ChangeIPPort(int playId, const char* ip, int port)
{
    if (!ValidPlayId(playId) || !ip)
        return 0;
    std::shared_ptr<CLanPlay> channel;
    myLock("ChangeIPPort");
    if (m_nodes[playId].m_inUse.load())
        channel = m_nodes[playId].m_lanPlay;
    myUnlock();
    if (channel)
        channel->ChangeIpPort(ip, port);
    // 0 on each path, so the result doesn't tell whether a channel took the new address.
    return 0;
}

int CMan_KavexMulticast::LanSpeak(int playId, const char* data, int len)
{
    if (ValidPlayId(playId))
        LockSpeakDevice4Nodes(playId, data, len);
    // The outcome of the send is dropped; LockSpeakDevice4Nodes is the call that reports it.
    return 0;
}

// At most one screen is heard. Opening 5 switches on its channel, switches off the others and
// points the audio ring at 5. Closing with whatever valid id switches them all off and sets the
// ring to -1. One hold of the table lock covers both, so two calls can't mix their settings.
void CMan_KavexMulticast::AudioOpenClose(int playId, int open)
{
    if (!ValidPlayId(playId))
        return;
    myLock("AudioOpenClose");
    for (int i = 0; i < kScreens; ++i) {
        LanScreenNode& node = m_nodes[i];
        if (!node.m_inUse.load() || !node.m_lanPlay)
            continue;
        node.m_lanPlay->SetAudioOpen(i == playId && open != 0);
    }
    m_pool.AudioRing().m_ScreenId.store(open ? playId : -1);
    myUnlock();
}

int CMan_KavexMulticast::SDLanPlay(int playId, KAVEX_HWND wnd, const char* deviceId, const char* ip, int port,
                                   const char* user, const char* password, const char* fileName,
                                   const char* clientId, int speed, CallBackSdPlay callback, void* cookie)
{
    QoWriteLog(QoLogI, "SDLanPlay(%d, .,%s,%s:%d)", playId, Text(deviceId), Text(ip), port);
    const int ready = KavexVideo_PlayWaitInputStreamX(playId, wnd);
    if (ready != 1) {
        QoWriteLog(QoLogE, "CMan_KavexMulticast::SDLanPlay: KavexVideo_PlayWaitInputStreamX=FALSE;");
        return ready;
    }
    // The key is the device id alone, and LockAddNode_Ex allows it on several screens. Its codes
    // aren't passed on: each refusal becomes 0.
    if (LockAddNode_Ex(playId, deviceId) != 1) {
        QoWriteLog(QoLogI, "CMan_KavexMulticast::SDLanPlay;LockAddNode_Ex=false");
        return 0;
    }
    LanScreenNode& node = m_nodes[playId];
    AttachRing(node, 1, playId);
    auto lan = std::make_shared<CLanPlay>();
    lan->SetTimes(ChannelTimes());
    lan->InitSDPlay(&node.m_list, playId, Text(ip), port, Text(user), Text(password), Text(clientId),
                    Text(fileName), speed, callback, cookie);
    lan->Start(&CLanPlay::Start_SDProcess);
    std::shared_ptr<CLanPlay> old;
    myLock("SDLanPlay");
    // The same test as in StartChannel: the screen may have been stopped or given another key
    // while the channel was starting.
    const bool still = node.m_inUse.load() && std::strcmp(node.m_key, Text(deviceId)) == 0;
    if (still) {
        old.swap(node.m_lanPlay);
        node.m_lanPlay = lan;
    }
    myUnlock();
    if (old)
        old->Stop();
    if (!still)
        lan->Stop();
    // No play thread: card frames go straight to the sink.
    return 1;
}

int CMan_KavexMulticast::SDLanDownFile(const char* deviceId, const char* ip, int port, const char* user,
                                       const char* password, const char* clientId, const char* remoteFile,
                                       const char* localPath, int fileLength, CallBackSdDownload callback,
                                       void* cookie)
{
    auto empty = [](const char* s) { return !s || !*s; };
    // The user name may be empty but not null. Password and local path may be null and are then
    // passed as "".
    if (empty(deviceId) || empty(ip) || empty(clientId) || empty(remoteFile) || !user) {
        QoWriteLog(QoLogI, "SDLanDownFile参数错误");
        return 0;
    }
    std::lock_guard<std::mutex> hold(m_downLock);
    DownSlot* slot = nullptr;
    // One slot per device: a device with a slot gets it back with its channel, and is refused
    // while that channel's thread is still running. Searching by id first keeps a device from
    // taking a second slot.
    for (auto& s : m_down) {
        if (std::strncmp(s.deviceId, deviceId, sizeof s.deviceId) == 0) {
            if (s.channel && !s.channel->WaitThreadEnd()) {
                QoWriteLog(QoLogI, "SDfiledownload LanPlay(): Can not used! return FALSE;");
                return 0;
            }
            slot = &s;
            break;
        }
    }
    if (!slot) {
        for (auto& s : m_down)
            if (!s.deviceId[0]) {
                slot = &s;
                break;
            }
    }
    if (!slot) {
        QoWriteLog(QoLogI, "CMan_KavexMulticast::SDLanDownFile(……) return FALSE;");
        return 0;
    }
    QoStrCopy(slot->deviceId, sizeof slot->deviceId, deviceId);
    if (!slot->channel)
        slot->channel = std::make_shared<CLanPlay>();
    slot->channel->SetTimes(ChannelTimes());
    slot->channel->InitSDDown(ip, port, user, Text(password), clientId, remoteFile, Text(localPath), fileLength,
                              callback, cookie, 0);
    return slot->channel->StartSDDown() ? 1 : 0;
}

int CMan_KavexMulticast::SDCancelDown(const char* deviceId)
{
    if (!deviceId) {
        QoWriteLog(QoLogI, "SDCancelDown参数错误");
        return -1;
    }
    std::lock_guard<std::mutex> hold(m_downLock);
    for (auto& s : m_down) {
        // Free slots have an empty id, which an empty argument would match; the first test skips
        // them. The result is 0 whether or not a slot was found.
        if (s.deviceId[0] && std::strncmp(s.deviceId, deviceId, sizeof s.deviceId) == 0) {
            if (s.channel && !s.channel->WaitThreadEnd())
                s.channel->Stop();
            s.channel.reset();
            s.deviceId[0] = 0;
            break;
        }
    }
    return 0;
}

// ---- receiving ------------------------------------------------------------------

int CMan_KavexMulticast::Init(const char* group, int port)
{
    // The log file is set up before the arguments are checked, so that a refused call is logged as
    // well.
    const std::string prefix = GetProgramFolder() + "log/RuviruLan";
    QoSetLogFile(prefix.c_str(), true, true, 0, 0);
    const size_t len = group ? strnlen(group, 64) : 0;
    bool ok = false;
    if (len >= 7 && len <= 63 && port > 0 && port <= 65535) {
        QoStrCopy(m_group, sizeof m_group, group);
        m_port = port;
        ok = StartReceive();
    }
    QoWriteLog(QoLogI, "[%s] Multicast_Init(%s,%d) \r\n\t\t... 2012.03.22 ... \r\n\r\n", QoOkFail(ok), Text(group),
               port);
    return ok ? 1 : 0;
}

int CMan_KavexMulticast::Terminal()
{
    QoWriteLog(QoLogI, "StopMulticast()\n");
    // Nothing started here runs once Terminal returns: channels as well.
    StopAll("Terminal");
    return 1;
}

bool CMan_KavexMulticast::StartReceive()
{
    if (m_recvThread) {
        QoWriteLog(QoLogW, "StartReceive: already receiving on %s:%d", m_group, m_port);
        return false;
    }
    // A pool left from an earlier attempt, for instance one whose socket failed, is used again
    // rather than created twice.
    if (!m_packs.IsCreated() && !m_packs.Create(m_poolPacks))
        return false;
    // The socket is made here, on the caller's thread, so that a failure is the
    // caller's result.
    if (!InitUdpMultiSock())
        return false;
    // Set before the thread exists; otherwise the loop could read 0 and end at once.
    m_receiving.store(1);
    m_recvThread = QoBeginProcess(&CMan_KavexMulticast::Thread_RecvData, this);
    QoWriteLog(QoLogD, "beginthread Thread_RecvData id=%x hd=%x ", 0u, HandleBits(m_recvThread));
    if (!m_recvThread) {
        m_receiving.store(0);
        const int fd = m_socket.exchange(-1);
        if (fd >= 0)
            close(fd);
        return false;
    }
    m_pool.StartPlayThread(LanFrameSink, KbpsForward, &m_kbps);
    return true;
}

void CMan_KavexMulticast::StopReceive()
{
    m_receiving.store(0);
    const int fd = m_socket.load();
    if (fd >= 0)
        shutdown(fd, SHUT_RDWR); // wakes a receive; the poll time-out bounds the rest
    if (m_recvThread) {
        // The loop looks at its flag at least every pollMs (200 by default), so one second is
        // normally plenty. A longer wait is logged, then continued without limit.
        const DWORD r = WaitForSingleObject(m_recvThread, 1000);
        if (r != WAIT_OBJECT_0) {
            QoWriteLog(QoLogW, "WaitForSingleObject ()  = %d\n", static_cast<int>(r));
            WaitForSingleObject(m_recvThread, INFINITE); // it uses the socket and the pool
        }
        CloseHandle(m_recvThread);
        m_recvThread = nullptr;
    }
    // Closed only after the join: a number closed earlier could be reused by another open file
    // while the thread still reads from it. The exchange to -1 keeps a second call from closing it
    // again.
    const int old = m_socket.exchange(-1);
    if (old >= 0)
        close(old);
}

bool CMan_KavexMulticast::InitUdpMultiSock()
{
    QoWriteLog(QoLogI, "InitUdpMultiSock('%s', %d)\n", m_group, m_port);
    in_addr groupAddr{};
    // Accepts only a dotted IPv4 address; a host name fails here, before a socket is made.
    if (inet_pton(AF_INET, m_group, &groupAddr) != 1) {
        QoWriteLog(QoLogE, "Error in setsockopt(IP_ADD_MEMBERSHIP): \n");
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        QoWriteLog(QoLogE, "Error in socket(...)\n");
        return false;
    }
    auto fail = [fd](const char* text) {
        QoWriteLog(QoLogE, "%s", text);
        close(fd);
        return false;
    };
    const int one = 1;
    // Must come before bind, where it lets other sockets on this host that set it too share the
    // port.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        return fail("Error in setsockopt(SO_REUSEADDR): \n");
    // On Linux the TTL and loop options act on what this socket sends, not on what it receives.
    const unsigned char ttl = kMulticastTtl;
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
        return fail("Error in setsockopt(IP_MULTICAST_TTL): \n");
    const unsigned char loop = 0;
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0)
        return fail("Error in setsockopt(IP_MULTICAST_LOOP): \n");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<std::uint16_t>(m_port));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return fail("Error in bind: ");
    ip_mreq mreq{};
    mreq.imr_multiaddr = groupAddr;
    // With INADDR_ANY the system picks the interface on which the group is joined.
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0)
        return fail("Error in setsockopt(IP_ADD_MEMBERSHIP): \n");
    const int rcvbuf = kRecvBuffer;
    // A refused buffer size is only logged: reception works with the default, with less room for
    // bursts.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf) != 0)
        QoWriteLog(QoLogE, " ***** setsockopt() Fail Error No = %d\n", errno);
    // Stored only once the group is joined, so each failure path above closes its own descriptor
    // and leaves m_socket at -1.
    m_socket.store(fd);
    return true;
}

unsigned CMan_KavexMulticast::Thread_RecvData(void* self)
{
    static_cast<CMan_KavexMulticast*>(self)->ReceiveLoop();
    return 0;
}

void CMan_KavexMulticast::ReceiveLoop()
{
    // One copy serves the whole loop, since StopReceive closes the socket only after this thread
    // has ended.
    const int fd = m_socket.load();
    KeyTable keys{};
    // One less than the current version, so the first refresh always copies. At version 0 this
    // wraps to 4294967295, which differs just as well.
    std::uint32_t version = m_keysVersion.load(std::memory_order_acquire) - 1;
    u8 scratch[kRtpPackBytes];
    auto refreshKeys = [&] {
        // While no key has changed, this costs one atomic read per datagram and no lock.
        if (m_keysVersion.load(std::memory_order_acquire) != version) {
            std::lock_guard<std::mutex> hold(m_keysLock);
            keys = m_keys;
            version = m_keysVersion.load(std::memory_order_relaxed);
        }
    };
    DWORD lastSweep = GetTickCount();
    while (m_receiving.load()) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, m_times.pollMs);
        // A frame completed while its play thread still held the ready list
        // moves on at the next insert; when none comes (the stream ended or
        // paused), this sweep moves it, so that no whole frame is left behind.
        const DWORD tick = GetTickCount();
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to
        // 0x000000C0 it is 208, which passes the default 200.
        if (tick - lastSweep >= static_cast<DWORD>(m_times.pollMs)) {
            lastSweep = tick;
            refreshKeys();
            SweepReadyFrames(keys);
        }
        // Other poll errors fall through to recv, which reports them and ends the loop.
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        if (!m_receiving.load())
            break;
        CRtpPack* pack = m_packs.GetFreePack();
        u8* into = pack ? pack->m_data : scratch; // no pack: the datagram is read and dropped
        // poll may announce a datagram that is gone by the time it is read, for example after a
        // bad checksum. Without MSG_DONTWAIT the thread would then block and miss its stop flag.
        const ssize_t n = recv(fd, into, kRtpPackBytes, MSG_DONTWAIT);
        if (n == 0)
            continue;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            if (m_receiving.load())
                QoWriteLog(QoLogE, "Error in recvfrom =%d, WSAGetLastError()=%d\n", static_cast<int>(n), errno);
            break;
        }
        m_datagrams.fetch_add(1, std::memory_order_relaxed);
        if (!pack || !ParseRtp(pack, static_cast<int>(n)))
            continue;

        refreshKeys();
        int screen = -1;
        const char* text = nullptr;
        size_t textLen = 0;
        int channel = 0;
        // A pack without key parts keeps screen at -1 and counts as unmatched, like one whose key
        // no screen has.
        if (RtpPackKeyParts(pack, &text, &textLen, &channel)) {
            for (int i = 0; i < kScreens; ++i) {
                const RtpScreenKey& k = keys.split[i];
                // The cheap comparisons come first, and equal lengths are required before memcmp,
                // so a key that is only the beginning of another doesn't match.
                if (keys.inUse[i] && k.valid && k.channel == channel && k.textLen == textLen &&
                    std::memcmp(k.text, text, textLen) == 0) {
                    // The first match wins. When several screens share a key, which LockAddNode_Ex
                    // permits, only the lowest-numbered one gets the packs.
                    screen = i;
                    break;
                }
            }
        }
        if (screen < 0) {
            m_unmatched.fetch_add(1, std::memory_order_relaxed);
            // The pack went into no queue, so nobody else would give it back.
            pack->Release();
            continue;
        }
        // Read before the insert: from then on a play thread may release the pack.
        const int seq = pack->m_seq;
        // Runs without the table lock. The screen may just have been removed, but its node stays
        // in place and the queue has its own locks.
        InsertRtpPack(&m_nodes[screen].m_rtp.m_queue, pack);
        UpdatePackStats(&m_nodes[screen].m_list.m_stats, seq, static_cast<int>(n), GetTickCount());
    }
}

// Goes by the receiver's key copy, so the sweep over 128 screens needs no table lock.
void CMan_KavexMulticast::SweepReadyFrames(const KeyTable& keys)
{
    for (int i = 0; i < kScreens; ++i) {
        if (!keys.inUse[i])
            continue;
        CRtpQueue& queue = m_nodes[i].m_rtp.m_queue;
        // ExtractRtpFrame is called with the queue's receive lock held, because other threads may
        // be clearing the same queue.
        std::lock_guard<std::mutex> hold(queue.m_recvLock);
        ExtractRtpFrame(&queue);
    }
}

void CMan_KavexMulticast::OnPoolExhausted(void* self)
{
    // Receive thread: only the waiting packs are its own to give back.
    auto* m = static_cast<CMan_KavexMulticast*>(self);
    // Goes through all 128 rings, in use or not, because packs may also wait in the queue of a
    // screen that was just removed.
    for (auto& node : m->m_nodes)
        FlushRtpQueue(&node.m_rtp.m_queue);
}

// StopAll calls this once the receiver, channels and play threads have ended, so nothing refills a
// queue before the pool is destroyed.
void CMan_KavexMulticast::ClearAllQueues()
{
    for (auto& node : m_nodes)
        ClearRtpQueue(&node.m_rtp.m_queue);
}
