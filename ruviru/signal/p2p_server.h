// The keep-alive worker: keeps the stack open (LoopLoginServer) and runs the
// periodic work on a 10 s tick (LoopPeldorInfo): UDP keep-alive, heartbeats on
// every server connection, the port-map check and the NAT change check. The wake
// event ends the tick loop, so that the login loop reopens the stack.
//
// Threads: Run runs on the worker's thread (CMultiThreadBase); OnStop on the
// thread that stopped it, after the join. The start record is set before the
// thread starts.
#pragma once

#include "platform/win/win_types.h"
#include "ruviru/p2p/multi_thread_base.h"
#include "ruviru/signal/p2p_types.h"

class CP2PClientStack;

class CP2pServer : public CMultiThreadBase {
public:
    explicit CP2pServer(CP2PClientStack* stack);
    ~CP2pServer() override;

    void SetInitParam(const S_P2P_INIT_PARAM& param) { m_param = param; }
    const S_P2P_INIT_PARAM& InitParam() const { return m_param; }

    void Run() override;
    // Closes the stack.
    void OnStop() override;

    void LoopLoginServer();
    bool Process_LoginServer();
    void LoopPeldorInfo();

private:
    CP2PClientStack* m_stack;
    S_P2P_INIT_PARAM m_param{};
};
