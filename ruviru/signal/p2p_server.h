// The keep-alive worker: keeps the stack open (LoopLoginServer) and runs the
// periodic work on a 10 s tick (LoopPeldorInfo): UDP keep-alive, heartbeats on
// every server connection, the port-map check and the NAT change check.
//
// Threads: Run and OnStop run on the worker thread of the worker base that hosts
// this object; that base supplies its running flag and its three events (stop,
// done, wake) through AttachWorker before the thread starts. The start record
// is set before the thread starts.
#pragma once

#include "platform/win/win_types.h"
#include "ruviru/signal/p2p_types.h"

class CP2PClientStack;

class CP2pServer {
public:
    explicit CP2pServer(CP2PClientStack* stack);
    virtual ~CP2pServer() = default;

    const char* Name() const { return "CP2pServer"; }
    void SetInitParam(const S_P2P_INIT_PARAM& param) { m_param = param; }
    const S_P2P_INIT_PARAM& InitParam() const { return m_param; }
    void AttachWorker(const volatile unsigned char* running, HANDLE stop, HANDLE done, HANDLE wake);

    virtual void Run();
    // Closes the stack.
    virtual void OnStop();

    void LoopLoginServer();
    bool Process_LoginServer();
    void LoopPeldorInfo();

private:
    bool Running() const;

    CP2PClientStack* m_stack;
    S_P2P_INIT_PARAM m_param{};
    const volatile unsigned char* m_running = nullptr;
    HANDLE m_events[3] = {};
};
