// The device record of the stack, one per DeviceKey. Records live as long as the
// stack object, so a pointer to one stays valid while the stack exists.
//
// Threads: the key is fixed at creation. The fields below are written by the signalling receive thread and
// read by device workers and exports, all under the stack's map lock, except the
// two media channels: each has its own locks (video_channel.h) and the pointers
// themselves never change, so a snapshot copy of a record shares them.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/win/win_types.h"
#include "ruviru/p2p/card_download.h"
#include "ruviru/p2p/video_channel.h"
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
    char szFwdHost[32] = {}; // relay host, owned by the device worker
    int nFwdPort = 0;
    unsigned char bFwd = 0;       // the device is reached through the relay
    unsigned char bFwdForce2 = 0; // set by the play-state check: relay only
    int nChannel = 0;
    int nStream = 0;

    S_PUA_INFO puaInfo;
    unsigned char bGetPuaInfo = 0; // a device-information request waits for the reply
    CallBackPuaInfo fnPuaInfo = nullptr;
    void* pPuaInfoCookie = nullptr;

    To_P2P_Server* pServer = nullptr;

    // Live video (kLiveChannel) and memory-card play (kCardChannel).
    std::shared_ptr<VideoChannel> chn[2] = {std::make_shared<VideoChannel>(), std::make_shared<VideoChannel>()};
    VideoChannel& Live() const { return *chn[kLiveChannel]; }
    VideoChannel& Card() const { return *chn[kCardChannel]; }

    // Memory card: the play id of a playback (-1 = none), its file and speed,
    // the flag set while its set-up runs, and the event of a download whose
    // request waits for its answer (null: none; the download's own copy is
    // the one set and closed).
    int SD_nScreen = -1;
    char SD_szFile[128] = {};
    int SD_nSpeed = 1;
    unsigned char bIsSDPlay = 0;
    HANDLE SD_hEvDwnMsgOK = nullptr;
    // The download: shared like the channels, so a snapshot copy shares it.
    std::shared_ptr<CardDownload> down = std::make_shared<CardDownload>();
    CardDownload& Download() const { return *down; }

    CPuaNode() { InitPuaInfo(&puaInfo); }

    // Back to a new record's state. The key stays untouched: it never changes,
    // so handlers read it without the map lock.
    void ResetState()
    {
        nScreen = -1;
        bConnected = 0;
        nNatType = 255;
        szGIP[0] = szLIP[0] = szP2PSvr[0] = szFwdHost[0] = 0;
        nVTcpPort = nVUdpPort = 0;
        nPuaType = nChnCount = 0;
        nConnectMode = 0;
        nFwdPort = 0;
        bFwd = bFwdForce2 = 0;
        nChannel = nStream = 0;
        InitPuaInfo(&puaInfo);
        bGetPuaInfo = 0;
        fnPuaInfo = nullptr;
        pPuaInfoCookie = nullptr;
        pServer = nullptr;
        SD_nScreen = -1;
        SD_szFile[0] = 0;
        SD_nSpeed = 1;
        bIsSDPlay = 0; // the download's event stays with the download, which closes it
    }
};
