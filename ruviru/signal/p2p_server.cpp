#include "ruviru/signal/p2p_server.h"

#include "platform/win/sync.h"
#include "ruviru/p2p/p2p_client_stack.h"
#include "util/log.h"
#include "util/process.h"

CP2pServer::CP2pServer(CP2PClientStack* stack) : m_stack(stack) {}

void CP2pServer::AttachWorker(const volatile unsigned char* running, HANDLE stop, HANDLE done, HANDLE wake)
{
    m_running = running;
    m_events[0] = stop;
    m_events[1] = done;
    m_events[2] = wake;
}

bool CP2pServer::Running() const
{
    return m_running && __atomic_load_n(m_running, __ATOMIC_ACQUIRE) != 0;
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
        m_stack->CloseStack();
}

void CP2pServer::LoopLoginServer()
{
    while (Running()) {
        QoWriteLog(3, "Begin Login Server ...");
        OnStop();
        if (Process_LoginServer())
            return;
        QoSleepWhile(m_running, m_stack->SignalSettings().loginRetryMs);
    }
}

bool CP2pServer::Process_LoginServer()
{
    int code = -98765;
    if (Running()) {
        if (m_stack->OpenStack(m_param.stunHost, m_param.stunPort)) {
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
        if (m_events[0] && m_events[1] && m_events[2]) {
            if (WaitForMultipleObjects(3, m_events, FALSE, static_cast<DWORD>(settings.tickMs)) != WAIT_TIMEOUT)
                continue;
        } else {
            QoSleepWhile(m_running, settings.tickMs);
            if (!Running())
                break;
        }
        bool ok = m_stack->UdpKeepAlive();
        if (n % 2 == 0) {
            for (int i = 0; i < CP2PClientStack::kServerSlots; ++i)
                if (To_P2P_Server* s = m_stack->ServerSlot(i))
                    SendHeart000(&s->conn);
        }
        if (ok && n % 32 == 0)
            ok = m_stack->CheckPortMap(m_param.stunHost, m_param.stunPort);
        if (ok && n % 64 == 0)
            m_stack->NatChangeCheck();
    }
}
