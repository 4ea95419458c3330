/*
 * Remembers who logged in last and sends requests as that user. Login cuts and hashes its
 * arguments, tries them on the server and only then stores them under a new number. Request copies
 * that identity, takes an idle connection with the same number or logs in a fresh one, and sends.
 * LoadDll has to run first, since the client refuses to connect until it is started.
 */
#include "tirvane/tirvane_app.h"

#include <cstring>

#include "tirvane/md5.h"
#include "tirvane/text.h"

using tirvane::CutText;

CTirvaneApp::CTirvaneApp() : m_client(&m_catalogue) {}

CTirvaneApp::~CTirvaneApp()
{
    m_client.Stop();
}

int CTirvaneApp::LoadDll(const std::string& settingsFile)
{
    // A second load while running keeps the settings the worker already reads.
    if (m_loaded.exchange(true)) return m_client.Start();
    StackSettings s;
    s.settingsFile = settingsFile.empty() ? DefaultSettingsPath() : settingsFile;
    LoadTimeouts(s.settingsFile, &s);
    m_client.SetSettings(s);
    return m_client.Start();
}

int CTirvaneApp::UnLoadDll()
{
    // The worker has ended before m_loaded is cleared, so the next load may change the settings.
    // The stored identity stays.
    m_client.Stop();
    m_loaded = false;
    return 0;
}

CTirvaneApp::Identity CTirvaneApp::Snapshot()
{
    std::lock_guard<std::mutex> hold(m_identityLock);
    return m_identity;
}

std::string CTirvaneApp::Account()
{
    return Snapshot().account;
}

int CTirvaneApp::Login(const char* host, int port, const char* account, const char* password, WANAPI_CALLBACK cb,
                       void* user)
{
    if (!host || !account || !password) return 0;
    // What is stored is what is sent, so that a later automatic login matches this one.
    Identity id;
    id.host = CutText(host);
    id.port = port;
    id.account = CutText(account);
    Md5Context md5;
    md5.Update(password, static_cast<int>(std::strlen(password)));
    id.passwordMd5 = md5.HexDigest();
    id.number = ++m_nextIdentity;

    std::uint8_t key[32];
    int keyLength = 0;
    auto socket = m_client.ConnectAndGreet(id.host.c_str(), id.port, key, &keyLength);
    if (!socket) return 0;
    if (!m_client.Login(std::move(socket), id.account.c_str(), id.passwordMd5, key, keyLength, false, id.number))
        return 0;
    std::uint32_t current;
    {
        std::lock_guard<std::mutex> hold(m_identityLock);
        // If logins 4 and 5 overlap and 5 is stored first, 4 is not stored, current is 5, and
        // login 4's own connection is dropped below although it still returns 1.
        if (id.number > m_identity.number) m_identity = id; // a later login wins
        current = m_identity.number;
    }
    m_client.DropOtherIdentities(current);
    if (cb) cb(reinterpret_cast<void*>(1), user);
    return 1;
}

int CTirvaneApp::Request(std::uint8_t command, const void* block, WANAPI_CALLBACK cb, void* user)
{
    Identity id = Snapshot();
    if (id.host.empty()) return 0;
    ComPtr c = m_client.FindIdleConnection(id.number);
    if (!c) {
        std::uint8_t key[32];
        int keyLength = 0;
        auto socket = m_client.ConnectAndGreet(id.host.c_str(), id.port, key, &keyLength);
        if (!socket) return 0;
        c = m_client.Login(std::move(socket), id.account.c_str(), id.passwordMd5, key, keyLength, true, id.number);
        if (!c) return 0;
    }
    // Whenever Request returns 0, cb is not called; after 1 the outcome comes through cb.
    return m_client.SendRequest(c, 4, command, block, cb, user) ? 1 : 0;
}
