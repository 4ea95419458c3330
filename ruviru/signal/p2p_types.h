// Records, callback types and code tables of the P2P side that cross the library
// boundary or are shared by the signalling connection and the stack.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// Start record handed by value to the P2P start.
struct S_P2P_INIT_PARAM {
    char stunHost[32];
    std::int32_t stunPort;
    char serverHost[32]; // for logs only: every device request names its own server
    std::int32_t serverPort;
};
static_assert(sizeof(S_P2P_INIT_PARAM) == 72);
static_assert(offsetof(S_P2P_INIT_PARAM, serverHost) == 36);
static_assert(offsetof(S_P2P_INIT_PARAM, serverPort) == 68);

// One channel block of the device information.
struct S_PUA_CHN_INFO {
    std::int32_t present; // 1 when the channel's element was read
    char locate[64];
    std::int32_t spare; // -1
    std::int32_t stream[2]; // -1 = absent
};
static_assert(sizeof(S_PUA_CHN_INFO) == 80);

// Device information of a device-information reply.
struct S_PUA_INFO {
    std::int32_t stream[3]; // single-channel device; -1 = absent
    std::int32_t chnCount;
    S_PUA_CHN_INFO chn[16];
    std::uint8_t spare[4];
};
static_assert(sizeof(S_PUA_INFO) == 1300);
static_assert(offsetof(S_PUA_INFO, chnCount) == 12);
static_assert(offsetof(S_PUA_INFO, chn) == 16);
static_assert(offsetof(S_PUA_INFO, spare) == 1296);
static_assert(offsetof(S_PUA_CHN_INFO, locate) == 4);
static_assert(offsetof(S_PUA_CHN_INFO, spare) == 68);
static_assert(offsetof(S_PUA_CHN_INFO, stream) == 72);

#pragma pack(pop)

// A new record: every stream value and spare -1, nothing present, no channels.
void InitPuaInfo(S_PUA_INFO* info);

// Device information of a device-information request; the record is lent for the call.
using CallBackPuaInfo = int (*)(const char* deviceKey, const S_PUA_INFO* info, void* cookie);
// The stack's notify path: text, notify code, success (low byte counts), cookie.
using CallBackNotify = void (*)(const char* text, int code, int success, void* cookie);

// Notify codes handed to CallBackNotify.
enum NotifyCode {
    Server_Login = 0,
    Server_Heart = 1,
    Device_Connect = 2,
    Device_Play = 3,
    Device_ACK = 4,
    Device_Get = 5,
    Device_Set = 6,
    Server_Logout = 7,
    Device_Connect5 = 8,
    Device_NatState = 9,
    Device_Stop = 10,
    Device_UdpPlayTimeout = 11,
    SD_GetDirList = 12,
    SD_GetFileList = 13,
    SD_PlyRecVideo = 14,
    SD_SetRecVideoSpeed = 15,
    SD_SetRecVideoPos = 16,
    SD_StopRecVideo = 17,
    SD_DownRecVideo = 18,
    Notify_SD_DownChannel = 19,
    Notify_SD_PlayChannel = 20,
    Device_GetPuaInfo = 26,
};

// Codes that MessageTypeCode gives a MessageType text. They reuse the numbers of
// the notify codes with other meanings, so they are kept apart. 5, 6, 9 and 16
// belong to no message.
enum P2pMsgCode {
    MsgCode_Unknown = 0,
    MsgCode_PucLoginResp = 1,
    MsgCode_PucLogoutResp = 2,
    MsgCode_TcpP2pResp = 3,
    MsgCode_TcpCntResp = 4,
    MsgCode_PucHeartResp = 7,
    MsgCode_PucGetPuaResp = 8,
    MsgCode_PucDcntResp = 10,
    MsgCode_GetVPortResp = 11,
    MsgCode_GetVideoResp = 12,
    MsgCode_StopVideoResp = 13,
    MsgCode_ReportIdReq = 14,
    MsgCode_ReportIdResp = 15,
    MsgCode_SetParamResp = 17,
    MsgCode_GetParamResp = 18,
    MsgCode_SdDirListResp = 19,
    MsgCode_SdFileListResp = 20,
    MsgCode_GetRecVideoResp = 21,
    MsgCode_SetRecVideoSpdResp = 22,
    MsgCode_SetRecVideoPosResp = 23,
    MsgCode_StopRecVideoResp = 24,
    MsgCode_DownRecVideoResp = 25,
};
