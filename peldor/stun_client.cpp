/*
 * Sends STUN Binding requests over UDP and works out from the answers what kind of NAT lies
 * between. StunClient builds a request and a transaction for each test; the transaction owns or
 * borrows the socket, sends, waits, resends and keeps the latest matching response. StunTest uses
 * a socket of its own and StunPortTest the caller's, both through RunTest, while ClassifyNat
 * chains several StunTest calls from one local endpoint. A response belongs to its transaction, so
 * pointers from Response() become invalid when the next test starts.
 */
#include "peldor/stun_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "peldor/local_addresses.h"
#include "peldor/stun_random.h"
#include "util/log.h"
#include "util/spin_lock.h"

namespace {
constexpr std::size_t kReceiveSize = 2400;
// How often a wait looks at the keep-going flag.
constexpr std::int64_t kCancelSliceMs = 50;

std::int64_t NowMs()
{
    // The steady clock does not jump when the system time is set, so deadlines hold.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

volatile QoSpinWord g_portLock = 0;
int g_portCounter = 0;
}

CStunTransaction::CStunTransaction(CStunMessage* request, const sockaddr_in& server, const sockaddr_in& local)
    : m_borrowed(0), m_request(request), m_server(server)
{
    // If this or the bind fails, m_socket stays -1 and Send() returns false.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s < 0)
        return;
    sockaddr_in bindTo = local;
    bindTo.sin_family = AF_INET;
    if (bind(s, reinterpret_cast<const sockaddr*>(&bindTo), sizeof bindTo) != 0) {
        QoWriteLog(QoLogD, "Stun bind %s:%d Err=%d", inet_ntoa(bindTo.sin_addr), ntohs(bindTo.sin_port), errno);
        close(s);
        return;
    }
    m_socket = s;
}

CStunTransaction::CStunTransaction(CStunMessage* request, const sockaddr_in& server, int borrowedSocket)
    : m_borrowed(1), m_request(request), m_socket(borrowedSocket), m_server(server)
{
}

CStunTransaction::~CStunTransaction()
{
    if (m_borrowed == 0 && m_socket >= 0)
        close(m_socket);
}

CStunClientTransaction::CStunClientTransaction(CStunMessage* request, const sockaddr_in& server,
                                               const sockaddr_in& local, const StunTimings& timings)
    : CStunTransaction(request, server, local), m_timings(timings)
{
}

CStunClientTransaction::CStunClientTransaction(CStunMessage* request, const sockaddr_in& server, int borrowedSocket,
                                               const StunTimings& timings)
    : CStunTransaction(request, server, borrowedSocket), m_timings(timings)
{
}

bool CStunClientTransaction::Send()
{
    if (m_socket < 0 || !m_request)
        return false;
    bool writable = false;
    for (int i = 0; i < m_timings.writableTries && !writable; ++i) {
        pollfd p{m_socket, POLLOUT, 0};
        int rc = poll(&p, 1, m_timings.writableWaitMs);
        if (rc < 0 && errno != EINTR)
            return false;
        writable = rc > 0 && (p.revents & POLLOUT);
    }
    if (!writable)
        return false;
    // Resends encode the same request object, so a late answer to an earlier send still passes the
    // transaction id check in Receive().
    std::vector<std::uint8_t> wire = m_request->Encode();
    ++m_sends;
    ssize_t n;
    do {
        n = sendto(m_socket, wire.data(), wire.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&m_server),
                   sizeof m_server);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(wire.size());
}

bool CStunClientTransaction::Receive()
{
    std::uint8_t buffer[kReceiveSize];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // poll can report a datagram that is gone by the time it is read; MSG_DONTWAIT keeps that from
    // blocking past the deadline. A datagram longer than the buffer is cut to 2400 bytes.
    ssize_t n = recvfrom(m_socket, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0)
        return false;
    StunParseError error = STUN_PARSE_OK;
    auto message = CreateStunMessage(buffer, static_cast<std::size_t>(n), &error);
    if (!message) {
        QoWriteLog(QoLogD, "Stun drop: %d bytes from %s:%d, parse error %d", static_cast<int>(n),
                   inet_ntoa(from.sin_addr), ntohs(from.sin_port), error);
        return false;
    }
    if (error != STUN_PARSE_OK)
        QoWriteLog(QoLogD, "Stun %d bytes from %s:%d: attributes from a malformed one on are dropped",
                   static_cast<int>(n), inet_ntoa(from.sin_addr), ntohs(from.sin_port));
    // Anyone on the path can send us a datagram; only our own transaction counts.
    if (message->TransactionId() != m_request->TransactionId()) {
        QoWriteLog(QoLogD, "Stun drop: foreign transaction from %s:%d", inet_ntoa(from.sin_addr), ntohs(from.sin_port));
        return false;
    }
    if (from.sin_family == AF_INET && fromLength >= sizeof from)
        m_server = from; // later resends go where the answer came from
    m_response = std::move(message);
    return true;
}

bool CStunClientTransaction::WaitResponse()
{
    // With the defaults the steps last 300, 700 and 1500 ms, each followed by a resend, so a
    // silent server costs about 2500 ms and four sends, counting the one in SendAndWait().
    for (int step = 0; step < 3; ++step) {
        std::int64_t deadline = NowMs() + m_timings.waitMs[step];
        for (;;) {
            // The deadline is fixed per step and the remainder is worked out anew, so stray
            // datagrams and interrupted polls do not restart the wait.
            std::int64_t left = deadline - NowMs();
            if (left <= 0)
                break;
            if (m_timings.keepGoing) {
                if (!m_timings.keepGoing->load())
                    return false;
                // Bounds how late a stop is noticed: a 300 ms step is waited as polls of up to 50
                // ms.
                if (left > kCancelSliceMs)
                    left = kCancelSliceMs;
            }
            pollfd p{m_socket, POLLIN, 0};
            int rc = poll(&p, 1, static_cast<int>(left));
            if (rc < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (rc == 0)
                continue; // the loop ends the step when its time is up
            if (!Receive())
                continue; // not ours: keep waiting out this step
            // An error response still ends the wait with true; StunTest and StunPortTest decide
            // what it means.
            if (m_response->IsErrorResponse()) {
                std::string reason;
                int code = m_response->ErrorCode(&reason);
                QoWriteLog(QoLogW, "Stun Error Response 0x%04X: %d %s", m_response->MessageType(), code,
                           reason.c_str());
            }
            return true;
        }
        if (!Send())
            return false;
    }
    return false;
}

StunClient::StunClient(const char* host, int port, const StunTimings& timings) : m_timings(timings)
{
    // m_ready is set last, so a bad host or port or a failed lookup leaves a client whose StunTest
    // and StunPortTest return false at once.
    if (!host || !*host || port <= 0 || port > 65535)
        return;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
        QoWriteLog(QoLogD, "Stun resolve %s Fail!", host);
        return;
    }
    m_server = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    m_server.sin_port = htons(static_cast<std::uint16_t>(port));
    freeaddrinfo(found);
    m_ready = true;
}

StunClient::~StunClient() = default;

const CStunMessage* StunClient::Response() const { return m_transaction ? m_transaction->Response() : nullptr; }

int StunClient::LastSendCount() const { return m_transaction ? m_transaction->SendCount() : 0; }

bool StunClient::RunTest(std::unique_ptr<CStunClientTransaction> transaction)
{
    // The second wait starts without a send: it listens for waitMs[0], then resends. With the
    // defaults, a test that is answered promptly usually takes a little over 300 ms and two sends.
    m_transaction = std::move(transaction);
    // The first answer proves the path; the one to the resend after it is used.
    return m_transaction->SendAndWait() && m_transaction->WaitResponse();
}

bool StunClient::StunTest(std::uint32_t changeFlags, const sockaddr_in& local, const sockaddr_in* target)
{
    if (!m_ready)
        return false;
    // The old transaction points at the old request and may hold a socket bound to the same local
    // port. It has to go first, or the new bind in the later tests of ClassifyNat would fail.
    m_transaction.reset();
    m_request = std::make_unique<CStunBindingRequestMessage>();
    if (changeFlags != 0)
        m_request->AddAttribute(std::make_unique<CStunChangeRequestAttribute>(changeFlags));
    if (!RunTest(std::make_unique<CStunClientTransaction>(m_request.get(), target ? *target : m_server, local,
                                                          m_timings)))
        return false;
    // A server that cannot change its address answers with an error; that is no
    // proof that the changed address would have reached us.
    if (changeFlags != 0 && Response()->IsErrorResponse())
        return false;
    return true;
}

bool StunClient::StunPortTest(int udpSocket, sockaddr_in* mapped)
{
    if (mapped)
        std::memset(mapped, 0, sizeof *mapped);
    if (!m_ready || udpSocket < 0)
        return false;
    m_transaction.reset();
    m_request = std::make_unique<CStunBindingRequestMessage>();
    // Other datagrams that arrive on the caller's socket during the test are read and dropped by
    // Receive().
    if (!RunTest(std::make_unique<CStunClientTransaction>(m_request.get(), m_server, udpSocket, m_timings)))
        return false;
    const CStunMessage* answer = Response();
    if (answer->IsErrorResponse())
        return false;
    if (answer->MessageType() == STUN_BINDING_RESPONSE && mapped)
        answer->GetMappedAddress(mapped);
    return true;
}

int StunClient::ClassifyNat(sockaddr_in* mapped, sockaddr_in* local)
{
    sockaddr_in m{}, endpoint{};
    if (mapped)
        *mapped = m;
    if (local)
        *local = endpoint;
    std::vector<in_addr> addresses = LocalIPv4Addresses();
    if (addresses.empty())
        return STUN_NAT_ERROR;

    bool answered = false;
    // Tries the local addresses in turn, each with a fresh port, until one gets an answer; the
    // later tests reuse the endpoint that worked.
    for (const in_addr& a : addresses) {
        if (m_timings.keepGoing && !m_timings.keepGoing->load())
            break;
        endpoint = sockaddr_in{};
        endpoint.sin_family = AF_INET;
        endpoint.sin_addr = a;
        endpoint.sin_port = htons(static_cast<std::uint16_t>(NextLocalPort()));
        if (StunTest(0, endpoint)) {
            answered = true;
            break;
        }
    }
    // Also the result when keepGoing turned false before an answer came.
    if (!answered)
        return STUN_NAT_BLOCKED;
    if (local)
        *local = endpoint;

    const CStunMessage* answer = Response();
    sockaddr_in changed{};
    if (answer->MessageType() != STUN_BINDING_RESPONSE || !answer->GetMappedAddress(&m))
        return STUN_NAT_ERROR;
    // Read now, since the next StunTest destroys the response that answer points to.
    bool haveChanged = answer->GetChangedAddress(&changed);
    if (mapped)
        *mapped = m;

    // A mapped endpoint equal to the local one means no translation. What is left to learn is
    // whether an answer from a changed address and port gets in: open if so, a firewall if not.
    if (SameEndpoint(m, endpoint))
        return StunTest(STUN_CHANGE_BOTH, endpoint) ? STUN_NAT_OPEN : STUN_NAT_SYMMETRIC_FIREWALL;
    // Behind a NAT, an answer from an address and port we did not contact is taken as the mark of
    // a full cone.
    if (StunTest(STUN_CHANGE_BOTH, endpoint))
        return STUN_NAT_FULL_CONE;
    // Asks the changed address from the same local port to compare the mappings. Port 40001 seen
    // by one server and 40002 by the other means a mapping per destination, hence symmetric.
    if (!haveChanged || !StunTest(0, endpoint, &changed))
        return STUN_NAT_ERROR;
    answer = Response();
    sockaddr_in m2{};
    if (answer->MessageType() != STUN_BINDING_RESPONSE || !answer->GetMappedAddress(&m2))
        return STUN_NAT_ERROR;
    if (!SameEndpoint(m, m2))
        return STUN_NAT_SYMMETRIC;
    // The mapping is stable, so filtering decides: an answer from another port of the same server
    // gets in when the NAT filters by address alone.
    return StunTest(STUN_CHANGE_PORT, endpoint) ? STUN_NAT_RESTRICTED_CONE : STUN_NAT_PORT_RESTRICTED_CONE;
}

int NextLocalPort()
{
    QoSpinHold hold(&g_portLock);
    // A counter of 60000 still steps to 60001; the next call then draws a new start. Ports from
    // here stay below 65536, so the 16-bit cast in ClassifyNat keeps them whole.
    if (g_portCounter == 0 || g_portCounter > 60000)
        g_portCounter = 10000 + static_cast<int>(StunRandom() % 32768);
    else
        ++g_portCounter;
    return g_portCounter;
}

void SetNextLocalPortCounter(int value)
{
    QoSpinHold hold(&g_portLock);
    g_portCounter = value;
}
