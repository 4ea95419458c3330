// The library's application object: it holds the LAN manager (the P2P manager
// joins it later). One global instance, built after the library's log object and
// destroyed before it.
#pragma once

#include "ruviru/lan/multicast_manager.h"

class CKavexRuviruApp {
public:
    CKavexRuviruApp() = default;
    ~CKavexRuviruApp() = default;
    CKavexRuviruApp(const CKavexRuviruApp&) = delete;
    CKavexRuviruApp& operator=(const CKavexRuviruApp&) = delete;

    CMan_KavexMulticast m_lan;
};

CKavexRuviruApp& RuviruApp();
