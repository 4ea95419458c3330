// The account-server connections: greeting, login, one request at a time per
// connection, and one worker thread that polls every connection, reads replies
// and hands them to the callbacks.
//
// Threads: any thread calls ConnectAndGreet, Login, FindIdleConnection and
// SendRequest; the worker thread reads all replies and runs the request callbacks.
// m_lock guards m_connections, every mutable ST_COM_T field (lastActivity,
// lastPoll, busy, dropped) and m_pending. The socket and key of an ST_COM_T are set
// before it is shared and not changed after. Records are shared-owned: a drop by the
// worker removes the record from the list and shuts its socket down, and the socket
// is closed when the last holder (an export thread still sending) lets go.
// The worker never holds m_lock while it reads a body or runs a callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sock/active_socket.h"
#include "platform/win/win_types.h"
#include "tirvane/catalogue.h"
#include "tirvane/settings.h"
#include "tirvane/wanapi.h"
#include "tirvane/wire.h"

// One logged-in connection.
struct ST_COM_T {
    std::unique_ptr<CActiveSocket> socket;
    std::int64_t lastActivity = 0; // ms; login, request sent, reply handled
    std::int64_t lastPoll = 0;     // ms; with lastActivity, and when the worker finds < 10 bytes
    int busy = 0;                  // 1 from taking the connection for a request until its reply is handled
    std::uint8_t key[32] = {};     // the greeting body
    int keyLength = 0;
    bool dropped = false;          // removed from the list; nothing more is sent on it
    std::uint32_t identity = 0;    // which stored login it was made with (set before it is shared)
};
using ComPtr = std::shared_ptr<ST_COM_T>;

// The one outstanding request of a connection.
struct PendingRequest {
    WANAPI_CALLBACK callback = nullptr;
    void* user = nullptr;
    std::uint8_t command = 0;
    std::vector<std::uint8_t> copy; // what the reply needs of the parameter block
};

class CStackClient {
public:
    explicit CStackClient(IMessageCatalogue* catalogue, StackSettings settings = {});
    virtual ~CStackClient();
    CStackClient(const CStackClient&) = delete;
    CStackClient& operator=(const CStackClient&) = delete;

    // Time-outs and the settings file; only while no request is in progress.
    void SetSettings(const StackSettings& settings);
    const StackSettings& Settings() const { return m_settings; }

    int Start();
    void Stop();

    // Connects and reads the greeting; the first (at most 32) greeting bytes are the key.
    std::unique_ptr<CActiveSocket> ConnectAndGreet(const char* host, int port, std::uint8_t key[32],
                                                   int* keyLength);
    // Logs in with the enciphered key, account and password digest (the 32-character
    // MD5 text of the password). On success the connection joins the list, idle, or
    // already taken for the caller when reserve is set (so that no other thread can
    // take it before the caller's request); null on failure (the socket is closed).
    // identity tags the connection with the login it was made with.
    ComPtr Login(std::unique_ptr<CActiveSocket> socket, const char* account, const std::string& passwordMd5,
                 const std::uint8_t* key, int keyLength, bool reserve, std::uint32_t identity = 0);
    // The first idle connection of that identity in list order, taken (marked busy)
    // under the same hold of the lock; null when none.
    ComPtr FindIdleConnection(std::uint32_t identity = 0);
    // Drops every connection made with another identity (their pending requests fail).
    void DropOtherIdentities(std::uint32_t keep);
    // Sends one request on a connection taken by FindIdleConnection or Login. False
    // when nothing was sent: no body rule for the command (the connection is given
    // back) or the connection was dropped meanwhile (its callback is not called).
    bool SendRequest(const ComPtr& connection, std::uint8_t type, std::uint8_t command, const void* block,
                     WANAPI_CALLBACK callback, void* user);
    void MarkBusy(const ComPtr& connection, int flag);
    // Removes the pending request of a connection without calling it.
    void RemovePending(const ComPtr& connection);
    // Hands a reply to the pending request of its connection (none: nothing happens).
    // complete is false when the body could not be read in full.
    void Dispatch(const ComPtr& connection, const tirvane::SkHeader& header, const std::uint8_t* body,
                  std::size_t length, bool complete);

    // Lowercase hexadecimal of the triple-DES cipher of a field.
    static std::string EncryptField(const FieldKeys& keys, const void* data, int length);
    // Into a caller's buffer; characters written including the NUL, or 0 when it does
    // not fit.
    static int EncryptField(const FieldKeys& keys, const void* data, int length, char* out, std::size_t outSize);

    // For tests and diagnostics.
    std::size_t ConnectionCount();

private:
    static unsigned WorkerMain(void* self);
    void WorkerLoop();
    bool Stopping() const;
    // Waits until need bytes are waiting: fails after waitMs without a change in the
    // count, on stop, or on a poll error.
    bool WaitForBytes(CActiveSocket& socket, int need);
    // Reads length bytes as they arrive (into out, or discarded when out is null),
    // with the same progress rule.
    bool ReadBytes(CActiveSocket& socket, std::uint8_t* out, std::size_t length);
    bool ReadHeader(CActiveSocket& socket, tirvane::SkHeader* header);
    // Removes the connection and calls its pending callback with a failure.
    void Drop(const ComPtr& connection);
    void DropLocked(const ComPtr& connection, PendingRequest* pending, bool* hadPending);
    static std::int64_t NowMs();

    IMessageCatalogue* m_catalogue;
    StackSettings m_settings;

    std::recursive_mutex m_lock;
    std::list<ComPtr> m_connections;               // guarded by m_lock
    std::map<ST_COM_T*, PendingRequest> m_pending; // guarded by m_lock

    HANDLE m_worker = nullptr; // Start and Stop only
    std::atomic<HANDLE> m_stopEvent{nullptr};
};
