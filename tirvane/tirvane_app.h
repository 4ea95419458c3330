// The library's application object: the identity of the last successful login
// and the client that every export drives.
//
// Threads: exports run on any thread. m_identityLock guards the stored identity
// (host, port, account, password digest, its number); WANAPI_Login writes it,
// every request reads a copy. The client serialises the rest itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "tirvane/message_catalogue.h"
#include "tirvane/stack_client.h"

class CTirvaneApp {
public:
    CTirvaneApp();
    ~CTirvaneApp();
    CTirvaneApp(const CTirvaneApp&) = delete;
    CTirvaneApp& operator=(const CTirvaneApp&) = delete;

    // Settings: the defaults, then those of Tirvane.ini (path given, or beside the library).
    int LoadDll(const std::string& settingsFile = std::string());
    int UnLoadDll();

    int Login(const char* host, int port, const char* account, const char* password, WANAPI_CALLBACK cb,
              void* user);
    // Sends one request on an idle connection of the stored login, or on a new one
    // that logs in first; 0 when none could be had.
    int Request(std::uint8_t command, const void* block, WANAPI_CALLBACK cb, void* user);
    // The stored account (for the group list), "" before a login.
    std::string Account();

    CStackClient& Client() { return m_client; }
    CTirvaneCatalogue& Catalogue() { return m_catalogue; }

private:
    struct Identity {
        std::string host;
        int port = 0;
        std::string account;
        std::string passwordMd5; // the password is never kept in clear
        std::uint32_t number = 0;
    };
    Identity Snapshot();

    CTirvaneCatalogue m_catalogue;
    CStackClient m_client;
    std::mutex m_identityLock;
    Identity m_identity;                      // m_identityLock
    std::atomic<std::uint32_t> m_nextIdentity{0};
    std::atomic<bool> m_loaded{false}; // between LoadDll and UnLoadDll
};
