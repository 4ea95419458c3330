// The worker of one device key: export calls store a request in it and restart
// it; its thread brings the device on line through the device's signalling
// server, sends parameter and memory-card requests, asks for and supervises
// live play, and stops play, waiting for the answers that the notify routing
// passes back through WorkerNotify.
//
// Threads: the request setters run on callers' threads and write the request
// fields under the request lock before RestartWorker; Run, OnStop and the steps
// run on the worker's thread (OnStop also on the thread that stops the worker,
// after the join). WorkerNotify runs on the signalling receive threads and the
// channel threads: it only sets events, copies the reply under the reply lock,
// and posts the stops of codes 8 and 11 to the worker's thread. The parameter
// queue has its own spin word. The stack outlives every worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win/win_types.h"
#include "ruviru/lan/lan_play.h"
#include "ruviru/p2p/multi_thread_base.h"
#include "ruviru/signal/p2p_types.h"
#include "util/spin_lock.h"

class CP2PClientStack;
struct To_P2P_Server;

// Waits and counts of the worker's steps; the defaults are the system's.
struct PuaSettings {
    int stackOpenWaitMs = 300;    // the stack is not open yet
    int loginRetryMs = 1000;      // after a failed login to the device's server
    int connectWaitMs = 15000;    // one wait for the device-connect reply
    int connectWaits = 4;         // waits before a new device-connect request
    int replyWaitMs = 15000;      // parameter, device-information and memory-card replies
    int infoExWaitMs = 10000;     // the waiting form of the device information
    int playStopWaitMs = 3000;    // the stop-video answer
    int playCheckEvery = 6;       // supervision passes between play requests
    int quotaStopWaitMs = 60000;  // how long a quota stop waits for the thread
    int relayReplayPauseMs = 10;  // between the stop and the relay play request
    // CheckPlayState: relay after this many seconds without a first frame, or
    // after relayAttempts plays within replaySeconds once a frame was played.
    int noFrameSeconds = 60;
    int replaySeconds = 180;
    int relayAttempts = 6;
};

// The stack operations the worker's steps use. Each logs its failure and
// returns false.
bool ConnectDevice(CP2PClientStack* stack, const char* key, int playId, To_P2P_Server* server);
bool PlayDevice(CP2PClientStack* stack, int playId, const char* key, const char* relayHost, int relayPort,
                int relayFlag, int channel, int stream);
bool GetPUAInfo(const char* key, CP2PClientStack* stack, CallBackPuaInfo callback, void* cookie);
bool StopVideo(CP2PClientStack* stack, const char* key);
bool DisconnectDevice(const char* key, CP2PClientStack* stack);
// Forces the relay for a device whose P2P play does not come (see the worker's
// supervision); noFrameSeconds and the rest come from the settings.
void CheckPlayState(CP2PClientStack* stack, const char* key, int attempts, std::int64_t firstAttempt,
                    const PuaSettings& settings);

class CPuaOperate : public CMultiThreadBase {
public:
    static constexpr int kParamSlots = 64;

    // Finds or makes the server record of the request's host.
    CPuaOperate(const char* key, CP2PClientStack* stack, CallBackNotify notify, void* cookie, const char* serverHost,
                int serverPort);
    ~CPuaOperate() override;

    void Run() override;
    void OnStop() override;

    // ---- request setters (each ends with RestartWorker) ----
    bool SetPlayRequest(int playId, const char* relayHost, HWND wnd, int relayPort, int relayFlag, int channel,
                        int stream);
    // The play id of the live request (-1 = none); the manager's StopVideo clears it.
    int PlayId() const { return m_nPlayId.load(); }
    void ClearPlayId() { m_nPlayId = -1; }
    bool SetPuaInfoRequest(CallBackPuaInfo callback, void* cookie);
    // The waiting form: 1 with the record copied to info, 0 after the time-out
    // (info untouched).
    int GetPuaInfoWait(S_PUA_INFO* info);
    // operation 5 = get, 6 = set. False (and a failure notify) when all 64
    // entries are taken.
    bool SetParamRequest(int operation, const char* text);
    // operation 12..18; replaces an older request.
    bool SetSdCardRequest(int operation, const char* text);
    bool SetSdPlayRequest(int playId, HWND wnd, const char* fileName, int speed, CallBackSdPlay callback,
                          void* cookie);
    // The memory-card play id (-1 = none); the card stop export clears it.
    int SdPlayId() const { return m_nSdPlayId.load(); }
    void ClearSdPlayId() { m_nSdPlayId = -1; }
    bool SetDownloadRequest(const char* remoteFile, const char* localPath, CallBackSdDownload callback,
                            void* cookie);
    bool SetCancelDownload();

    // ---- notify routing ----
    void WorkerNotify(int code, int success, const char* text);

    // ---- steps of Run ----
    bool ToConnect();
    bool ToGetSetConfig();
    bool ToGetPUAInfo();
    bool ToSdCardOp();
    bool ToDownloadSdFile();
    bool ToCancelDownload();
    bool ToSdPlay();
    bool ToPlay();
    bool ToPlayStop();
    bool ToSdPlayStop();

    const char* Key() const { return m_szKey; }
    To_P2P_Server* Server() const { return m_pServer; }
    void SetSettings(const PuaSettings& settings) { m_settings = settings; }
    const PuaSettings& Settings() const { return m_settings; }
    // Pending parameter entries (for tests and logs).
    int PendingParams();
    // How often Run has started (for tests).
    int RunCount() const { return m_runCount.load(); }

private:
    struct ParamEntry {
        int operation = 0;
        std::unique_ptr<char[]> text;
    };

    bool TakeNextParam();
    bool HasPendingParam();
    // Waits on done, wake and stop; the wait's index, or WAIT_TIMEOUT.
    DWORD WaitEvents(int ms);
    void Show(const char* text);
    // The record is bound to a screen and its live channel is bound.
    bool DevicePlaying();
    // The posted stops of codes 8 and 11, run on the worker's thread.
    bool TakePostedStops();
    void QuotaStop();
    void RelayReplay();
    static int PuaInfoWaitCallBack(const char* key, const S_PUA_INFO* info, void* cookie);

    char m_szKey[64] = {};
    CP2PClientStack* m_p2p;
    CallBackNotify m_fnNotify;
    void* m_pNotifyCookie;
    To_P2P_Server* m_pServer = nullptr;
    char m_szServerHost[32] = {};
    int m_nServerPort = 0;
    PuaSettings m_settings;

    std::mutex m_request; // the request fields below
    // Live play.
    bool m_bPlay = false;
    std::atomic<int> m_nPlayId{-1};
    HWND m_hWnd = nullptr;
    char m_szFwdHost[32] = {};
    int m_nFwdPort = 0;
    int m_bFwd = 0;
    int m_nChannel = -1;
    int m_nStream = -1;
    int m_nPlayCount = 0;
    std::int64_t m_tFirstPlay = 0;
    int m_nCheck = 6; // worker thread only
    // Device information.
    bool m_bGetPuaInfo = false;
    CallBackPuaInfo m_fnPuaInfo = nullptr;
    void* m_pPuaInfoCookie = nullptr;
    HANDLE m_hPuaInfoEvent = nullptr;
    S_PUA_INFO m_puaInfo{};
    std::mutex m_infoWait; // one waiting form at a time
    // Memory card.
    std::unique_ptr<char[]> m_pSdText;
    int m_nSdOperation = 0;
    // Which request m_pSdText holds (counted by SetSdCardRequest), and which
    // one a pass tried to send and could not: only that one fails when Run
    // ends; a newer one waits for the restart its setter asks for.
    unsigned m_nSdSeq = 0;
    unsigned m_nSdUnsentSeq = 0;
    std::atomic<int> m_nSdPlayId{-1};
    HWND m_hSdWnd = nullptr;
    char m_szSdFile[128] = {};
    int m_nSdSpeed = 1;
    CallBackSdPlay m_fnSdPlay = nullptr;
    void* m_pSdPlayCookie = nullptr;
    bool m_bSdPlay = false;
    bool m_bSdPlaying = false;
    bool m_bDownload = false;
    char m_szRemoteFile[128] = {};
    char m_szLocalPath[128] = {};
    CallBackSdDownload m_fnDownload = nullptr;
    void* m_pDownloadCookie = nullptr;
    bool m_bCancelDownload = false;

    // The parameter queue.
    volatile QoSpinWord m_paramLock = 0;
    ParamEntry m_params[kParamSlots];
    int m_paramIndex = 0;
    int m_current = -1; // worker thread only

    // The last reply handed to the worker.
    std::mutex m_replyLock;
    std::unique_ptr<char[]> m_returnbuf;
    int m_returnCode = 0;

    // Stops posted by notify codes 8 and 11.
    std::atomic<bool> m_quotaPosted{false};
    std::atomic<bool> m_relayPosted{false};
    std::atomic<int> m_runCount{0};
};
