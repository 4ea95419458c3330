// The library's application object: the P2P manager, then the LAN manager. One
// global instance, built after the library's log object and destroyed before it,
// so both managers still log while they stop; destruction runs in reverse, the
// LAN manager first.
#pragma once

#include "ruviru/lan/multicast_manager.h"
#include "ruviru/p2p/p2p_manager.h"

class CKavexRuviruApp {
public:
    CKavexRuviruApp();
    ~CKavexRuviruApp() = default;
    CKavexRuviruApp(const CKavexRuviruApp&) = delete;
    CKavexRuviruApp& operator=(const CKavexRuviruApp&) = delete;

    // Load-time set-up. On Linux there is nothing to start: POSIX sockets need
    // no start-up call, and there are no class factories to register and no
    // message box to show, so it always succeeds.
    bool InitInstance();

    CP2PClientStack_Manager m_p2p;
    CMan_KavexMulticast m_lan;
};

CKavexRuviruApp& RuviruApp();
