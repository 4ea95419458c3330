// A simulated account server for tests and for the shell. It speaks the "SK" wire
// on its own (no client code), deciphers the login fields with OpenSSL, answers
// every request with a scripted body, records what it gets, and can be told to
// misbehave in the ways a real server or network might.
//
// Threads: Start spawns one accept thread and one thread per connection. m_lock
// guards the script (bodies, misbehaviour queue, greeting) and the records; the
// configuration set before Start is read-only afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sock/active_socket.h"

namespace sim {

enum class Misbehaviour {
    WrongMagic,   // header begins "XK"
    WrongType,    // type 5 instead of 4
    OverLongBody, // header announces 0xA00001 body bytes
    ExactMaxBody, // a body of exactly 0xA00000 bytes
    CutBody,      // header announces more than is sent, then silence
    Silence,      // no reply at all
    TwoReplies,   // the reply twice in one send
    Unsolicited,  // the reply, then a reply of another command nobody asked for
    WrongCommand, // success reply of the next command code
    Failure,      // the bare command (no success bit)
    Close,        // the connection is closed instead of a reply
    Reset,        // the connection is reset instead of a reply
};

enum class GreetMode { Normal, Split, Never };

struct AccountServerConfig {
    std::uint8_t k1[8] = {}, k2[8] = {}, k3[8] = {};
    std::string account = "demo";
    std::string password = "demo123";
    std::string greetingKey = "sim-greeting-key";
};

struct RecordedRequest {
    int connection = 0; // 1 for the first accepted connection
    std::uint8_t type = 0;
    std::uint8_t command = 0;
    std::string body;
};

struct RecordedLogin {
    int connection = 0;
    bool ok = false;
    std::string key, account, passwordMd5; // deciphered fields ("" when they did not decipher)
};

class AccountServer {
public:
    explicit AccountServer(AccountServerConfig config);
    ~AccountServer();
    AccountServer(const AccountServer&) = delete;
    AccountServer& operator=(const AccountServer&) = delete;

    bool Start(const char* address = "127.0.0.1", int port = 0);
    void Stop();
    int Port() const { return m_port; }

    // Script. The body answered to a request command (default: the built-in body of
    // that command); misbehaviours apply to the following requests, one each.
    void SetBody(std::uint8_t command, const std::string& body);
    void QueueMisbehaviour(Misbehaviour m);
    // Greeting of connections accepted from now on: Split sends it in pieces spread
    // over spanMs; Never sends nothing.
    void SetGreeting(GreetMode mode, int spanMs = 0, int pieces = 3);
    void SetGreetingKey(const std::string& key);
    // A login reply command other than the natural 0x82 / 0x02 (0: natural).
    void ForceLoginReply(std::uint8_t command);
    // A reply sent this many ms after the request (0: at once).
    void SetReplyDelay(int ms);

    std::vector<RecordedRequest> Requests();
    std::vector<RecordedLogin> Logins();
    int SuccessfulLogins();
    int Accepted() const { return m_accepted.load(); }
    // Connections whose socket the client has closed (end of stream seen).
    int ClosedByClient() const { return m_closedByClient.load(); }

    // Built-in reply bodies (device lists pointing at loopback servers, states, groups,
    // alarms, an alarm file, services).
    static std::map<std::uint8_t, std::string> DefaultBodies();

private:
    struct Conn {
        int id;
        std::unique_ptr<CActiveSocket> socket;
        std::thread thread;
    };
    void AcceptLoop();
    void Serve(Conn* conn);
    bool RecvAll(CActiveSocket& s, void* buf, std::size_t len);
    bool SendReply(CActiveSocket& s, std::uint8_t type, std::uint8_t command, const std::string& body,
                   const char* magic = "SK");
    bool HandleLogin(Conn* conn, const std::string& body);
    bool HandleRequest(Conn* conn, std::uint8_t type, std::uint8_t command, const std::string& body);
    std::string Decipher(const std::string& hex) const;
    void SleepUnlessStopped(int ms);

    AccountServerConfig m_config;
    CPassiveSocket m_listener;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptThread;
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_closedByClient{0};

    std::mutex m_lock;
    std::vector<std::unique_ptr<Conn>> m_conns;             // m_lock
    std::map<std::uint8_t, std::string> m_bodies;            // m_lock
    std::deque<Misbehaviour> m_misbehaviours;                // m_lock
    GreetMode m_greetMode = GreetMode::Normal;               // m_lock
    int m_greetSpanMs = 0, m_greetPieces = 3;                // m_lock
    std::uint8_t m_forcedLoginReply = 0;                     // m_lock
    int m_replyDelayMs = 0;                                  // m_lock
    std::vector<RecordedRequest> m_requests;                 // m_lock
    std::vector<RecordedLogin> m_logins;                     // m_lock
};

// Reads [FIELD_KEYS] K1..K3 (16 hexadecimal digits each) from an INI file.
bool ReadKeyFile(const std::string& path, AccountServerConfig* config);

} // namespace sim
