// The P2P side of the client as far as signalling needs it: the device records
// keyed by DeviceKey, the 8 signalling server slots, the client id and the
// notify path.
//
// Threads: set-up (SetSignalSettings, SetNotify, SetClientId, SetHandover,
// SetStackWork) happens before any thread uses the stack. The map lock (a spin
// word, not re-entrant) guards the device map and every CPuaNode field; never
// call out (notify, hand-overs) while holding it. The server lock guards the
// slot table. Records of both kinds are freed only by the destructor.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "ruviru/signal/p2p_handover.h"
#include "ruviru/signal/p2p_types.h"
#include "ruviru/signal/pua_node.h"
#include "ruviru/signal/signal_settings.h"
#include "ruviru/signal/tcp_to_p2p_server.h"
#include "util/spin_lock.h"

class CP2PClientStack {
public:
    static constexpr int kServerSlots = 8;

    CP2PClientStack() = default;
    virtual ~CP2PClientStack();
    CP2PClientStack(const CP2PClientStack&) = delete;
    CP2PClientStack& operator=(const CP2PClientStack&) = delete;

    void SetSignalSettings(const P2pSignalSettings& settings) { m_settings = settings; }
    const P2pSignalSettings& SignalSettings() const { return m_settings; }

    void SetNotify(CallBackNotify fn, void* cookie);
    void Notify(const char* text, int code, int success);

    void SetClientId(const char* id);
    const char* ClientId() const { return m_clientId; }

    void SetHandover(IP2PHandover* handover) { m_handover = handover; }
    IP2PHandover* Handover() const { return m_handover; }
    void SetStackWork(IP2PStackWork* work) { m_work = work; }

    // The record of a server host (exact text; the port is not compared), made in
    // the first free slot when missing; null when all slots are taken.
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

    bool OpenStack(const char* stunHost, int stunPort);
    // Stops every server connection's receive thread, after the stack's own close.
    void CloseStack();
    bool UdpKeepAlive();
    bool CheckPortMap(const char* stunHost, int stunPort);
    void NatChangeCheck();

private:
    P2pSignalSettings m_settings;
    CallBackNotify m_notify = nullptr;
    void* m_notifyCookie = nullptr;
    char m_clientId[64] = {};
    IP2PHandover* m_handover = nullptr;
    IP2PStackWork* m_work = nullptr;

    volatile QoSpinWord m_serverLock = 0;
    To_P2P_Server* m_servers[kServerSlots] = {};

    volatile QoSpinWord m_mapLock = 0;
    std::map<std::string, std::unique_ptr<CPuaNode>> m_pua_map;
};
