#include "ruviru/signal/p2p_server.h"

#include "platform/win/sync.h"
#include "ruviru/p2p/p2p_client_stack.h"
#include "util/log.h"
#include "util/process.h"

CP2pServer::CP2pServer(CP2PClientStack* stack) : m_stack(stack)
{
    SetName("CP2pServer");
}

CP2pServer::~CP2pServer()
{
    // The thread runs Run of this object: it ends before the object goes.
    StopWorker();
}

void CP2pServer::Run()
{
    while (Running()) {
        LoopLoginServer();
        if (Running())
            LoopPeldorInfo();
    }
}

void CP2pServer::OnStop()
{
    if (m_stack)
        m_stack->StackWork().CloseStack();
}

void CP2pServer::LoopLoginServer()
{
    while (Running()) {
        QoWriteLog(3, "Begin Login Server ...");
        OnStop();
        if (Process_LoginServer())
            return;
        QoSleepWhile(RunningFlag(), m_stack->SignalSettings().loginRetryMs);
    }
}

bool CP2pServer::Process_LoginServer()
{
    int code = -98765;
    if (Running()) {
        if (m_stack->StackWork().OpenStack(m_param.stunHost, m_param.stunPort)) {
            if (Running())
                code = 1;
        } else {
            code = -10100;
        }
    }
    if (code != 1) {
        QoWriteLog(5, "Process_LoginServer(...) Is Fail Err=%d Server=%s:%d,Stun=%s:%d  IAmWorking()=%d\n", code,
                   m_param.serverHost, m_param.serverPort, m_param.stunHost, m_param.stunPort, Running() ? 1 : 0);
        QoWriteLog(5, "Process_LoginServer return false");
    }
    return code == 1;
}

void CP2pServer::LoopPeldorInfo()
{
    QoWriteLog(3, "In LoopPeldorInfo() -- 负责:保活UDP端口、与P2P服务器心跳、检测NAT、Port Mapped.\r\n");
    const P2pSignalSettings& settings = m_stack->SignalSettings();
    unsigned n = 0;
    while (Running()) {
        ++n;
        const DWORD r = WaitForMultipleObjects(3, Events(), FALSE, static_cast<DWORD>(settings.tickMs));
        // A wake (a failed login) sends Run back to the login loop, which
        // closes and reopens the stack. Not done: a successful login sets it,
        // and leaving then would reopen the stack after every login.
        if (r == WAIT_OBJECT_0 + 2)
            return;
        if (r != WAIT_TIMEOUT)
            continue;
        bool ok = m_stack->StackWork().UdpKeepAlive();
        if (n % 2 == 0) {
            for (int i = 0; i < CP2PClientStack::kServerSlots; ++i)
                if (To_P2P_Server* s = m_stack->ServerSlot(i))
                    SendHeart000(&s->conn);
        }
        if (ok && n % 32 == 0)
            ok = m_stack->StackWork().CheckPortMap(m_param.stunHost, m_param.stunPort);
        if (ok && n % 64 == 0)
            m_stack->StackWork().NatChangeCheck();
    }
}
