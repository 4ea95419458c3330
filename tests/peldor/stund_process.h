// Debian's stund as a real peer on loopback: primary 127.0.0.1, alternate
// 127.0.0.2, on two ports of its own choosing. The process is ended by pid when
// the object goes away, whatever the test did.
#pragma once

#include <string>

class StundProcess {
public:
    StundProcess() = default;
    ~StundProcess() { Stop(); }
    StundProcess(const StundProcess&) = delete;
    StundProcess& operator=(const StundProcess&) = delete;

    // Starts stund and waits until it answers a Binding Request; false when it
    // is not installed or no port pair worked.
    bool Start();
    void Stop();
    int Port() const { return m_port; }
    int AltPort() const { return m_port + 1; }

private:
    int m_pid = -1;
    int m_port = 0;
};

// The stund program, or empty when it is not installed.
std::string StundPath();
