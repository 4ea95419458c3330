// The client's NAT situation: the record from Peldor, the public port of the
// UDP video socket, the keep-alive that holds its mapping open, and the periodic
// checks that notice a changed NAT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "ruviru/p2p/p2p_client_stack.h"
#include "util/log.h"
#include "util/str_helpers.h"

namespace {
constexpr char kKeepAlive[] = "Hello :)  ";
// Eight bytes cut the text off after "Hello :)", so neither its two trailing spaces nor the
// terminator are sent.
constexpr int kKeepAliveBytes = 8;

// Gate shared by UdpKeepAlive and CheckPortMap: types 2 to 5 get both the ping and the port check,
// while 1 or 6 gets neither.
bool NatTypeKeptAlive(int type)
{
    return type >= 2 && type <= 5;
}

// The first two bytes of an "a.b.0.0/16" block; false for anything else.
bool KeepAliveBlockBytes(const std::string& block, unsigned* a, unsigned* b)
{
    // The trailing %c catches leftovers: a block followed by one more character converts six items
    // and a block without its prefix only four, so both are refused. a and b may already be
    // written when the answer is false.
    unsigned c = 0, d = 0, prefix = 0;
    char end = 0;
    if (std::sscanf(block.c_str(), "%u.%u.%u.%u/%u%c", a, b, &c, &d, &prefix, &end) != 5)
        return false;
    return *a <= 255 && *b <= 255 && c == 0 && d == 0 && prefix == 16;
}

void LogNatRecord(const S_PU_NAT_INFO& n)
{
    QoWriteLog(QoLogI, "S_PU_NAT_INFO:type=%d, UPNP=%d, %s=>%s, lvps_tcp=%d, gvp_udp=%d\n", n.type, n.upnp, n.LIP,
               n.GIP, n.lvps_tcp, n.gvp_udp);
}
} // namespace

// Returns a copy taken under the NAT lock, so a caller can go on to slow network calls with a
// consistent record and no lock held.
S_PU_NAT_INFO CP2PClientStack::ClientNat()
{
    QoSpinHold hold(&m_natLock);
    return m_clientNat;
}

void CP2PClientStack::SetClientNat(const S_PU_NAT_INFO& record)
{
    QoSpinHold hold(&m_natLock);
    m_clientNat = record;
}

// With no query active, the record is built from the last known m_natInfo. The lvps_tcp and
// gvp_udp ports are not filled here; NatChangeCheck carries them over from the old record.
void CP2PClientStack::FillNatRecord(S_PU_NAT_INFO* record)
{
    if (m_queryActive.load()) {
        // Reset first, so that a query which fails and is ended midway leaves "unknown" rather
        // than the previous answer.
        m_natInfo = UnknownNatInfo();
        QueryNatInfo();
    }
    *record = S_PU_NAT_INFO{};
    QoStrCopy(record->GIP, sizeof record->GIP, m_natInfo.GIP);
    QoStrCopy(record->LIP, sizeof record->LIP, m_natInfo.LIP);
    record->type = m_natInfo.TYPE;
    record->upnp = m_natInfo.UPNP;
}

void CP2PClientStack::QueryNatInfo()
{
    S_NatInfo info = UnknownNatInfo();
    bool ok = m_peldor.GetNatInfoBySock(&info);
    TerminateNatInfo(&info);
    m_serviceAnswered = ok;
    if (ok)
        m_natInfo = info;
    // The query can be ended from another thread while the call above blocks; the fallback and the
    // service repair are then skipped.
    if (!m_queryActive.load())
        return;
    QoWriteLog(QoLogI, "[%s] Peldor_GetNatInfoBySock(.) T=%d, UPNP=%d, %s=>%s.", QoOkFail(ok), info.TYPE, info.UPNP,
               info.LIP, info.GIP);
    // Success alone is not enough: an answer lacking either address still goes on to the fallback.
    if (ok && info.LIP[0] && info.GIP[0])
        return;
    m_natInfo = m_peldor.GetNatInfo();
    TerminateNatInfo(&m_natInfo);
    QoWriteLog(QoLogI, "Peldor_GetNatInfo() ==> T=%d, UPNP=%d, %s=>%s", m_natInfo.TYPE, m_natInfo.UPNP,
               m_natInfo.LIP, m_natInfo.GIP);
    if (!m_serviceHandled) {
        // Marked before the attempt, so a failed start or reinstall is not repeated by the next
        // query that gets this far.
        m_serviceHandled = true;
        if (!Qo_StartService())
            ReinstallService();
    }
}

int CP2PClientStack::GetVideoPortMap(const char* stunHost, int stunPort)
{
    const char* host = stunHost ? stunHost : "";
    QoWriteLog(QoLogI, "Begin GetVideoPortMap : %s:%d  m_udpsock=%d", host, stunPort, m_udpSock.load());
    // Clears the port of an earlier search, which the loop would otherwise accept as this one's
    // answer.
    m_foundPort = 0;
    int p = -1;
    int tries = 0;
    while (m_open.load() && tries < m_stackSettings.portMapTries) {
        ++tries;
        p = m_peldor.GetUdpPortMap(host, stunPort, m_udpSock.load());
        if (p > 0)
            break;
        // The wait follows the last try too, giving a late answer its chance. With the defaults,
        // 30 tries of 100 ms add up to about 3 seconds on top of the calls themselves.
        SleepWhileOpen(m_stackSettings.portMapWaitMs);
        // The UDP thread may have read the answer meant for Peldor.
        if (std::uint16_t found = m_foundPort.load()) {
            QoWriteLog(QoLogI, "Over GetVideoPortMap : Port=%d, nTryCount=%d, isOther=%d\r\n", found, tries, 1);
            return found;
        }
    }
    QoWriteLog(QoLogI, "Over GetVideoPortMap : Port=%d, nTryCount=%d, isOther=%d\r\n", p, tries, 0);
    return p;
}

// Returns true on every path, so the result does not tell whether a packet went out.
bool CP2PClientStack::UdpKeepAlive()
{
    S_PU_NAT_INFO nat = ClientNat();
    if (!NatTypeKeptAlive(nat.type))
        return true;
    // Held from reading the socket to the send; otherwise a close in between could leave s naming
    // a closed or reused descriptor.
    std::lock_guard<std::mutex> hold(m_udpLock);
    const int s = m_udpSock.load();
    if (s < 0 || !(m_forced->AnyUdp() || !nat.upnp))
        return true;
    unsigned a = 0, b = 0;
    if (m_stackSettings.keepAliveBlock.empty())
        return true;
    if (!KeepAliveBlockBytes(m_stackSettings.keepAliveBlock, &a, &b)) {
        QoWriteLog(QoLogW, "UdpKeepAlive: KeepAliveBlock \"%s\" is not an a.b.0.0/16 block",
                   m_stackSettings.keepAliveBlock.c_str());
        return true;
    }
    // c falls in 10..209 and d in 5..204, so neither can be 0 or 255. A draw of 437 gives 437 %
    // 200 = 37, hence c = 47.
    const unsigned c = 10 + static_cast<unsigned>(m_random() % 200);
    const unsigned d = 5 + static_cast<unsigned>(m_random() % 200);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(m_stackSettings.keepAlivePort));
    to.sin_addr.s_addr = htonl((a << 24) | (b << 16) | (c << 8) | d);
    sendto(s, kKeepAlive, kKeepAliveBytes, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return true;
}

// False means only that a different port was found and stored. A check that does not apply, or a
// search that finds nothing, returns true and keeps the old port.
bool CP2PClientStack::CheckPortMap(const char* stunHost, int stunPort)
{
    S_PU_NAT_INFO nat = ClientNat();
    if (!NatTypeKeptAlive(nat.type) || !(!nat.upnp || m_forced->AnyUdp()))
        return true;
    int p = GetVideoPortMap(stunHost, stunPort);
    QoWriteLog(QoLogI, "Check Port Map: gvp_udp:%d=%d", nat.gvp_udp, p);
    if (p <= 0) {
        QoWriteLog(QoLogW, "Check Port Map 检测不到!!!\r\n");
        return true;
    }
    if (p != nat.gvp_udp) {
        QoWriteLog(QoLogW, "Check Port Map 检测到不同!!!\r\n");
        // Only the port is written, since the copy in nat was taken before the long search and
        // must not overwrite the other fields. With 5000 stored and 5002 found, 5002 is stored and
        // the next check that finds 5002 returns true.
        QoSpinHold hold(&m_natLock);
        m_clientNat.gvp_udp = static_cast<std::uint16_t>(p);
        return false;
    }
    return true;
}

void CP2PClientStack::NatChangeCheck()
{
    S_PU_NAT_INFO old = ClientNat();
    LogNatRecord(old);
    S_PU_NAT_INFO fresh;
    FillNatRecord(&fresh);
    // The sockets stay as they are, and so do their ports.
    fresh.lvps_tcp = old.lvps_tcp;
    fresh.gvp_udp = old.gvp_udp;
    LogNatRecord(fresh);
    // The order matters: an unspecified local address counts as a change at once, without the UPnP
    // renewal that SameNatInfo may run.
    if (std::strcmp(fresh.LIP, "0.0.0.0") == 0 || !SameNatInfo(old, &fresh)) {
        QoWriteLog(QoLogW, "~~~~~~~~~NAT 信息已经发生变化~~~~~~~~~\r\n");
        SetClientNat(fresh);
    }
}

// More than a comparison: when the addresses and type match and fresh reports UPnP, it renews the
// TCP mapping and writes the outcome into fresh, which the caller then stores if anything differs.
bool CP2PClientStack::SameNatInfo(const S_PU_NAT_INFO& old, S_PU_NAT_INFO* fresh)
{
    if (std::strcmp(fresh->GIP, "0.0.0.0") == 0 || std::strcmp(fresh->LIP, old.LIP) != 0 ||
        std::strcmp(fresh->GIP, old.GIP) != 0 || fresh->type != old.type)
        return false;
    if (fresh->upnp) {
        bool mapped = false;
        int count = 0;
        for (int attempt = 1; attempt <= 5 && !mapped; ++attempt) {
            // The first try is immediate; with the default step the later ones wait 512, 1024,
            // 1536 and 2048 ms, 5120 ms in total. A closing stack ends the loop early.
            if (attempt > 1 && !SleepWhileOpen(m_stackSettings.upnpRenewStepMs * (attempt - 1)))
                break;
            ++count;
            mapped = m_peldor.UpnpSetTcpPortMap(old.lvps_tcp, old.lvps_tcp);
        }
        // If old had UPnP and the renewal failed, fresh becomes 0 and the records differ. The
        // stored 0 then lets the keep-alive and the port check run for types 2 to 5.
        fresh->upnp = mapped ? 1 : 0;
        QoWriteLog(QoLogI, "[%s] Peldor_UpnpSetTcpPortMap %d -> %d  Count=%d", QoOkFail(mapped), old.lvps_tcp,
                   old.lvps_tcp, count);
    }
    return old.upnp == fresh->upnp;
}
