// Classic STUN Binding tests against one server and the NAT classification
// built on them; a second use measures the public port of a caller's socket.
//
// Threads: a StunClient and its transactions belong to the one thread that
// runs its tests. Only the local port counter of NextLocalPort is shared; a spin
// word guards it.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "peldor/nat_type.h"
#include "peldor/stun_message.h"

// The classic retransmission table (ms); a test waits entries 2-4 in turn.
inline constexpr int kStunRetransmitMs[9] = {100, 300, 700, 1500, 3100, 4700, 6300, 7900, 9500};

struct StunTimings {
    int writableTries = 5;
    int writableWaitMs = 10;
    int waitMs[3] = {kStunRetransmitMs[1], kStunRetransmitMs[2], kStunRetransmitMs[3]};
    // When set, waits end early (as unanswered) once it reads false, so that a
    // stopping owner need not sit out the schedule.
    const std::atomic<bool>* keepGoing = nullptr;
};

class CStunTransaction {
public:
    // Own socket, bound to local and closed with the transaction.
    CStunTransaction(CStunMessage* request, const sockaddr_in& server, const sockaddr_in& local);
    // The caller's socket: never bound or closed here.
    CStunTransaction(CStunMessage* request, const sockaddr_in& server, int borrowedSocket);
    virtual ~CStunTransaction();
    CStunTransaction(const CStunTransaction&) = delete;
    CStunTransaction& operator=(const CStunTransaction&) = delete;

    const CStunMessage* Response() const { return m_response.get(); }
    const sockaddr_in& Server() const { return m_server; }
    bool HasSocket() const { return m_socket >= 0; }

protected:
    int m_borrowed;                          // 0 own socket, 1 the caller's
    CStunMessage* m_request;                 // owned by the client
    std::unique_ptr<CStunMessage> m_response;
    int m_socket = -1;
    sockaddr_in m_server;
};

class CStunClientTransaction : public CStunTransaction {
public:
    CStunClientTransaction(CStunMessage* request, const sockaddr_in& server, const sockaddr_in& local,
                           const StunTimings& timings);
    CStunClientTransaction(CStunMessage* request, const sockaddr_in& server, int borrowedSocket,
                           const StunTimings& timings);

    bool Send();
    // Waits the schedule, resending between waits; true once a response of this
    // transaction arrived.
    bool WaitResponse();
    // One datagram; true when it is a STUN message carrying our transaction id.
    bool Receive();
    bool SendAndWait() { return Send() && WaitResponse(); }

    int SendCount() const { return m_sends; }

private:
    StunTimings m_timings;
    int m_sends = 0;
};

class StunClient {
public:
    StunClient(const char* host, int port, const StunTimings& timings = StunTimings());
    ~StunClient();
    StunClient(const StunClient&) = delete;
    StunClient& operator=(const StunClient&) = delete;

    bool IsReady() const { return m_ready; }
    const sockaddr_in& ServerAddress() const { return m_server; }

    // One Binding test from local (own socket) to target (null: the server);
    // changeFlags 0 Test I, 6 Test II, 2 Test III.
    bool StunTest(std::uint32_t changeFlags, const sockaddr_in& local, const sockaddr_in* target = nullptr);
    // The same on the caller's UDP socket: true with *mapped set from a Binding
    // Response, true with *mapped cleared for another message, false for none
    // or an error response.
    bool StunPortTest(int udpSocket, sockaddr_in* mapped);
    // The answer of the last test (null when none).
    const CStunMessage* Response() const;
    int LastSendCount() const;

    // A StunNatResult; mapped and local are set as far as the tests got.
    int ClassifyNat(sockaddr_in* mapped, sockaddr_in* local);

private:
    bool RunTest(std::unique_ptr<CStunClientTransaction> transaction);

    sockaddr_in m_server{};
    bool m_ready = false;
    StunTimings m_timings;
    std::unique_ptr<CStunBindingRequestMessage> m_request;
    std::unique_ptr<CStunClientTransaction> m_transaction; // uses m_request, so declared after it
};

// The next local UDP port for a classification: a random start in
// 10000..42767 when the counter is 0 or above 60000, else the counter + 1.
int NextLocalPort();
// Test hook: sets the counter.
void SetNextLocalPortCounter(int value);
