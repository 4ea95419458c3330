// One TCP channel to a LAN camera, with its own thread: live play into a screen's
// frame ring (Start_Process), live play after the safe login straight to the video
// library (Start_OcxProcess), memory-card playback (Start_SDProcess) and
// memory-card download to a local file (Start_SDDownProcess).
//
// Threads: the owner (the LAN manager) calls Init*, Start* and Stop; the channel's
// thread owns the socket's reads, the receive buffer, the rings' receive side and
// the download file. m_running and m_audioOpen are written by the owner and read by
// the thread. The socket is replaced and closed only under m_socketLock, under which
// Stop shuts it down from the owner's thread to wake a blocked receive; Stop then
// joins the thread and only then closes the socket.
//
// The user name and password are kept with the channel but never sent on it: the
// camera asks for no credentials on this channel.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/win/win_types.h"
#include "ruviru/frames/frame_list.h"
#include "ruviru/frames/frame_list_link.h"
#include "ruviru/lan/lan_wire.h"
#include "ruviru/ruviru.h" // the card callbacks
#include "util/socket.h"

using u8 = std::uint8_t;


// The LAN side's frame sink: the video library, nothing else. The LAN play
// threads and the direct paths of the channel hand frames to it.
void LanFrameSink(int playId, int type, int marker, const u8* data, int len, void* cookie);

// The channel's waits. The defaults are the camera protocol's; tests shorten them.
struct LanPlayTimes {
    int reconnectWaitMs = 10000;  // between two connections of a live channel
    int recvTimeoutMs = 15000;    // live and card play
    int sendTimeoutMs = 10000;    // live play into the ring
    int keepAliveMs = 10000;      // a keep-alive when more than this has passed
    int safeLoginRecvMs = 5000;
    int safeLoginRetryMs = 5000;
    int downRecvTimeoutMs = 20000;
    int progressMs = 500;         // download progress reports at most this often
};

class CLanPlay {
public:
    // Download states of CallBackSdDownload.
    enum { kDownProgress = 1, kDownFinished = 2, kDownFailed = 3, kDownCancelled = 4 };
    static constexpr int kMaxReportId = kLanMaxReportId;
    static constexpr int kMaxFrame = kLanMaxFrame;
    static constexpr int kMaxSafeLogin = kLanMaxSafeLogin;
    static constexpr int kMaxKeepAliveXml = 508;

    CLanPlay();
    ~CLanPlay(); // stops the thread if one still runs
    CLanPlay(const CLanPlay&) = delete;
    CLanPlay& operator=(const CLanPlay&) = delete;

    void InitPlay(CFrameList* ring, int playId, const char* ip, int port, const char* user, const char* password,
                  int channel, int stream);
    void InitSDPlay(CFrameList* ring, int playId, const char* ip, int port, const char* user, const char* password,
                    const char* clientId, const char* fileName, int speed, CallBackSdPlay callback, void* cookie);
    void InitSDDown(const char* ip, int port, const char* user, const char* password, const char* clientId,
                    const char* fileName, const char* localPath, int totalLength, CallBackSdDownload callback,
                    void* cookie, int channel);

    // Sets the running flag and starts one of the thread procedures below; false
    // when a thread already runs or cannot start.
    bool Start(unsigned (*procedure)(void*));
    bool StartSDDown() { return Start(&CLanPlay::Start_SDDownProcess); }
    void Stop();
    // True when no thread exists or it ends within 1000 ms (the handle is then closed).
    bool WaitThreadEnd();

    static unsigned Start_Process(void* self);
    static unsigned Start_OcxProcess(void* self);
    static unsigned Start_SDProcess(void* self);
    static unsigned Start_SDDownProcess(void* self);

    // The manager's audio ring and the sound switch of this channel.
    void SetAudioRing(CFrameList* audioRing) { m_audioList = audioRing; }
    void SetAudioOpen(bool open) { __atomic_store_n(&m_audioOpen, open ? 1 : 0, __ATOMIC_RELEASE); }
    // The function that the direct paths hand frames to (the LAN frame sink by default).
    void SetSink(FrameSinkFn sink) { m_sink = sink; }
    void SetTimes(const LanPlayTimes& times) { m_times = times; }

    // Talk data from another thread, sent unchanged on the channel's socket;
    // false when no connection is up or the send failed.
    bool SendTalk(const void* data, int len);
    // A new camera address for the live loop's next connect (IP cut to 31 characters).
    void ChangeIpPort(const char* ip, int port);

    int PlayId() const { return m_playId; }
    const char* ClientId() const { return m_clientId; }
    const char* Ip() const { return m_ip; }
    int Port() const { return m_port; }

private:
    enum class Use { Live, SdPlay, SdDown };

    void Clear();
    void SetPeer(const char* ip, int port, const char* user, const char* password);
    void BuildKeepAlive();
    bool Running() const { return __atomic_load_n(&m_running, __ATOMIC_ACQUIRE) != 0; }
    // Waits up to ms, returning early when the channel is stopped.
    void WaitWhileRunning(int ms);

    bool RecvReportId(Use use);
    bool SendKeepAliveIfDue(std::uint32_t* lastKeepAlive);
    bool RecvVideoStream2();
    bool RecvVideoStream(bool sdPlay);
    void SD_RecvDownStream();
    int LanSafePlayLogin();
    void LiveLoop(bool ocx);
    void SdPlayLoop();
    void SdDownload();
    // Makes a new socket (unless stopped) and connects it.
    bool Connect(const char* ip, int port);
    void CloseSocket();

    // Fields in the order of the channel record.
    CallBackSdDownload m_downCallback = nullptr;
    CallBackSdPlay m_sdPlayCallback = nullptr;
    char m_fileName[260];
    int m_speed = 1;
    int m_fileLength = 0;
    char m_localPath[260];
    void* m_cookie = nullptr;
    int m_stream = -1;
    int m_channel = 0;
    CFrameList* m_audioList = nullptr;
    volatile int m_audioOpen = 0;
    volatile u8 m_running = 0;
    int m_playId = -1;
    char m_ip[32];
    int m_port = -1;
    QoSocket m_socket;
    FrameSinkFn m_sink = nullptr;
    CFrameList* m_sinkCookie = nullptr; // the screen's ring
    HANDLE m_thread = nullptr;          // owner only
    char m_clientId[64];
    u8 m_keepAlive[3 + kMaxKeepAliveXml + 1];
    int m_keepAliveLen = 0;
    char m_user[64];
    char m_password[64];

    LanPlayTimes m_times;
    HANDLE m_stopEvent = nullptr;  // set by Stop, so that waits end at once
    std::mutex m_socketLock;
    std::vector<u8> m_buffer;      // the direct paths' receive buffer (thread only)
    // ChangeIpPort's address, taken over by the live loop before it connects
    // (m_socketLock).
    char m_nextIp[32] = {};
    int m_nextPort = -1;
    bool m_addressChanged = false;
};
