// CMan_KavexMulticast: the LAN side of Ruviru. 128 screens (one per play id), each
// with a key, a frame ring and, for TCP play, a CLanPlay channel; the multicast
// receiver that files RTP packs into the rings of the screens whose key they
// carry; the LAN play threads and audio thread; the LAN statistics callbacks;
// and the memory-card download slots.
//
// Threads:
// - exports run on the callers' threads. Screen table changes (in-use flag, key,
//   channel) take the table lock myLock (LockAddNode, LockAddNode_Ex,
//   LockDelNode, LockSpeakDevice4Nodes, AudioOpenClose, ChangeIPPort).
// - the receive thread (Thread_RecvData) owns the socket's reads and the pack
//   pool's taking side. It reads the screen keys from its own copy, refreshed
//   from m_keys (m_keysLock) whenever m_keysVersion moves; every table change
//   publishes a new copy. It inserts into the rings' RTP queues (their own locks).
// - play threads (the pool) play the rings; channels fill their rings.
// - channels are shared: the table and a talk sender hold references, so a talk
//   send never meets a freed channel; a removed screen's channel is stopped (its
//   thread joined) before the last reference drops.
// - the download slots are guarded by m_downLock.
// Init/Terminal (StartReceive/StopReceive) belong to one caller at a time;
// Terminal joins every thread the manager started (channels included).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/video/kavex_video.h"
#include "platform/win/win_types.h"
#include "ruviru/frames/frame_list.h"
#include "ruviru/lan/lan_play.h"
#include "ruviru/frames/play_thread_pool.h"
#include "ruviru/rtp/rtp_pack_pool.h"
#include "ruviru/rtp/rtp_queue.h"
#include "ruviru/rtp/rtp_stats.h"
#include "util/spin_lock.h"

struct LanScreenNode {
    char m_key[64] = {};
    std::atomic<std::uint8_t> m_inUse{0};
    int m_counter1 = 0;
    int m_counter2 = 0;
    DWORD m_addTime = 0;
    CFrameList m_list;
    std::shared_ptr<CLanPlay> m_lanPlay; // null when none (myLock)
    CRtpRingQueue m_rtp;                 // the ring's RTP queue (m_list.m_rtp)
};

// The times of the LAN side; defaults are the system's, tests shorten them.
struct MulticastTimes {
    int pollMs = 200;          // the receive thread looks at its stop flag this often
    int lockSuspendMs = 2000;  // a table lock held for 2000 tries: log and wait this long
    LanPlayTimes channel;      // given to every channel made
};

class CMan_KavexMulticast {
public:
    static constexpr int kScreens = 128;
    static constexpr int kDownSlots = 128;
    static constexpr int kVersion = 10062401;

    CMan_KavexMulticast();
    virtual ~CMan_KavexMulticast();
    CMan_KavexMulticast(const CMan_KavexMulticast&) = delete;
    CMan_KavexMulticast& operator=(const CMan_KavexMulticast&) = delete;

    // The exports' behaviour (the flat functions are thin calls into these).
    int Init(const char* group, int port);
    int Terminal();
    int LanPlay(int playId, KAVEX_HWND wnd, const char* deviceId, const char* ip, int port, const char* user,
                const char* password, int channel, int stream);
    int OcxLanPlay(int playId, KAVEX_HWND wnd, const char* key, const char* ip, int port, const char* user,
                   const char* password, int channel, int stream);
    int Play(int playId, KAVEX_HWND wnd, const char* key);
    int JustKinescope(int playId, const char* key, const char* recordPath, int option, int value);
    int LanJustKinescope(int playId, const char* deviceId, const char* ip, int port, const char* user,
                         const char* password, const char* recordPath, int option, int value, int channel,
                         int stream);
    int LanJustKinescope_Ex(int playId, const char* deviceId, const char* ip, int port, const char* user,
                            const char* password, const char* recordPath, int option, int channel, int stream);
    int Stop(int playId);
    int ChangeIPPort(int playId, const char* ip, int port);
    int LanSpeak(int playId, const char* data, int len);
    void AudioOpenClose(int playId, int open);
    int SDLanPlay(int playId, KAVEX_HWND wnd, const char* deviceId, const char* ip, int port, const char* user,
                  const char* password, const char* fileName, const char* clientId, int speed,
                  CallBackSdPlay callback, void* cookie);
    int SDLanDownFile(const char* deviceId, const char* ip, int port, const char* user, const char* password,
                      const char* clientId, const char* remoteFile, const char* localPath, int fileLength,
                      CallBackSdDownload callback, void* cookie);
    int SDCancelDown(const char* deviceId);
    void SetCallBackKbps(unsigned playId, CallBackKbps fn, void* cookie) { m_kbps.Set(playId, fn, cookie); }
    CKbpsTable& KbpsTable() { return m_kbps; }

    // Table operations.
    int LockAddNode(int playId, const char* key);
    int LockAddNode_Ex(int playId, const char* key);
    int LockDelNode(int playId);
    int LockSpeakDevice4Nodes(int playId, const char* data, int len);

    bool StartReceive();
    void StopReceive();

    // Before Init: the receiver reads its own times unlocked.
    void SetTimes(const MulticastTimes& times)
    {
        std::lock_guard<std::mutex> hold(m_channelTimesLock);
        m_times = times;
    }
    // Any time: the waits of the channels made from now on (the test setter's).
    void SetChannelTimes(const LanPlayTimes& times)
    {
        std::lock_guard<std::mutex> hold(m_channelTimesLock);
        m_times.channel = times;
    }
    LanPlayTimes ChannelTimes()
    {
        std::lock_guard<std::mutex> hold(m_channelTimesLock);
        return m_times.channel;
    }
    // Pool size for tests (before Init); the system's is 12288 packs.
    void SetPoolPacks(int packs) { m_poolPacks = packs; }

    // For tests: a screen, and the receiver's counters.
    LanScreenNode& Node(int playId) { return m_nodes[playId]; }
    CPlayThreadPool& PlayPool() { return m_pool; }
    bool IsReceiving() const { return m_recvThread != nullptr; }
    std::uint32_t Datagrams() const { return m_datagrams.load(); }
    std::uint32_t Unmatched() const { return m_unmatched.load(); }
    int ScreensInUse() const { return m_screenCount.load(); }

private:
    struct KeyTable {
        std::uint8_t inUse[kScreens];
        char key[kScreens][64];
        RtpScreenKey split[kScreens]; // the keys split once, for matching packs
    };
    struct DownSlot {
        char deviceId[64] = {};
        std::shared_ptr<CLanPlay> channel;
    };

    // Terminal and the destructor: the receive thread, every channel (screens and
    // download slots), then the play threads; queued packs go back to the pool.
    void StopAll(const char* who);
    void myLock(const char* who);
    void myUnlock();
    // Under myLock: a new copy of the keys for the receive thread.
    void PublishKeys();
    void SetNode(LanScreenNode& node, const char* key);
    void AttachRing(LanScreenNode& node, int kind, int playId);
    int StartChannel(int playId, const char* ip, int port, const char* user, const char* password, int channel,
                     int stream, bool ocx);
    int LanPlayBody(int playId, const char* key, const char* ip, int port, const char* user,
                    const char* password, int channel, int stream, bool ocx, const char* addLogFail);

    bool InitUdpMultiSock();
    static unsigned Thread_RecvData(void* self);
    void ReceiveLoop();
    // Receive thread: complete frames that wait behind a ready list already played.
    void SweepReadyFrames(const KeyTable& keys);
    static void OnPoolExhausted(void* self);
    void ClearAllQueues();

    LanScreenNode m_nodes[kScreens];
    std::atomic<int> m_socket{-1};
    std::atomic<std::uint8_t> m_receiving{0};
    HANDLE m_recvThread = nullptr; // Init/Terminal's caller
    char m_group[65] = {};
    int m_port = 0;
    CRtpPackPool m_packs;
    CPlayThreadPool m_pool;
    std::atomic<int> m_screenCount{0};
    volatile QoSpinWord m_lockWord = 0;
    // Who holds the table lock, for the suspend log line (callers pass fixed names).
    std::atomic<const char*> m_lockHolder{""};
    DownSlot m_down[kDownSlots];
    std::mutex m_downLock;
    CKbpsTable m_kbps;

    std::mutex m_keysLock;
    KeyTable m_keys{};                 // m_keysLock
    std::atomic<std::uint32_t> m_keysVersion{0};

    std::mutex m_channelTimesLock;
    MulticastTimes m_times; // .channel under m_channelTimesLock
    int m_poolPacks = CRtpPackPool::kDefaultPacks;
    std::atomic<std::uint32_t> m_datagrams{0};
    std::atomic<std::uint32_t> m_unmatched{0};
};
