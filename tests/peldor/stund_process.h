// A real STUN peer on loopback: Debian's stund, or coturn's turnserver as a
// server of the newer rules (STUN only). Primary 127.0.0.1, alternate 127.0.0.2,
// on two ports of its own choosing, so that both answer change requests. The
// process is ended by pid when the object goes away, whatever the test did.
#pragma once

#include <string>

enum class StunPeer { Stund, Coturn };

class StundProcess {
public:
    explicit StundProcess(StunPeer peer = StunPeer::Stund) : m_peer(peer) {}
    ~StundProcess() { Stop(); }
    StundProcess(const StundProcess&) = delete;
    StundProcess& operator=(const StundProcess&) = delete;

    // Starts the server and waits until it answers a Binding Request; false when it
    // is not installed or no port pair worked.
    bool Start();
    void Stop();
    int Port() const { return m_port; }
    int AltPort() const { return m_port + 1; }

private:
    StunPeer m_peer;
    std::string m_dbPath; // coturn's user database, removed at Stop
    int m_pid = -1;
    int m_port = 0;
};

// The stund program, or empty when it is not installed.
std::string StundPath();
// coturn's turnserver program, or empty when it is not installed.
std::string TurnserverPath();
