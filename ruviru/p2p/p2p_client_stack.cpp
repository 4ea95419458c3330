#include "ruviru/p2p/p2p_client_stack.h"

#include <cstring>

#include "util/log.h"
#include "util/str_helpers.h"

CP2PClientStack::CP2PClientStack()
    : m_peldor(LinkedPeldorCalls()), m_forced(&ConnModeForced()), m_handover(this), m_work(this),
      m_playPool(CPlayThreadPool::kP2p), m_channelClock(nullptr)
{
    SetChannelClock(nullptr);
}

CP2PClientStack::~CP2PClientStack()
{
    // No channel thread may outlive the records and sockets it uses.
    CloseStack();
    // Relay threads belong to their channels and end with them.
    for (auto& entry : m_pua_map)
        for (auto& c : entry.second->chn)
            CloseChannel(*c);
    // Every receive thread ends before any record goes: a thread still running
    // may reach another server's record through a device's pServer.
    for (To_P2P_Server* s : m_servers)
        if (s)
            s->conn.Close();
    for (To_P2P_Server*& s : m_servers) {
        delete s;
        s = nullptr;
    }
}

void CP2PClientStack::SetNotify(CallBackNotify fn, void* cookie)
{
    m_notify = fn;
    m_notifyCookie = cookie;
}

void CP2PClientStack::Notify(const char* text, int code, int success)
{
    if (m_notify)
        m_notify(text ? text : "", code, success, m_notifyCookie);
}

void CP2PClientStack::SetClientId(const char* id)
{
    QoStrCopy(m_clientId, sizeof m_clientId, id);
}

To_P2P_Server* CP2PClientStack::GetP2PServer(const char* host, int port)
{
    if (!host)
        return nullptr;
    // A host that does not fit the record would be stored cut but compared
    // whole, taking a new slot at every look-up, and a cut host reaches nothing.
    if (std::strlen(host) >= sizeof(To_P2P_Server::host)) {
        QoWriteLog(5, "GetP2PServer(%.64s) host longer than %d characters refused", host,
                   static_cast<int>(sizeof(To_P2P_Server::host)) - 1);
        return nullptr;
    }
    QoSpinHold hold(&m_serverLock);
    for (To_P2P_Server* s : m_servers)
        if (s && std::strcmp(s->host, host) == 0)
            return s;
    for (To_P2P_Server*& s : m_servers) {
        if (s)
            continue;
        s = new To_P2P_Server;
        QoStrCopy(s->host, sizeof s->host, host);
        s->port = port;
        s->stack = this;
        s->clientId = m_clientId;
        s->conn.SetSettings(m_settings);
        return s;
    }
    return nullptr;
}

To_P2P_Server* CP2PClientStack::ServerSlot(int index)
{
    if (index < 0 || index >= kServerSlots)
        return nullptr;
    QoSpinHold hold(&m_serverLock);
    return m_servers[index];
}

CPuaNode* CP2PClientStack::FindPuaLocked(const char* key)
{
    auto it = m_pua_map.find(key ? key : "");
    return it == m_pua_map.end() ? nullptr : it->second.get();
}

CPuaNode* CP2PClientStack::AddPuaLocked(const char* key)
{
    CPuaNode* node = FindPuaLocked(key);
    if (node)
        return node;
    auto fresh = std::make_unique<CPuaNode>();
    QoStrCopy(fresh->key, sizeof fresh->key, key);
    node = fresh.get();
    m_pua_map.emplace(fresh->key, std::move(fresh));
    return node;
}

CPuaNode* CP2PClientStack::FindPua(const char* key)
{
    QoSpinHold hold(&m_mapLock);
    return FindPuaLocked(key);
}

CPuaNode* CP2PClientStack::GetOrAddPua(const char* key)
{
    QoSpinHold hold(&m_mapLock);
    return AddPuaLocked(key);
}

bool CP2PClientStack::SetPlayNode(int playId, CPuaNode* node)
{
    if (playId < 0 || playId >= kPlayIds)
        return false;
    QoSpinHold hold(&m_mapLock);
    m_playNodes[playId] = node;
    return true;
}

CPuaNode* CP2PClientStack::PlayNode(int playId)
{
    if (playId < 0 || playId >= kPlayIds)
        return nullptr;
    QoSpinHold hold(&m_mapLock);
    return m_playNodes[playId];
}
