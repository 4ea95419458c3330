// The object behind the P2P exports: the stack, the login worker and one device
// worker per device key; it routes every notify of the stack to the caller and
// to the device workers, feeds the P2P play threads' frames to the video
// library and forwards their statistics to the callers' functions.
//
// Threads: InitP2p, SetP2pParameter, LogoutServer and the look-ups run on
// export callers' threads. The workers lock (a spin word, not re-entrant)
// guards the map and is never held across a worker's stop, join or notify;
// StopVideo, SD_StopPlay and StopAllPua stop workers outside it, ordered by the
// life lock. OnNotify runs on the signalling receive threads and the channel
// threads; it holds the workers lock only to find a worker. A worker is freed
// only by StopAllPua, after the login worker closed the stack and every
// receive thread that could deliver to it has been stopped. The caller's
// notify function and cookie are set before InitP2p; the statistics tables and
// the memory-card play target have their own spin words.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ruviru/p2p/p2p_client_stack.h"
#include "ruviru/p2p/pua_operate.h"
#include "ruviru/rtp/rtp_stats.h"
#include "ruviru/signal/p2p_server.h"
#include "ruviru/signal/p2p_types.h"
#include "util/spin_lock.h"

// The log name of a notify code; "NULL" for codes without one.
const char* NotifyCodeName(int code);

class CP2PClientStack_Manager {
public:
    static constexpr int kPlayIds = 256;

    CP2PClientStack_Manager();
    ~CP2PClientStack_Manager();
    CP2PClientStack_Manager(const CP2PClientStack_Manager&) = delete;
    CP2PClientStack_Manager& operator=(const CP2PClientStack_Manager&) = delete;

    bool InitP2p(const S_P2P_INIT_PARAM& param);
    void SetP2pParameter(const char* clientId, CallBackNotify fn, void* cookie);
    void LogoutServer();
    void StopAllPua();

    // The worker of "%s:%d" (device id, channel), made when missing with the
    // request's signalling server; null only when the key cannot be made.
    CPuaOperate* GetWorker(const char* deviceId, int channel, const char* serverHost, int serverPort);
    // Look-up only (the whole key).
    CPuaOperate* FindWorker(const char* key);
    bool StopVideo(int playId);
    // The memory-card stop: every worker whose card play id is it gets -1 and a restart.
    bool SD_StopPlay(int playId, const char* deviceId);
    void KickAllWorkers();
    void SetCallBackKbps(int playId, CallBackKbps fn, void* cookie);

    // The stack's callbacks; cookie / context is the manager.
    static void OnNotify(const char* text, int code, int success, void* manager);
    static void KbpsForward(int playId, double current, double maximum, double average, double loss,
                            void* manager);
    static void FrameSink(int playId, int kind, int marker, const std::uint8_t* data, int length, void* context);
    // Formats into 2048 bytes (a cut text ends with "\r\n..."), written as plain text.
    static void LogBanner(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

    CPuaOperate* FindWorkerByReply(const char* text);
    void ForwardNotify(const char* text, int code, int success);

    CP2PClientStack& Stack() { return m_p2p; }
    CP2pServer& LoginWorker() { return m_2server; }
    const char* ClientId() const { return m_szPucId; }
    // Waits and counts given to every worker made from now on (tests scale them).
    void SetWorkerSettings(const PuaSettings& settings, const WorkerWaits& waits);
    int WorkerCount();

private:
    CP2PClientStack m_p2p;
    CP2pServer m_2server;
    volatile QoSpinWord m_workersLock = 0;
    std::mutex m_lifeLock; // StopVideo and SD_StopPlay against StopAllPua
    std::map<std::string, std::unique_ptr<CPuaOperate>> m_workers;
    CallBackNotify m_fnNotify = nullptr;
    void* m_pNotifyCookie = nullptr;
    char m_szPucId[64] = {};
    volatile QoSpinWord m_kbpsLock = 0;
    CallBackKbps m_fnKbps[kPlayIds] = {};
    void* m_pKbpsCookie[kPlayIds] = {};
    PuaSettings m_puaSettings;
    WorkerWaits m_workerWaits;
};
