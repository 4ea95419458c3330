// The P2P side of the client: the device records keyed by DeviceKey, the 8
// signalling server slots, the client id and the notify path; the client's NAT
// record, the video sockets and the channel threads; the connection-mode
// decision and the live video request.
//
// Threads: set-up (the Set... calls) happens before any thread uses the stack.
// OpenStack, CloseStack and the periodic NAT work (UdpKeepAlive, CheckPortMap,
// NatChangeCheck) run on the keep-alive worker's thread and exclude each other by
// the open lock; the destructor closes too. The map lock (a spin word, not
// re-entrant) guards the device map, every CPuaNode field and the play-id table;
// never call out (notify, hand-overs) while holding it. The media channels of a
// record are not under the map lock: each has its own (video_channel.h); the map
// lock is never taken while a channel's spin lock is held. The server lock guards the
// slot table. The NAT lock guards the client NAT record, which decisions read on
// the signalling receive threads. The UDP lock orders sends on the UDP video
// socket against its close; its receive thread is joined before the close.
// Records of both kinds are freed only by the destructor: a close clears a
// device record's state, since handlers keep record pointers after they unlock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "peldor/nat_info.h"
#include "platform/sock/active_socket.h"
#include "platform/win/win_types.h"
#include "ruviru/frames/play_thread_pool.h"
#include "ruviru/p2p/conn_mode.h"
#include "ruviru/p2p/peldor_calls.h"
#include "ruviru/p2p/video_channel.h"
#include "ruviru/rtp/rtp_pack_pool.h"
#include "ruviru/rtp/rtp_stats.h"
#include "ruviru/signal/p2p_handover.h"
#include "ruviru/signal/p2p_types.h"
#include "ruviru/signal/pua_node.h"
#include "ruviru/signal/signal_settings.h"
#include "ruviru/signal/tcp_to_p2p_server.h"
#include "util/spin_lock.h"

// The P2P play threads' frame sink: the frame goes to the video library.
void P2pFrameSink(int playId, int type, int marker, const std::uint8_t* data, int len, void* cookie);

// Periods, counts and places of the stack; the defaults are the system's.
struct P2pStackSettings {
    // "a.b.0.0/16": the public block the UDP keep-alive goes to. Empty: none is sent.
    std::string keepAliveBlock;
    int keepAlivePort = 3388;
    int portMapTries = 30;
    int portMapWaitMs = 100;
    int upnpRenewStepMs = 512;   // the wait before renewal n is n - 1 steps
    int listenBacklog = 30000;
    int listenWaitMs = 500;
    int serviceStopWaitMs = 2000;
    int reinstallPauseMs = 200;
    int installerWaitMs = 10000; // how long the installer script may run before it is ended
    std::string programFolder;   // with its trailing '/'; empty: the library's folder
    std::string serviceName = "PeldorService";
    std::string serviceProgram = "peldorservice";
    std::string installerScript = "Peldor.sh";
    int maxAcceptedConnections = 64; // accepted TCP video connections served at once
    int connectTimeoutMs = 10000;    // each TCP connect to a device or the relay (a blackholed host)
    int downloadWaitMs = 20000;        // a card download's request and connection answers
    int downloadRecvTimeoutMs = 15000; // one receive of the download stream
};

// The calendar-second clock of the channel time-outs (tests scale it).
using ChannelClock = std::int64_t (*)();

// What the once-per-stack service check did (for logs and tests).
enum ServiceAction { SVC_ACTION_NONE, SVC_ACTION_STARTED, SVC_ACTION_KEPT, SVC_ACTION_REINSTALLED, SVC_ACTION_REFUSED,
                     SVC_ACTION_FAILED };

class CP2PClientStack : public IP2PStackWork, public IP2PHandover {
public:
    static constexpr int kServerSlots = 8;
    static constexpr int kPlayIds = 256;
    static constexpr int kMaxTcpWorkers = 8;

    CP2PClientStack();
    ~CP2PClientStack() override;
    CP2PClientStack(const CP2PClientStack&) = delete;
    CP2PClientStack& operator=(const CP2PClientStack&) = delete;

    void SetSignalSettings(const P2pSignalSettings& settings) { m_settings = settings; }
    const P2pSignalSettings& SignalSettings() const { return m_settings; }
    void SetStackSettings(const P2pStackSettings& settings) { m_stackSettings = settings; }
    const P2pStackSettings& StackSettings() const { return m_stackSettings; }
    void SetPeldorCalls(const PeldorCalls& calls) { m_peldor = calls; }
    // The forced modes the decisions read (default: the process-wide flags).
    void SetConnModeForce(const ConnModeForce* flags) { m_forced = flags; }

    void SetNotify(CallBackNotify fn, void* cookie);
    void Notify(const char* text, int code, int success);

    void SetClientId(const char* id);
    const char* ClientId() const { return m_clientId; }

    // Where device replies go on; by default the stack itself.
    void SetHandover(IP2PHandover* handover) { m_handover = handover; }
    IP2PHandover* Handover() const { return m_handover; }
    // What the keep-alive worker runs; by default the stack itself.
    void SetStackWork(IP2PStackWork* work) { m_work = work ? work : this; }
    IP2PStackWork& StackWork() const { return *m_work; }

    // The record of a server host (exact text; the port is not compared), made in
    // the first free slot when missing; null when all slots are taken or the
    // host is longer than 31 characters (logged).
    To_P2P_Server* GetP2PServer(const char* host, int port);
    To_P2P_Server* ServerSlot(int index);

    void LockMap() { QoSpinLock(&m_mapLock); }
    void UnlockMap() { QoSpinUnlock(&m_mapLock); }
    // With the map lock held.
    CPuaNode* FindPuaLocked(const char* key);
    CPuaNode* AddPuaLocked(const char* key);
    // Takes the map lock for the lookup only.
    CPuaNode* FindPua(const char* key);
    // For workers that address a device before the server has connected it.
    CPuaNode* GetOrAddPua(const char* key);

    // The play-id table: false for an id outside 0..255.
    bool SetPlayNode(int playId, CPuaNode* node);
    CPuaNode* PlayNode(int playId);

    // ---- stack start (IP2PStackWork) ----
    bool OpenStack(const char* stunHost, int stunPort) override;
    void CloseStack() override;
    bool UdpKeepAlive() override;
    bool CheckPortMap(const char* stunHost, int stunPort) override;
    void NatChangeCheck() override;
    bool IsOpen() const { return m_isOpen.load(); }
    // The logout's first step: an open still trying gives up, the NAT query
    // ends and Peldor hears that the stack no longer works.
    void StopOpening();

    bool OpenStack_Setp();
    bool CreateVideoSockets(int port);
    bool InitUdpSocket(int port);
    bool StartChannelThreads();
    void StopChannelThreads();
    void ReleaseStackResources();
    void Clear_Pua_Map();

    // ---- NAT use ----
    void FillNatRecord(S_PU_NAT_INFO* record);
    void QueryNatInfo();
    int GetVideoPortMap(const char* stunHost, int stunPort);
    bool SameNatInfo(const S_PU_NAT_INFO& old, S_PU_NAT_INFO* fresh);
    S_PU_NAT_INFO ClientNat();
    void SetClientNat(const S_PU_NAT_INFO& record);
    S_NatInfo LastNatInfo() const { return m_natInfo; }
    int UdpSocket() const { return m_udpSock.load(); }
    int TcpWorkerCount() const { return static_cast<int>(m_tcpWorkers.size()); }
    // What the UDP receive thread took from a STUN answer.
    std::uint16_t FoundPort() const { return m_foundPort.load(); }

    // ---- the service ----
    bool Qo_StartService();
    bool Qo_DeleteService(const char* name);
    bool ReinstallService();
    ServiceAction LastServiceAction() const { return m_serviceAction.load(); }
    std::string ProgramFolder() const;

    // ---- the connection mode and the video request ----
    int DecideConnectMode(CPuaNode* node);
    bool SendGetPuaVideo(CPuaNode* node);
    // The relay path of the video request.
    bool ConnectForwardServer(CPuaNode* node);

    // ---- IP2PHandover: live play ----
    bool OnVideoPorts(CP2PClientStack& stack, CPuaNode& node) override;
    bool OpenVideoChannel(CP2PClientStack& stack, CPuaNode& node) override;
    bool CloseVideoChannel(CP2PClientStack& stack, CPuaNode& node) override;
    bool OnMemoryCardReply(CP2PClientStack& stack, int code, const char* xml) override;
    void ShowStatus(CP2PClientStack& stack, CPuaNode& node, const char* text) override;

    CKbpsTable& KbpsTable() { return m_kbps; }

    // ---- media channels ----
    // The sink of the P2P play threads (whole frames and RTP) and its cookie, set
    // as one pair before the stack opens; null: the video library.
    void SetPlaySink(FrameSinkFn sink, void* cookie)
    {
        m_playSink = sink ? sink : P2pFrameSink;
        m_playCookie = sink ? cookie : nullptr;
    }
    // Where the play threads' statistics go, set before the stack opens; null:
    // the stack's own table (KbpsTable).
    void SetPlayStats(KbpsForwardFn stats, void* cookie)
    {
        m_playStats = stats;
        m_playStatsCookie = stats ? cookie : nullptr;
    }
    void SetChannelClock(ChannelClock clock);
    // The relay's start request asks for the main stream, else the sub stream.
    void SetFwdMainStream(bool on) { m_fwdMainStream = on; }
    std::int64_t ChannelNow() const { return m_channelClock.load()(); }
    bool DoOpenPuaVideo(const char* key);
    bool OpenTcpVideoChannel(const char* address, int port, const char* key);
    bool MakeHole(CPuaNode* node, int udpSocket, int count, int pauseMs);
    // source: the channel the text came from (types 1 and 2 read by a worker);
    // accepted: a connection not yet bound (taken when bound); from: a UDP source.
    bool ProcessP2PMsg(CPuaNode* node, const char* xml, int type, VideoChannel* source,
                       std::unique_ptr<CActiveSocket>* accepted, const sockaddr_in* from);
    bool OnP2PReportIDReq(CPuaNode* node, const char* xml, int type, VideoChannel* source,
                          std::unique_ptr<CActiveSocket>* accepted, const sockaddr_in* from);
    void SendP2PReportIdResp(CPuaNode* node);
    bool SendOutX(int length, CPuaNode* node, const char* text, int udpRepeat, int* error);
    // The memory-card channel's signalling send.
    bool SD_SendOutX(CPuaNode* node, const char* text, int* error);
    // The memory-card layer's answer to a report-id that bound the memory-card
    // channel, or that hands a download connection over (down: the accepted
    // socket, taken when the download starts).
    bool SD_SendP2PReportIdResp(CPuaNode* node, std::unique_ptr<CActiveSocket>* down);
    bool SendUdpData(CPuaNode* node, int length, const std::uint8_t* data, int repeat);
    static bool SendTcpData(CActiveSocket* socket, int length, const std::uint8_t* data, int* error);
    int RecvFromTCP_AS(CActiveSocket* socket, std::string* text);
    static void SetVideoRecvBuffer(int handle);
    void CloseChannel(VideoChannel& channel);
    // Closes the channel only while it still holds the connection of that
    // generation; false when it was closed (and maybe bound again) since.
    bool CloseChannelOf(VideoChannel& channel, std::uint32_t generation);
    bool Speak(const char* key, const std::uint8_t* data, int length);
    // Sound of the record of key on (or off); on for one turns every other
    // record's off, and the audio play thread follows that record's screen.
    // False when no record has the key.
    bool AudioOpenClose(const char* key, bool open);
    static bool SendFwdAudio(QoSocket* socket, const std::uint8_t* packet, int length);
    // Accepted connections being served now (for tests).
    int AcceptedCount() const { return m_acceptedNow.load(); }

    // ---- memory card: playback (card_play.cpp) ----
    // The frame sink calls the callback of the latest playback for the frames
    // of the current card play id.
    void SetSdPlayCallback(CallBackSdPlay fn, void* cookie);
    void SetSdPlayId(int playId);
    int SdPlayId();
    bool SdPlayTarget(int playId, CallBackSdPlay* fn, void** cookie);
    bool SD_PlayVideo(const char* key, int playId, const char* file, int speed, CallBackSdPlay fn, void* cookie);
    void SD_StopVideo(const char* key);
    bool IsSdPlaying(const char* key);
    void ClearSdPlayFlag(const char* key);
    bool SD_SendGetPuaVideo(CPuaNode* node);
    bool SD_DoOpenVideo(CPuaNode* node);
    bool SD_OpenTcpVideoChannel(const char* address, int port, const char* key);
    // False when nothing was sent (not logged in, or the channel never bound).
    bool SD_SendStopRecVideo(CPuaNode* node);
    bool SD_OnGetVideoResp(const char* xml);
    bool SD_OnStopRecVideoResp(const char* xml);

    // ---- memory card: download (card_download.cpp) ----
    // Runs on the device worker: sends the request and waits for the request
    // and connection answers; the transfer goes on in the download thread.
    bool DownloadSdFile(CallBackSdDownload fn, const char* key, const char* remote, const char* local, void* cookie);
    int SD_CancelDownloadSdFile(const char* key);
    bool SD_SendDownVideo(CPuaNode* node);
    bool SD_OnDownVideoResp(const char* xml);
    bool SD_SendDownGetVideo(CPuaNode* node);
    // The video reply of a pending download: the request event, then the connection by mode.
    bool SD_OpenDownChannel(CPuaNode* node);
    bool SD_OpenTcpDownChannel(CPuaNode* node, bool useLip);
    bool SD_SendDownText(CardDownload& d, const char* text, int length);
    // Ends the record's download thread and joins it; silent: without its end callback.
    void StopDownload(CardDownload& d, bool silent);
    void StopAllDownloads();

private:
    void F_Download_SdFile(CPuaNode* node);
    // The DOWN branch of the report-id answer: the connection becomes the download one.
    bool TakeDownConnection(CPuaNode* node, std::unique_ptr<CActiveSocket>* accepted);
    bool SD_SendDownTextHeld(CardDownload& d, const char* text, int length); // d.lock held
    void F_UdpVideo_ClientChannel();
    void F_Tcp_VideoListen();
    void F_Tcp_VideoRecvNew();
    // The UDP thread's STUN-answer branch: true when the datagram was one.
    bool TakeStunAnswer(const std::uint8_t* data, std::size_t length);
    void TcpVideo_ServerChannel(std::unique_ptr<CActiveSocket> socket);
    void F_Tcp_ForwardVideoRecv(CPuaNode* node);
    // One pass over the record entered under playId: its live channel, and its
    // memory-card channel when playId is the memory-card play id.
    void ServeRecord(CPuaNode* node, int playId);
    void ServeCard(CPuaNode* node);
    void TakeRtp(const std::uint8_t* data, std::size_t length, const sockaddr_in& from);
    // Binds the ring of a channel to the record's screen as the given kind.
    void BindRing(VideoChannel& channel, int kind, int screen);
    void CloseChannelHeld(VideoChannel& channel); // bindLock held
    void JoinAcceptThreads(bool all);
    int DrawVideoPort();
    bool SleepWhileOpen(int ms);
    void CloseUdpSocket();
    bool ServiceFileTrusted(const std::string& path);
    bool RunInstaller(const std::string& script);

    P2pSignalSettings m_settings;
    P2pStackSettings m_stackSettings;
    PeldorCalls m_peldor;
    const ConnModeForce* m_forced;
    CallBackNotify m_notify = nullptr;
    void* m_notifyCookie = nullptr;
    char m_clientId[64] = {};
    IP2PHandover* m_handover;
    IP2PStackWork* m_work;

    volatile QoSpinWord m_serverLock = 0;
    To_P2P_Server* m_servers[kServerSlots] = {};

    volatile QoSpinWord m_mapLock = 0;
    std::map<std::string, std::unique_ptr<CPuaNode>> m_pua_map;
    CPuaNode* m_playNodes[kPlayIds] = {};

    // Open state: written under the open lock, read anywhere.
    volatile QoSpinWord m_openLock = 0;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_isOpen{false};
    // Set while the stack closes (from its download stop to the next open): a
    // download start that comes then fails at once instead of waiting its answers.
    std::atomic<bool> m_downloadsClosed{false};
    std::atomic<bool> m_queryActive{false};
    bool m_serviceHandled = false;   // worker thread only
    bool m_serviceAnswered = false;  // the last query reached the service (worker thread)
    std::atomic<ServiceAction> m_serviceAction{SVC_ACTION_NONE};
    std::minstd_rand m_random;       // worker thread only
    char m_stunHost[32] = {};        // of the last open (worker thread)
    int m_stunPort = 0;

    volatile QoSpinWord m_natLock = 0;
    S_PU_NAT_INFO m_clientNat;       // under the NAT lock
    S_NatInfo m_natInfo{};           // worker thread only
    volatile QoSpinWord m_upnpLock = 0;

    std::mutex m_udpLock;
    std::atomic<int> m_udpSock{-1};
    std::unique_ptr<CPassiveSocket> m_listen; // worker thread; the listen thread uses it while it runs
    HANDLE m_listenStop = nullptr;
    std::atomic<bool> m_channelsRun{false};
    std::thread m_udpThread;
    std::thread m_listenThread;
    std::vector<std::thread> m_tcpWorkers;
    std::atomic<int> m_nextWorker{0};
    int m_workerCount = 0; // set before the workers start
    std::atomic<std::uint16_t> m_foundPort{0};
    std::atomic<std::uint32_t> m_foundAddr{0}; // network order

    CKbpsTable m_kbps;
    CPlayThreadPool m_playPool;
    FrameSinkFn m_playSink = P2pFrameSink;
    void* m_playCookie = nullptr;
    KbpsForwardFn m_playStats = nullptr;
    void* m_playStatsCookie = nullptr;
    std::atomic<ChannelClock> m_channelClock;
    std::atomic<bool> m_fwdMainStream{false};
    CRtpPackPool m_packs; // the UDP thread's RTP packs; created with the first open

    struct AcceptThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    volatile QoSpinWord m_sdLock = 0; // the three below
    int m_nSdPlayId = -1;
    CallBackSdPlay m_fnSdPlay = nullptr;
    void* m_pSdPlayCookie = nullptr;

    std::mutex m_acceptLock;
    std::vector<AcceptThread> m_acceptThreads; // under m_acceptLock
    std::atomic<int> m_acceptedNow{0};
};

