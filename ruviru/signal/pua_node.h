// The device record of the stack, one per DeviceKey. Records live as long as the
// stack object, so a pointer to one stays valid while the stack exists.
//
// Threads: the fields below are written by the signalling receive thread and
// read by device workers and exports, all under the stack's map lock.
#pragma once

#include <cstdint>

#include "ruviru/signal/p2p_types.h"
#include "ruviru/signal/signal_messages.h"

struct To_P2P_Server;

struct CPuaNode {
    char key[kDeviceKeySize] = {};
    int nScreen = -1; // play id of the screen; -1 = none
    unsigned char bConnected = 0; // set by the device-connect reply

    int nNatType = 255;
    char szGIP[32] = {};
    char szLIP[32] = {};
    std::uint16_t nVTcpPort = 0;
    std::uint16_t nVUdpPort = 0;
    char szP2PSvr[32] = {};
    int nPuaType = 0; // 0 = single-channel
    int nChnCount = 0;

    int nConnectMode = 0;
    int nChannel = 0;
    int nStream = 0;

    S_PUA_INFO puaInfo;
    unsigned char bGetPuaInfo = 0; // a device-information request waits for the reply
    CallBackPuaInfo fnPuaInfo = nullptr;
    void* pPuaInfoCookie = nullptr;

    To_P2P_Server* pServer = nullptr;

    CPuaNode() { InitPuaInfo(&puaInfo); }
};
