/*
 * Serves the cached NAT record over a loopback TCP socket and reads it back as a client.
 * Start_TcpListen hands the bound socket to AcceptLoop on its own thread, which writes one encoded
 * record to a client and closes; no request is read. The started flag in NatState drives that
 * loop, so it must be set before Start_TcpListen and cleared before Stop_TcpListen, whose join
 * would otherwise not return. QueryNatInfoBySock connects, checks who owns the listener, then
 * receives and decodes a whole record.
 */
#include "peldor/query_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "peldor/check_engine.h"
#include "platform/win/tick.h"
#include "util/log.h"
#include "util/socket.h"
#include "util/str_helpers.h"

namespace {
constexpr int kBacklog = 6;
constexpr int kAcceptRetryMs = 200;
constexpr int kQueryRecvTimeoutMs = 3000;

int g_listen = -1; // owned by start/stop
// Never destroyed, so that a stop at exit finds it whatever the order of exit.
std::thread& AcceptThread()
{
    // Destroying a std::thread that is still joinable ends the process, which the leaked object
    // rules out.
    static std::thread* thread = new std::thread;
    return *thread;
}

// Whether every socket listening on the loopback query port belongs to root or
// to this user. TCP carries no peer credentials, so the kernel's socket tables
// tell who listens; no listener (or an unreadable table) is not trusted.
bool ListenerOwnerTrusted(int port, long* owner)
{
    bool found = false;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        FILE* f = std::fopen(table, "r");
        if (!f)
            continue;
        char line[512];
        if (!std::fgets(line, sizeof line, f)) { // header
            std::fclose(f);
            continue;
        }
        while (std::fgets(line, sizeof line, f)) {
            char local[64] = "";
            unsigned state = 0;
            unsigned long uid = 0;
            // Takes the local address, the hex state and the uid; the starred fields are stepped
            // over and not counted, so a full match is 3.
            if (std::sscanf(line, " %*d: %63s %*s %x %*s %*s %*s %lu", local, &state, &uid) != 3 || state != 0x0A)
                continue;
            // The port follows the colon in hex: 8080 appears as 1F90, which base 16 turns back
            // into 8080.
            char* colon = std::strrchr(local, ':');
            if (!colon || std::strtol(colon + 1, nullptr, 16) != port)
                continue;
            *colon = '\0';
            std::string address = local;
            // IPv4 127.0.0.1 or any; IPv6 any or the mapped IPv4 loopback.
            bool reaches = address == "0100007F" || address == "00000000" ||
                           address == "00000000000000000000000000000000" ||
                           address == "0000000000000000FFFF00000100007F";
            if (!reaches)
                continue;
            found = true;
            *owner = static_cast<long>(uid);
            // One foreign listener fails the check at once, even after a matching one; *owner then
            // holds its uid for the log.
            if (uid != 0 && uid != getuid()) {
                std::fclose(f);
                return false;
            }
        }
        std::fclose(f);
    }
    return found;
}

void AcceptLoop(int listenSocket)
{
    NatCheckState& s = NatState();
    while (s.started.load()) {
        int c = accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        // Checked again because accept4 also returns when Stop_TcpListen shuts the socket down,
        // and that is not an error to log.
        if (!s.started.load()) {
            if (c >= 0)
                close(c);
            break;
        }
        if (c < 0) {
            if (errno == EINTR)
                continue;
            // Out of descriptors or a reset connection: not a reason to stop serving.
            QoWriteLog(QoLogE, "accept = -1 Err=%d", errno);
            // Such failures can return at once, so without the pause the loop would spin.
            Sleep(kAcceptRetryMs);
            continue;
        }
        S_NatInfo record = CachedNatInfo();
        std::uint8_t wire[kNatInfoWireSize];
        EncodeNatInfo(record, wire);
        QoSocket peer;
        peer.Attach(c);
        bool ok = peer.SendAll(wire, sizeof wire);
        QoWriteLog(QoLogD, "[%s] Send : LIP=%.31s GIP=%.31s TYPE=%d UPNP=%d", QoOkFail(ok), record.LIP, record.GIP,
                   record.TYPE, record.UPNP);
        peer.Close();
    }
}
}

int Start_TcpListen()
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0)
        return -20;
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(NatQueryPort()));
    if (bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        // close may overwrite errno, so the value from bind is put back for the caller.
        int e = errno;
        close(s);
        errno = e;
        return -30;
    }
    if (listen(s, kBacklog) != 0) {
        int e = errno;
        close(s);
        errno = e;
        return -40;
    }
    try {
        // Assigning over a joinable thread would end the process, so a running service has to be
        // stopped first.
        AcceptThread() = std::thread(AcceptLoop, s);
    } catch (const std::system_error&) {
        close(s);
        return -50;
    }
    g_listen = s;
    return 0;
}

void Stop_TcpListen()
{
    if (g_listen >= 0)
        shutdown(g_listen, SHUT_RDWR); // wakes accept
    // Joining before the close keeps the descriptor number from being reused while the thread may
    // still call accept4 on it.
    if (AcceptThread().joinable())
        AcceptThread().join();
    if (g_listen >= 0)
        close(g_listen);
    g_listen = -1;
}

bool QueryNatInfoBySock(S_NatInfo* out)
{
    if (!out)
        return false;
    int port = NatQueryPort();
    QoSocket sock;
    if (!sock.Connect("127.0.0.1", port)) {
        QoWriteLog(QoLogW, "[%s] GetNatInfoBySock Connect %s:%d Err=%d", QoOkFail(false), "127.0.0.1", port, errno);
        sock.Close();
        return false;
    }
    long owner = -1;
    // Done after the connect and before any read; owner stays -1 in the log when no listener was
    // found.
    if (!ListenerOwnerTrusted(port, &owner)) {
        QoWriteLog(QoLogW, "[%s] GetNatInfoBySock listener uid=%ld is neither root nor us", QoOkFail(false), owner);
        sock.Close();
        return false;
    }
    sock.SetRecvTimeout(kQueryRecvTimeoutMs);
    std::uint8_t wire[kNatInfoWireSize];
    bool ok = sock.RecvAll(wire, sizeof wire);
    if (!ok)
        QoWriteLog(QoLogD, "[%s] GetNatInfoBySock Recv Err=%d", QoOkFail(false), errno);
    sock.Close();
    if (!ok)
        return false;
    *out = DecodeNatInfo(wire);
    return true;
}
