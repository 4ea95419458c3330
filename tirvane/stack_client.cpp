/*
 * Logs connections in to the account server and matches its replies to waiting callbacks.
 * ConnectAndGreet hands a socket and key to Login, which reads its own reply before listing the
 * connection; from then on only the worker reads from it. SendRequest stores a pending entry and
 * sends; the worker polls the front of the list, gives a reply to Dispatch and marks the
 * connection idle. Start must come first, because without a stop event the reads and
 * ConnectAndGreet give up. Callbacks run with m_lock released, after their entry has left
 * m_pending.
 */
#include "tirvane/stack_client.h"

#include <algorithm>
#include <cstring>

#include "platform/win/sync.h"
#include "platform/win/tick.h"
#include "platform/xml/markup.h"
#include "tirvane/log.h"
#include "tirvane/md5.h"
#include "tirvane/triple_des.h"

using namespace tirvane;

namespace {

constexpr std::uint8_t kLoginCommand = 2;
constexpr std::uint8_t kLoginOk = kLoginCommand | kSuccessBit;

} // namespace

CStackClient::CStackClient(IMessageCatalogue* catalogue, StackSettings settings)
    : m_catalogue(catalogue), m_settings(std::move(settings))
{
}

CStackClient::~CStackClient()
{
    Stop();
}

void CStackClient::SetSettings(const StackSettings& settings)
{
    m_settings = settings;
}

std::int64_t CStackClient::NowMs()
{
    return static_cast<std::int64_t>(GetTickCount64());
}

std::size_t CStackClient::ConnectionCount()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_connections.size();
}

int CStackClient::Start()
{
    // The event must exist before the thread starts, because Stopping treats a null event as a
    // stop and WorkerLoop would end at once. It is manual-reset (TRUE), so one SetEvent is seen by
    // the worker and by every thread busy in a read.
    if (!m_stopEvent.load()) m_stopEvent.store(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    if (!m_worker) m_worker = BeginThread(&CStackClient::WorkerMain, this);
    return 1;
}

void CStackClient::Stop()
{
    // Without an event there is no worker to join, yet the connections are still cleared, so Stop
    // can run twice, as it does when the destructor follows an unload. It waits without limit for
    // the worker, so it must not be called from a callback on that thread.
    HANDLE ev = m_stopEvent.load();
    if (ev) {
        SetEvent(ev);
        if (m_worker) {
            WaitForSingleObject(m_worker, INFINITE);
            CloseHandle(m_worker);
            m_worker = nullptr;
        }
        m_stopEvent.store(nullptr);
        CloseHandle(ev);
    }
    std::list<ComPtr> connections;
    {
        // Once dropped is set under the lock, a later SendRequest on one of these connections
        // returns false instead of adding an entry to m_pending.
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        connections.swap(m_connections);
        for (auto& c : connections) c->dropped = true;
        m_pending.clear();
    }
    // Unload: the callers' windows may be gone, so pending callbacks are not called.
    for (auto& c : connections) c->socket->Shutdown();
}

bool CStackClient::Stopping() const
{
    HANDLE ev = m_stopEvent.load();
    return !ev || WaitForSingleObject(ev, 0) != WAIT_TIMEOUT;
}

bool CStackClient::WaitForBytes(CActiveSocket& socket, int need)
{
    // Starting at -1 makes the first poll count as progress. The limit applies to each pause, not
    // to the whole wait: with waitMs at 10000, a byte arriving after 9 seconds gives the rest
    // another 10.
    int last = -1;
    std::int64_t since = NowMs();
    for (;;) {
        if (Stopping()) return false;
        int n = socket.BytesAvailable();
        if (n < 0) return false;
        if (n >= need) return true;
        std::int64_t now = NowMs();
        if (n != last) {
            last = n;
            since = now;
        } else if (now - since >= m_settings.waitMs) {
            return false;
        }
        Sleep(1);
    }
}

bool CStackClient::ReadBytes(CActiveSocket& socket, std::uint8_t* out, std::size_t length)
{
    std::uint8_t scratch[4096];
    std::size_t done = 0;
    std::int64_t since = NowMs();
    // A length of zero succeeds at once without touching out, which lets the worker pass the
    // possibly null data() of an empty vector.
    while (done < length) {
        if (Stopping()) return false;
        int n = socket.BytesAvailable();
        if (n < 0) return false;
        if (n > 0) {
            std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(n), length - done);
            if (!out) want = std::min(want, sizeof scratch);
            int got = socket.Receive(out ? out + done : scratch, want);
            if (got < 0) return false;
            if (got > 0) {
                done += static_cast<std::size_t>(got);
                since = NowMs();
                continue;
            }
        }
        if (NowMs() - since >= m_settings.waitMs) return false;
        Sleep(1);
    }
    return true;
}

bool CStackClient::ReadHeader(CActiveSocket& socket, SkHeader* header)
{
    std::uint8_t bytes[kHeaderSize];
    if (!WaitForBytes(socket, static_cast<int>(kHeaderSize))) return false;
    if (!ReadBytes(socket, bytes, kHeaderSize)) return false;
    return DecodeHeader(bytes, header);
}

std::unique_ptr<CActiveSocket> CStackClient::ConnectAndGreet(const char* host, int port, std::uint8_t key[32],
                                                             int* keyLength)
{
    *keyLength = 0;
    if (!host || !*host || Stopping()) return nullptr;
    auto socket = std::make_unique<CActiveSocket>();
    if (!socket->Open(host, port, m_settings.connectMs) || !socket->SetNonblocking(true)) {
        TirvaneLog("connect to %s:%d failed\n", host, port);
        return nullptr;
    }
    SkHeader h;
    if (!ReadHeader(*socket, &h)) {
        TirvaneLog("no greeting from %s:%d\n", host, port);
        return nullptr;
    }
    std::size_t keep = 0;
    if (!GreetingKeyLength(h, &keep)) {
        TirvaneLog("greeting body of %u bytes refused\n", h.length);
        return nullptr;
    }
    // The body beyond the key is read and thrown away so that the stream stands at the next
    // header: with 32 bytes kept of 40, 8 are discarded. *keyLength stays 0 on every failure.
    if (!ReadBytes(*socket, key, keep) || !ReadBytes(*socket, nullptr, h.length - keep)) {
        TirvaneLog("greeting from %s:%d cut short\n", host, port);
        return nullptr;
    }
    *keyLength = static_cast<int>(keep);
    return socket;
}

std::string CStackClient::EncryptField(const FieldKeys& keys, const void* data, int length)
{
    TripleDes des;
    const std::uint8_t* cipher = des.EncryptEde(data, length, keys.k1, keys.k2, keys.k3);
    // BytesToHexLower also writes a NUL, so the string is made one longer and then popped. Padding
    // adds 1 to 8 bytes: a 32-character digest becomes 40 cipher bytes and 80 digits. cipher
    // points into des, which must outlive the conversion.
    std::string hex(static_cast<std::size_t>(des.OutputLength()) * 2 + 1, '\0');
    BytesToHexLower(cipher, static_cast<std::size_t>(des.OutputLength()), hex.data());
    hex.pop_back();
    return hex;
}

int CStackClient::EncryptField(const FieldKeys& keys, const void* data, int length, char* out,
                               std::size_t outSize)
{
    std::string hex = EncryptField(keys, data, length);
    if (!out || outSize < hex.size() + 1) return 0;
    std::memcpy(out, hex.c_str(), hex.size() + 1);
    return static_cast<int>(hex.size() + 1);
}

ComPtr CStackClient::Login(std::unique_ptr<CActiveSocket> socket, const char* account,
                           const std::string& passwordMd5, const std::uint8_t* key, int keyLength, bool reserve,
                           std::uint32_t identity)
{
    if (!socket || !account || keyLength < 0 || keyLength > 32) return nullptr;
    std::string settingsFile = m_settings.settingsFile.empty() ? DefaultSettingsPath() : m_settings.settingsFile;
    FieldKeys keys;
    std::string why;
    if (!LoadFieldKeys(settingsFile, &keys, &why)) {
        TirvaneLog("login refused: no field keys (%s)\n", why.c_str());
        return nullptr;
    }
    CMarkup xml;
    xml.AddElem("Login");
    xml.IntoElem();
    xml.AddElem("Key", EncryptField(keys, key, keyLength).c_str());
    xml.AddElem("Account", EncryptField(keys, account, static_cast<int>(std::strlen(account))).c_str());
    xml.AddElem("Password",
                EncryptField(keys, passwordMd5.data(), static_cast<int>(passwordMd5.size())).c_str());
    xml.OutOfElem();
    std::memset(&keys, 0, sizeof keys);
    std::string body = xml.GetDoc();

    std::vector<std::uint8_t> message(kHeaderSize + body.size());
    EncodeHeader(kRequestType, kLoginCommand, static_cast<std::uint32_t>(body.size()), message.data());
    std::memcpy(message.data() + kHeaderSize, body.data(), body.size());
    socket->Send(message.data(), message.size(), m_settings.waitMs);

    SkHeader h;
    // The reply body is not examined but has to be consumed, or the worker would later take its
    // first bytes for a header.
    if (!ReadHeader(*socket, &h) || h.length > kMaxBody || !ReadBytes(*socket, nullptr, h.length)) {
        TirvaneLog("no login reply\n");
        return nullptr;
    }
    if (h.command != kLoginOk) {
        TirvaneLog("login refused by the server\n");
        return nullptr;
    }
    auto com = std::make_shared<ST_COM_T>();
    com->socket = std::move(socket);
    std::memcpy(com->key, key, static_cast<std::size_t>(keyLength));
    com->keyLength = keyLength;
    com->identity = identity;
    // busy is set before the connection is listed, under the same hold, so FindIdleConnection
    // cannot see a reserved one as idle. Equal stamps start its age at zero.
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    com->busy = reserve ? 1 : 0;
    com->lastActivity = com->lastPoll = NowMs();
    m_connections.push_back(com);
    return com;
}

ComPtr CStackClient::FindIdleConnection(std::uint32_t identity)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    for (auto& c : m_connections) {
        if (c->busy == 0 && c->identity == identity) {
            c->busy = 1;
            // Restarting the age keeps the worker from dropping a nearly aged-out connection just
            // as the caller begins to use it.
            c->lastActivity = c->lastPoll = NowMs();
            return c;
        }
    }
    return nullptr;
}

void CStackClient::MarkBusy(const ComPtr& connection, int flag)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    connection->busy = flag;
    connection->lastActivity = connection->lastPoll = NowMs();
}

void CStackClient::RemovePending(const ComPtr& connection)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_pending.erase(connection.get());
}

bool CStackClient::SendRequest(const ComPtr& connection, std::uint8_t type, std::uint8_t command,
                               const void* block, WANAPI_CALLBACK callback, void* user)
{
    if (!connection) return false;
    std::string body;
    std::vector<std::uint8_t> copy;
    if (type != kRequestType || !m_catalogue || !m_catalogue->BuildBody(command, block, &body, &copy)) {
        MarkBusy(connection, 0);
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        // Checking dropped and adding the entry under one hold leaves no gap: a drop either comes
        // first and is seen here, or comes later and finds the entry to fail. The entry is stored
        // before Send because a quick reply without one would be ignored.
        if (connection->dropped) return false;
        PendingRequest& p = m_pending[connection.get()];
        p.callback = callback;
        p.user = user;
        p.command = command;
        p.copy = std::move(copy);
        connection->busy = 1;
        connection->lastActivity = connection->lastPoll = NowMs();
    }
    // Sending happens outside the lock, so a slow peer does not hold up the worker or other
    // callers.
    std::vector<std::uint8_t> message(kHeaderSize + body.size());
    EncodeHeader(kRequestType, command, static_cast<std::uint32_t>(body.size()), message.data());
    std::memcpy(message.data() + kHeaderSize, body.data(), body.size());
    // A lost request surfaces as a missing reply, which the age rule turns into a failure.
    connection->socket->Send(message.data(), message.size(), m_settings.waitMs);
    return true;
}

void CStackClient::Dispatch(const ComPtr& connection, const SkHeader& header, const std::uint8_t* body,
                            std::size_t length, bool complete)
{
    PendingRequest p;
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        auto it = m_pending.find(connection.get());
        if (it == m_pending.end()) return; // unsolicited or duplicate reply
        // Taking the entry out under the lock means its callback runs at most once, even when a
        // drop on another thread competes for it.
        p = std::move(it->second);
        m_pending.erase(it);
    }
    if (!p.callback) return;
    // Only a reply to the pending command may become a record of its kind.
    if (header.type != kRequestType || (header.command & ~kSuccessBit) != p.command) {
        p.callback(nullptr, p.user);
        return;
    }
    switch (header.command) {
    case 0x87: case 0x88: case 0x96: case 0x89: case 0x8A: case 0x8B: case 0x9A:
        if (m_catalogue) {
            static const std::uint8_t kEmpty = 0;
            // Null tells the catalogue that the body was cut short. A complete body of zero bytes
            // may also have a null pointer, so the address of kEmpty stands in for it to keep the
            // two apart.
            const std::uint8_t* data = complete ? (body ? body : &kEmpty) : nullptr;
            m_catalogue->DeliverReply(header.command, data, complete ? length : 0, p.copy, p.callback, p.user);
        }
        else
            p.callback(nullptr, p.user);
        break;
    case 0xAE: case 0x93: case 0x8C: case 0x8D:
        p.callback(reinterpret_cast<void*>(1), p.user);
        break;
    default: // failure replies and every command without a parser
        p.callback(nullptr, p.user);
        break;
    }
}

void CStackClient::DropLocked(const ComPtr& connection, PendingRequest* pending, bool* hadPending)
{
    // The caller holds m_lock, so the pending entry is handed back for it to call after releasing
    // the lock. A second drop of the same connection removes nothing and finds no entry.
    m_connections.remove(connection);
    connection->dropped = true;
    auto it = m_pending.find(connection.get());
    *hadPending = it != m_pending.end();
    if (*hadPending) {
        *pending = std::move(it->second);
        m_pending.erase(it);
    }
}

void CStackClient::Drop(const ComPtr& connection)
{
    PendingRequest p;
    bool had = false;
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        DropLocked(connection, &p, &had);
    }
    connection->socket->Shutdown();
    // Nobody waits for ever on a dropped connection.
    if (had && p.callback) p.callback(nullptr, p.user);
}

void CStackClient::DropOtherIdentities(std::uint32_t keep)
{
    // Drop erases from m_connections, which would break a loop over that list, so the matches are
    // collected first. Their failure callbacks run on the calling thread, not on the worker.
    std::vector<ComPtr> others;
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        for (auto& c : m_connections)
            if (c->identity != keep) others.push_back(c);
    }
    for (auto& c : others) Drop(c);
}

unsigned CStackClient::WorkerMain(void* self)
{
    static_cast<CStackClient*>(self)->WorkerLoop();
    return 0;
}

void CStackClient::WorkerLoop()
{
    while (!Stopping()) {
        ComPtr c;
        PendingRequest aged;
        bool agedOut = false, hadPending = false;
        {
            std::lock_guard<std::recursive_mutex> hold(m_lock);
            if (!m_connections.empty()) {
                c = m_connections.front();
                // Age rule, checked and applied under one hold so that no export can
                // take the connection in between.
                if (c->lastPoll - c->lastActivity > m_settings.ageMs) {
                    // lastPoll runs ahead of lastActivity only after a poll that found less than a
                    // header. With ageMs at 10000 and activity at 5000, a last poll at 15000 keeps
                    // the connection and one at 15001 drops it.
                    agedOut = true;
                    DropLocked(c, &aged, &hadPending);
                }
            }
        }
        if (!c) {
            Sleep(1);
            continue;
        }
        if (agedOut) {
            c->socket->Shutdown();
            if (hadPending && aged.callback) aged.callback(nullptr, aged.user);
            continue;
        }
        int waiting = c->socket->BytesAvailable();
        if (waiting < 0) {
            Drop(c);
            continue;
        }
        if (waiting < static_cast<int>(kHeaderSize)) {
            {
                std::lock_guard<std::recursive_mutex> hold(m_lock);
                c->lastPoll = NowMs();
                // The front may have changed while the lock was free, and pushing back a
                // connection dropped by another thread would list it again. Rotation gives each
                // connection its turn: A, B, C becomes B, C, A.
                if (!m_connections.empty() && m_connections.front() == c) {
                    m_connections.pop_front();
                    m_connections.push_back(c);
                }
            }
            Sleep(1);
            continue;
        }
        std::uint8_t bytes[kHeaderSize];
        SkHeader h;
        // After an unusable header there is no telling where the next one begins, so the
        // connection is dropped. The check also comes before h.length sizes the body buffer.
        if (!ReadBytes(*c->socket, bytes, kHeaderSize) || !DecodeHeader(bytes, &h) || !ReplyHeaderOk(h)) {
            Drop(c);
            continue;
        }
        std::vector<std::uint8_t> body(h.length);
        bool complete = ReadBytes(*c->socket, body.data(), body.size());
        if (complete) {
            // Were the connection idle before Dispatch, another thread could store its own request
            // there and Dispatch would take that entry for this reply. A request made inside the
            // callback therefore finds this connection busy and uses another.
            Dispatch(c, h, body.data(), body.size(), true);
            MarkBusy(c, 0);
        } else {
            // Dropped before it is marked idle, so that no export takes a connection
            // whose stream position is lost.
            body = {};
            Dispatch(c, h, nullptr, 0, false);
            // Dispatch has already taken the entry, so Drop does not call the callback again.
            Drop(c);
        }
        Sleep(1);
    }
}
