/*
 * Plays the account service over TCP with replies a test can script. An accept thread starts one
 * Serve thread per connection, which sends the greeting with its key, then reads framed messages
 * and gives each to HandleLogin or HandleRequest until a read, a header check or a handler ends
 * the loop. Logins and requests are recorded for the test to read back. The setters, the records
 * and the connection list share m_lock, which is released before any reply is sent or any delay is
 * waited out.
 */
#include "sim/account/account_server.h"

#include <openssl/evp.h>
#include <pugixml.hpp>
#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>

namespace sim {

namespace {

constexpr std::uint8_t kLogin = 2;
constexpr std::uint32_t kMax = 0xA00000;

// Writes the 10-byte header that Serve parses: two magic characters, two zero bytes, type, command
// and the body length, lowest byte first. A length of 300 (0x12C) becomes 2C 01 00 00.
void PutHeader(std::string* out, const char* magic, std::uint8_t type, std::uint8_t command, std::uint32_t len)
{
    out->push_back(magic[0]);
    out->push_back(magic[1]);
    out->push_back(0);
    out->push_back(0);
    out->push_back(static_cast<char>(type));
    out->push_back(static_cast<char>(command));
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(len >> (8 * i)));
}

// Gives 32 lowercase hex digits. HandleLogin compares them as text, so the case matters.
std::string Md5Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

// Two digits make one byte: "4a" gives 4 << 4 | 10 = 0x4A. An odd length or a bad digit fails and
// may leave out partly filled; empty input succeeds with no bytes.
bool FromHex(const std::string& hex, std::string* out)
{
    if (hex.size() % 2) return false;
    out->clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        auto v = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1; // the client writes lowercase only
        };
        int hi = v(hex[i]), lo = v(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<char>(hi << 4 | lo));
    }
    return true;
}

} // namespace

AccountServer::AccountServer(AccountServerConfig config) : m_config(std::move(config)), m_bodies(DefaultBodies()) {}

AccountServer::~AccountServer()
{
    Stop();
}

bool AccountServer::Start(const char* address, int port)
{
    if (!m_listener.Listen(address, port)) return false;
    // Read back from the listener, so that it holds the real number when port is 0 and the system
    // chooses one.
    m_port = m_listener.LocalPort();
    // Must come before the thread starts; after an earlier Stop the flag is still set and
    // AcceptLoop would leave at once.
    m_stop = false;
    m_acceptThread = std::thread(&AccountServer::AcceptLoop, this);
    return true;
}

void AccountServer::Stop()
{
    if (!m_acceptThread.joinable()) return;
    m_stop = true;
    m_listener.Shutdown();
    // Once this thread has ended no connection can be added, so the list taken below is complete.
    m_acceptThread.join();
    std::vector<std::unique_ptr<Conn>> conns;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Taken out under the lock but joined without it: a connection thread may need m_lock to
        // finish, and joining while holding it would deadlock.
        conns.swap(m_conns);
    }
    // All sockets are shut down before the first join, so the threads wind down together instead
    // of one after another.
    for (auto& c : conns) c->socket->Shutdown();
    for (auto& c : conns)
        if (c->thread.joinable()) c->thread.join();
    m_listener.Close();
}

void AccountServer::SetBody(std::uint8_t command, const std::string& body)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // The key is the request's command, without the 0x80 bit of the reply. A command with no entry
    // is answered with an empty body.
    m_bodies[command] = body;
}

void AccountServer::QueueMisbehaviour(Misbehaviour m)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Each request other than a login uses up one entry, oldest first, whichever connection it
    // comes from.
    m_misbehaviours.push_back(m);
}

void AccountServer::SetGreeting(GreetMode mode, int spanMs, int pieces)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_greetMode = mode;
    m_greetSpanMs = spanMs;
    // Serve divides by this number, so it is kept at 1 or more. Each connection copies the
    // greeting settings when its thread starts; later changes do not reach it.
    m_greetPieces = pieces < 1 ? 1 : pieces;
}

void AccountServer::SetGreetingKey(const std::string& key)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // HandleLogin reads the key at login time, so a change between a connection's greeting and its
    // login makes that login fail.
    m_config.greetingKey = key;
}

void AccountServer::ForceLoginReply(std::uint8_t command)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // 0 turns forcing off. Only the reply's command byte changes; the reply body and the recorded
    // result still follow the real check.
    m_forcedLoginReply = command;
}

void AccountServer::SetReplyDelay(int ms)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Applies to HandleRequest only; login replies are not delayed.
    m_replyDelayMs = ms;
}

std::vector<RecordedRequest> AccountServer::Requests()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_requests;
}

std::vector<RecordedLogin> AccountServer::Logins()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_logins;
}

int AccountServer::SuccessfulLogins()
{
    std::lock_guard<std::mutex> hold(m_lock);
    int n = 0;
    // Counts logins that passed the check, even if a forced reply told the client something else.
    for (auto& l : m_logins) n += l.ok;
    return n;
}

// Sleeps in 5 ms steps so that Stop does not have to wait for a long delay to run out.
void AccountServer::SleepUnlessStopped(int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!m_stop && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void AccountServer::AcceptLoop()
{
    while (!m_stop) {
        std::unique_ptr<CActiveSocket> s = m_listener.Accept(100);
        if (!s) continue;
        std::lock_guard<std::mutex> hold(m_lock);
        // Tested again under the lock, so a connection accepted while stopping is dropped instead
        // of getting a thread.
        if (m_stop) break;
        auto conn = std::make_unique<Conn>();
        conn->id = ++m_accepted;
        conn->socket = std::move(s);
        Conn* raw = conn.get();
        m_conns.push_back(std::move(conn));
        // Serve takes m_lock first, so it cannot go on before this assignment is done. The raw
        // pointer stays valid when the vector grows, since only the owning pointers move; the
        // entry is kept until Stop.
        raw->thread = std::thread(&AccountServer::Serve, this, raw);
    }
}

bool AccountServer::RecvAll(CActiveSocket& s, void* buf, std::size_t len)
{
    char* p = static_cast<char*>(buf);
    while (len > 0) {
        int n = s.Receive(p, len);
        // A close or an error partway through counts as failure, and the bytes already read are
        // lost to the caller.
        if (n <= 0) return false;
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

bool AccountServer::SendReply(CActiveSocket& s, std::uint8_t type, std::uint8_t command, const std::string& body,
                              const char* magic)
{
    std::string msg;
    PutHeader(&msg, magic, type, command, static_cast<std::uint32_t>(body.size()));
    msg += body;
    return s.Send(msg.data(), msg.size(), 30000);
}

// Hex to triple DES in ECB mode, with k1, k2 and k3 in that order as the 24-byte key. Returns an
// empty string for bad hex or bad padding, which looks the same as a correctly enciphered empty
// text.
std::string AccountServer::Decipher(const std::string& hex) const
{
    std::string cipher;
    if (!FromHex(hex, &cipher)) return std::string();
    unsigned char key[24];
    std::memcpy(key, m_config.k1, 8);
    std::memcpy(key + 8, m_config.k2, 8);
    std::memcpy(key + 16, m_config.k3, 8);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // OpenSSL may write up to one 8-byte block more than the input, hence the extra room; the real
    // length is set after the final step.
    std::string plain(cipher.size() + 8, '\0');
    int n1 = 0, n2 = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, key, nullptr) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n1,
                                reinterpret_cast<const unsigned char*>(cipher.data()),
                                static_cast<int>(cipher.size())) == 1 &&
              EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::string();
    plain.resize(static_cast<std::size_t>(n1 + n2));
    return plain;
}

void AccountServer::Serve(Conn* conn)
{
    CActiveSocket& s = *conn->socket;
    GreetMode mode;
    int span, pieces;
    std::string key;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        mode = m_greetMode;
        span = m_greetSpanMs;
        pieces = m_greetPieces;
        key = m_config.greetingKey;
    }
    if (mode != GreetMode::Never) {
        std::string greet;
        PutHeader(&greet, "SK", 4, 1, static_cast<std::uint32_t>(key.size()));
        greet += key;
        if (mode == GreetMode::Normal) {
            if (!s.Send(greet.data(), greet.size())) return;
        } else {
            // Rounded up so that all bytes fit in the given pieces. A 32-character key makes 42
            // bytes; in 4 pieces the step is (42 + 3) / 4 = 11, giving 11, 11, 11 and 9.
            std::size_t step = (greet.size() + pieces - 1) / pieces;
            for (std::size_t off = 0; off < greet.size(); off += step) {
                // No pause before the first piece, so 4 pieces have 3 pauses: a span of 3000 ms
                // waits 1000 ms each time.
                if (off) SleepUnlessStopped(span / (pieces > 1 ? pieces - 1 : 1));
                if (!s.Send(greet.data() + off, std::min(step, greet.size() - off))) return;
            }
        }
    }
    for (;;) {
        unsigned char h[10];
        if (!RecvAll(s, h, sizeof h)) break;
        // The casts come before the shifts because a high byte shifted by 24 would not fit a
        // signed int.
        std::uint32_t len = std::uint32_t(h[6]) | std::uint32_t(h[7]) << 8 | std::uint32_t(h[8]) << 16 |
                            std::uint32_t(h[9]) << 24;
        // The length is checked before the body is allocated, so a bad header cannot ask for up to
        // 4 GB. Exactly kMax, 10485760 bytes, is still accepted.
        if (h[0] != 'S' || h[1] != 'K' || len > kMax) break;
        std::string body(len, '\0');
        if (len && !RecvAll(s, body.data(), len)) break;
        bool keep = h[5] == kLogin ? HandleLogin(conn, body) : HandleRequest(conn, h[4], h[5], body);
        if (!keep) break;
    }
    // Counts loops that ended outside Stop for any reason, a handler returning false included. A
    // send failure during the greeting returns earlier and is not counted.
    if (!m_stop) ++m_closedByClient;
}

bool AccountServer::HandleLogin(Conn* conn, const std::string& body)
{
    RecordedLogin rec;
    rec.connection = conn->id;
    pugi::xml_document doc;
    pugi::xml_node root;
    // A body that does not parse or has another root leaves root empty; the attempt is still
    // recorded and answered.
    if (doc.load_buffer(body.data(), body.size())) root = doc.child("Login");
    std::string expectKey;
    std::uint8_t forced;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // The greeting carries the whole key, but the login must return only its first 32
        // characters; a shorter key is compared whole.
        expectKey = m_config.greetingKey.substr(0, 32);
        forced = m_forcedLoginReply;
    }
    if (root) {
        rec.key = Decipher(root.child_value("Key"));
        rec.account = Decipher(root.child_value("Account"));
        rec.passwordMd5 = Decipher(root.child_value("Password"));
        rec.ok = rec.key == expectKey && rec.account == m_config.account &&
                 rec.passwordMd5 == Md5Hex(m_config.password);
        // The empty key deciphers to "" as well; Decipher gives "" also on failure, so
        // check the Key element really holds one padding block then.
        if (expectKey.empty() && std::strlen(root.child_value("Key")) != 16) rec.ok = false;
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_logins.push_back(rec);
    }
    // Success is the login command with the top bit set, 2 | 0x80 = 0x82; failure is the plain 2.
    // Either way the connection stays open if the send works, so the client can try again.
    std::uint8_t reply = forced ? forced : (rec.ok ? 0x82 : 0x02);
    return SendReply(*conn->socket, 4, reply, rec.ok ? "<Login><Result>0</Result></Login>" : "<Login><Result>1</Result></Login>");
}

bool AccountServer::HandleRequest(Conn* conn, std::uint8_t type, std::uint8_t command, const std::string& body)
{
    CActiveSocket& s = *conn->socket;
    std::string reply;
    bool have = false;
    Misbehaviour m{};
    int delay;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Recorded before any reply goes out, so a test that has received the reply finds the
        // request in the list.
        m_requests.push_back({conn->id, type, command, body});
        auto it = m_bodies.find(command);
        if (it != m_bodies.end()) reply = it->second;
        if (!m_misbehaviours.empty()) {
            m = m_misbehaviours.front();
            m_misbehaviours.pop_front();
            have = true;
        }
        delay = m_replyDelayMs;
    }
    if (delay) SleepUnlessStopped(delay);
    const std::uint8_t ok = command | 0x80;
    if (!have) return SendReply(s, 4, ok, reply);
    switch (m) {
    case Misbehaviour::WrongMagic: return SendReply(s, 4, ok, reply, "XK");
    case Misbehaviour::WrongType: return SendReply(s, 5, ok, reply);
    // Announces kMax + 1 bytes but sends only 64, so a client has to refuse on the header alone.
    case Misbehaviour::OverLongBody: {
        std::string msg;
        PutHeader(&msg, "SK", 4, ok, kMax + 1);
        msg += std::string(64, 'x');
        return s.Send(msg.data(), msg.size());
    }
    // The largest body that this server's own limit would accept, for the boundary case.
    case Misbehaviour::ExactMaxBody: return SendReply(s, 4, ok, std::string(kMax, 'x'));
    // The header promises 100 bytes more than are sent and the connection stays open, so the
    // client is left waiting for the rest.
    case Misbehaviour::CutBody: {
        std::string msg;
        PutHeader(&msg, "SK", 4, ok, static_cast<std::uint32_t>(reply.size() + 100));
        msg += reply;
        return s.Send(msg.data(), msg.size());
    }
    // No reply, but true keeps the connection and later requests are served.
    case Misbehaviour::Silence: return true;
    case Misbehaviour::TwoReplies: {
        std::string msg;
        PutHeader(&msg, "SK", 4, ok, static_cast<std::uint32_t>(reply.size()));
        msg += reply;
        // Appending the string to itself doubles it. Both replies go out in one send, so the
        // client has to separate them by the length field.
        msg += msg;
        return s.Send(msg.data(), msg.size());
    }
    case Misbehaviour::Unsolicited:
        if (!SendReply(s, 4, ok, reply)) return false;
        // The pause makes it likely that the extra frame arrives on its own, after the client has
        // handled the real reply.
        SleepUnlessStopped(50);
        return SendReply(s, 4, 0x8C, "");
    // Command 3 is answered with (3 + 1) | 0x80 = 0x84 instead of 0x83.
    case Misbehaviour::WrongCommand: return SendReply(s, 4, static_cast<std::uint8_t>((command + 1) | 0x80), reply);
    // The command comes back without the 0x80 bit, the same form as a failed login.
    case Misbehaviour::Failure: return SendReply(s, 4, command, "");
    case Misbehaviour::Close: return false;
    case Misbehaviour::Reset: {
        // Lingering switched on with zero seconds makes the close send a TCP reset instead of an
        // orderly end.
        linger l{1, 0};
        setsockopt(s.GetHandle(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
        s.Close();
        return false;
    }
    }
    return true;
}

// Reads NAME=hex lines of the [FIELD_KEYS] section. Only trailing spaces and carriage returns are
// trimmed, so "K1 = ..." with spaces around the sign is skipped. When it returns false, the keys
// read so far are already in config.
bool ReadKeyFile(const std::string& path, AccountServerConfig* config)
{
    std::ifstream in(path);
    if (!in) return false;
    std::string line, section;
    int found = 0;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        if (line[0] == '[') {
            section = line;
            continue;
        }
        if (section != "[FIELD_KEYS]") continue;
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name = line.substr(0, eq), value = line.substr(eq + 1), bytes;
        std::uint8_t* dest = name == "K1" ? config->k1 : name == "K2" ? config->k2 : name == "K3" ? config->k3 : nullptr;
        // FromHex takes lowercase only, while the file may use either case.
        for (auto& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A value must be 16 hex digits, which make the 8 bytes copied below. Other lines are
        // skipped without an error and are not counted.
        if (!dest || !FromHex(value, &bytes) || bytes.size() != 8) continue;
        std::memcpy(dest, bytes.data(), 8);
        ++found;
    }
    return found == 3;
}

} // namespace sim
