// Opening and closing the stack: the NAT record, the video sockets, the channel
// and play threads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/win/sync.h"
#include "platform/win/tick.h"
#include "ruviru/p2p/p2p_client_stack.h"
#include "util/log.h"
#include "util/process.h"
#include "util/str_helpers.h"

namespace {
// Brings the client's media side up and down, one caller at a time under m_openLock. OpenStack
// stores the STUN server and runs OpenStack_Setp, which settles on one port number, maps it by
// UPnP where it can, binds a UDP and a TCP socket to it and starts the threads. The port and the
// mapping are kept in the client's NAT record, where CloseStack reads what to unmap. Clearing
// m_open makes waits and a set-up in progress give up, while m_isOpen holds the result of the
// set-up. CloseStack joins the threads before it closes the sockets they use.
constexpr int kMulticastTtl = 10;
constexpr int kFirstVideoPort = 20000;
constexpr int kVideoPortSpan = 32768;
}

// The remainder lies in 0 to 32767, so ports run from 20000 to 52767 and fit in 16 bits. A draw of
// 40000 leaves 7232 and gives port 27232.
int CP2PClientStack::DrawVideoPort()
{
    return kFirstVideoPort + static_cast<int>(m_random() % kVideoPortSpan);
}

// Sleeps in slices of at most 10 ms and tests m_open before each, so a close cuts a long wait
// short. For 25 ms the slices are 10, 10 and 5. Returns false if the stack was closed meanwhile;
// with ms of 0 or less it only reports the state.
bool CP2PClientStack::SleepWhileOpen(int ms)
{
    for (int waited = 0; waited < ms && m_open.load(); waited += 10)
        Sleep(static_cast<DWORD>(ms - waited < 10 ? ms - waited : 10));
    return m_open.load();
}

bool CP2PClientStack::OpenStack(const char* stunHost, int stunPort)
{
    bool ok = false;
    {
        QoSpinHold hold(&m_openLock);
        // Tested under the lock, so two callers cannot both run the set-up. A call on a stack that
        // is already open changes nothing and returns false.
        if (!m_open.load()) {
            QoStrCopy(m_stunHost, sizeof m_stunHost, stunHost ? stunHost : "");
            m_stunPort = stunPort;
            // Set before the set-up, which reads m_open to learn whether a close came in. It stays
            // set when the set-up fails; m_isOpen is what tells success.
            m_open = true;
            m_downloadsClosed = false;
            m_peldor.UpnpSetIAmWorking(1);
            m_queryActive = true;
            ok = OpenStack_Setp();
            QoWriteLog(QoLogI, "[%s] OpenStack_Setp()", QoOkFail(ok));
            m_isOpen = ok;
        }
    }
    if (!ok)
        QoWriteLog(QoLogE, "OpenStack return error");
    return ok;
}

bool CP2PClientStack::OpenStack_Setp()
{
    S_PU_NAT_INFO nat;
    FillNatRecord(&nat);

    // The clock's milliseconds alone repeat every second and give two programs
    // started together the same ports; the whole clock and the system's entropy do not.
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    m_random.seed(static_cast<unsigned>(ms) ^ std::random_device{}());
    int port = DrawVideoPort();

    // A mapping is tried only when the NAT type is not 0 and the record reports UPnP; otherwise
    // the first port drawn is used as it is.
    if (nat.type != 0 && nat.upnp) {
        bool can = false;
        for (int i = 0; i < 3; ++i) {
            QoWriteLog(QoLogD, "Do Peldor_UpnpCanTcpPortMap");
            can = m_peldor.UpnpCanTcpPortMap(nat.LIP, port, port);
            QoWriteLog(QoLogI, "[%s] Peldor_UpnpCanTcpPortMap(%s:%d:%d)", QoOkFail(can), nat.LIP, port, port);
            if (can)
                break;
            // After a third refusal this draws a fourth port, which is never offered to UPnP; the
            // sockets are then bound to it with nat.upnp at 0.
            port = DrawVideoPort();
        }
        nat.upnp = can ? 1 : 0;
        if (nat.upnp) {
            nat.upnp = m_peldor.UpnpSetTcpPortMap(port, port) ? 1 : 0;
            QoWriteLog(QoLogI, "[%s] SetUpnpPortMap(..)", QoOkFail(nat.upnp != 0));
        }
    }
    nat.lvps_tcp = static_cast<std::uint16_t>(port);
    // Published before the m_open test below, so that a CloseStack waiting for the lock finds the
    // port in the record and can remove a mapping just made.
    SetClientNat(nat);
    if (!m_open.load())
        return false;

    QoWriteLog(QoLogI, "In. OpenStack_Setp() T=%d, UPNP=%d, %s=>%s. TCP_PORT=%d", nat.type, nat.upnp, nat.LIP,
               nat.GIP, port);
    if (!CreateVideoSockets(port)) {
        QoWriteLog(QoLogE, "OpenStack_Setp return error!");
        return false;
    }
    // The public UDP port is looked up when a UDP mode is forced, or when the client is behind a
    // NAT without a UPnP mapping. The spin lock is taken only after the lookup has returned, so
    // nobody spins while the STUN server is awaited.
    if (m_forced->AnyUdp() || (nat.type != 0 && !nat.upnp)) {
        int p = GetVideoPortMap(m_stunHost, m_stunPort);
        QoSpinHold hold(&m_natLock);
        // -1 is "not found": an unknown port, never port 65535.
        m_clientNat.gvp_udp = static_cast<std::uint16_t>(p > 0 && p <= 65535 ? p : 0);
    }
    return StartChannelThreads();
}

void CP2PClientStack::CloseStack()
{
    QoWriteLog(QoLogI, "In Close Stack ......");
    // Cleared before the lock too, so that an open still trying ports gives up.
    m_open = false;
    {
        QoSpinHold hold(&m_openLock);
        try {
            // Cleared again because an OpenStack that got the lock first may have set it back to
            // true after the clearing above.
            m_open = false;
            m_isOpen = false;
            // The pool's callbacks use this stack as their cookie, so the pool stops before the
            // channels and sockets are taken down.
            m_playPool.StopPlayThread();
            QoWriteLog(QoLogI, "CP2PClientStack::StopPlayThread() Over.");
            // The device channels close outside the map lock: a close joins a
            // relay thread and waits for the socket to settle.
            std::vector<std::shared_ptr<VideoChannel>> channels;
            // The copied shared pointers keep each channel alive once the map is unlocked,
            // whatever happens to its entry.
            LockMap();
            for (auto& entry : m_pua_map)
                for (auto& c : entry.second->chn)
                    channels.push_back(c);
            UnlockMap();
            for (auto& c : channels)
                CloseChannel(*c);
            StopAllDownloads();
            // Read while the record still holds the port that OpenStack_Setp mapped. Without a
            // mapping, or with port 0, there is nothing to remove.
            S_PU_NAT_INFO nat = ClientNat();
            if (nat.upnp && nat.lvps_tcp)
                m_peldor.UpnpRemoveTcpPortMap(nat.lvps_tcp);
            StopChannelThreads();
            ReleaseStackResources();
        } catch (...) {
            QoWriteLog(QoLogE, "***** In Close Stack(...) try-catch!\r\n");
        }
    }
    QoWriteLog(QoLogI, "In Close Stack ...... Over");
}

// Binds UDP and TCP to the same port number. TCP is tried even if UDP failed, and the one that
// succeeded stays in its member after a false result, for CloseStack to release.
bool CP2PClientStack::CreateVideoSockets(int port)
{
    QoWriteLog(QoLogD, "\r\n-------- CreateVideoSockets(%d) --------", port);
    bool udp = InitUdpSocket(port);
    auto listen = std::make_unique<CPassiveSocket>();
    bool tcp = listen->Listen("0.0.0.0", port, m_stackSettings.listenBacklog);
    if (tcp)
        m_listen = std::move(listen);
    // Both are needed: live video arrives on either.
    bool ok = udp && tcp;
    if (!ok)
        QoWriteLog(QoLogE, "CreateVideoSockets return error!");
    return ok;
}

// Builds the socket in a local and stores it in m_udpSock only after the bind, so other threads
// never see a half-prepared descriptor. The first failing step ends the chain. SO_REUSEADDR has to
// come before bind to have an effect on it, and a loop value of 0 keeps the host's own multicasts
// from coming back.
bool CP2PClientStack::InitUdpSocket(int port)
{
    CloseUdpSocket();
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    const char* error = nullptr;
    int on = 1, ttl = kMulticastTtl;
    unsigned char loop = 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (s < 0)
        error = "Error in socket(...)\r\n";
    else if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        error = "Error in setsockopt(SO_REUSEADDR): \r\n";
    else if (setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
        error = "Error in setsockopt(IP_MULTICAST_TTL): \r\n";
    else if (setsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0)
        error = "Error in setsockopt(IP_MULTICAST_LOOP): \r\n";
    else if (bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        error = "Error in bind: ";
    // An unconnected UDP socket on Linux reports no ICMP port-unreachable as a
    // receive error, so nothing needs switching off.
    if (error) {
        // Logged before close, which could overwrite the errno of the failing step.
        QoWriteLog(QoLogE, "%s%d", error, errno);
        QoWriteLog(QoLogE, "InitUdpSocket return error!");
        if (s >= 0)
            close(s);
        return false;
    }
    m_udpSock = s;
    return true;
}

void CP2PClientStack::CloseUdpSocket()
{
    std::lock_guard<std::mutex> hold(m_udpLock);
    // Swapping in -1 takes the descriptor out before it is closed, so a repeated call finds
    // nothing left to close.
    int s = m_udpSock.exchange(-1);
    if (s >= 0)
        close(s);
}

// Needs both thread members to be idle: assigning to a std::thread that is still joinable
// terminates the process, so StopChannelThreads must have run since the last start.
bool CP2PClientStack::StartChannelThreads()
{
    m_channelsRun = true;
    if (!m_packs.IsCreated() && !m_packs.Create())
        QoWriteLog(QoLogE, "StartChannelThreads: no RTP packs");
    // A manual-reset event stays signalled once set, so one kept from an earlier run must be reset
    // or the new run would begin with its stop signal on.
    if (!m_listenStop)
        m_listenStop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    else
        ResetEvent(m_listenStop);
    m_foundPort = 0;
    try {
        m_udpThread = std::thread(&CP2PClientStack::F_UdpVideo_ClientChannel, this);
        QoWriteLog(QoLogD, "beginthread F_UdpVideo_ClientChannel id=%x hd=%x ", 0u,
                   static_cast<unsigned>(m_udpThread.native_handle()));
        m_listenThread = std::thread(&CP2PClientStack::F_Tcp_VideoListen, this);
        QoWriteLog(QoLogD, "beginthread F_UdpVideo_ClientChannel id=%x hd=%x ", 0u,
                   static_cast<unsigned>(m_listenThread.native_handle()));
        // One worker more than the processors, held between 1 and kMaxTcpWorkers: 4 processors
        // give 5 workers if the limit allows it.
        int workers = QoCpuCount() + 1;
        workers = workers > kMaxTcpWorkers ? kMaxTcpWorkers : workers < 1 ? 1 : workers;
        m_nextWorker = 0;
        m_workerCount = workers;
        for (int i = 0; i < workers; ++i) {
            m_tcpWorkers.emplace_back(&CP2PClientStack::F_Tcp_VideoRecvNew, this);
            QoWriteLog(QoLogD, "beginthread F_Tcp_VideoRecvNew id=%x hd=%x ", static_cast<unsigned>(i),
                       static_cast<unsigned>(m_tcpWorkers.back().native_handle()));
        }
    } catch (const std::system_error&) {
        QoWriteLog(QoLogE, "StartChannelThreads return false");
        // Threads started before the failure keep running; the StopChannelThreads call in
        // CloseStack joins them.
        return false;
    }
    // One cookie serves the pool's sink and its statistics: the stack, which
    // hands each on to its own target.
    m_playPool.StartPlayThread(
        [](int id, int type, int marker, const std::uint8_t* d, int n, void* self) {
            auto* stack = static_cast<CP2PClientStack*>(self);
            stack->m_playSink(id, type, marker, d, n, stack->m_playCookie);
        },
        [](int id, double c, double m, double a, double l, void* self) {
            auto* stack = static_cast<CP2PClientStack*>(self);
            // Without a statistics target of its own, the stack passes the figures to KbpsForward
            // with its m_kbps table.
            if (stack->m_playStats)
                stack->m_playStats(id, c, m, a, l, stack->m_playStatsCookie);
            else
                KbpsForward(id, c, m, a, l, &stack->m_kbps);
        },
        this);
    return true;
}

void CP2PClientStack::StopChannelThreads()
{
    if (m_listenStop)
        SetEvent(m_listenStop);
    m_channelsRun = false;
    // Shut down to wake the threads; closed only after the joins, so that no
    // thread meets a descriptor number handed to another socket.
    if (m_listen)
        m_listen->Shutdown();
    if (int s = m_udpSock.load(); s >= 0)
        shutdown(s, SHUT_RDWR);
    int n = 0;
    for (std::thread* t : {&m_udpThread, &m_listenThread})
        if (t->joinable()) {
            t->join();
            ++n;
        }
    if (n)
        QoWriteLog(QoLogD, "WaitForMultipleObjects(%d,...) =%X Err = %d\r\n", n, 0u, 0);
    JoinAcceptThreads(true);
    // No joinable test is needed: the vector holds only started threads, and the clear below keeps
    // a second call from joining them again.
    for (std::thread& t : m_tcpWorkers)
        t.join();
    if (!m_tcpWorkers.empty())
        QoWriteLog(QoLogD, "WaitForMultipleObjects(%d,...) =%X Err = %d\r\n", static_cast<int>(m_tcpWorkers.size()),
                   0u, 0);
    m_tcpWorkers.clear();
    if (m_listen)
        m_listen->Close();
    CloseUdpSocket();
}

void CP2PClientStack::Clear_Pua_Map()
{
    QoSpinHold hold(&m_mapLock);
    QoWriteLog(QoLogI, "In.  Clear_Pua_Map(.) ~~~~~~~~~~~~~");
    for (CPuaNode*& n : m_playNodes)
        n = nullptr;
    // Records stay (handlers may hold them); each goes back to a new record's state.
    for (auto& entry : m_pua_map)
        entry.second->ResetState();
}

// Runs after the threads are joined, since it frees the listening socket and the stop event.
// Server records are kept and only stop receiving. Nulling the event handle makes the next start
// create a new one.
void CP2PClientStack::ReleaseStackResources()
{
    Clear_Pua_Map();
    for (int i = 0; i < kServerSlots; ++i)
        if (To_P2P_Server* s = ServerSlot(i))
            s->conn.StopRecv();
    m_listen.reset();
    {
        QoSpinHold hold(&m_upnpLock);
        m_peldor.UpnpClearController();
    }
    if (m_listenStop) {
        CloseHandle(m_listenStop);
        m_listenStop = nullptr;
    }
}

// Takes no lock, so it can interrupt an OpenStack that is holding m_openLock. It only signals;
// sockets, threads and mappings stay until CloseStack.
void CP2PClientStack::StopOpening()
{
    m_open = false;
    m_queryActive = false;
    m_peldor.UpnpSetIAmWorking(0);
}
