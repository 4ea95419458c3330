/* Ruviru, the streaming client library: every export, record and callback type
   a caller needs, and nothing else. Link libruviru.so and include this file only.

   Every export returns int. Texts are 8-bit, NUL-terminated. A device key is
   "%s:%d" of device id and channel; exports that take no channel use channel 0.
   playId is the video library's play id of a screen: P2P screens 0..255, LAN
   screens 0..127. Callbacks run on the library's threads and must return
   quickly; none of them may call KavexRuviru_LogoutServer. */
#ifndef RUVIRU_RUVIRU_H
#define RUVIRU_RUVIRU_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RUVIRU_API __attribute__((visibility("default")))

/* A window handle, as the video library takes it. */
typedef void* RUVIRU_HWND;

#pragma pack(push, 1)

/* Start record of KavexRuviru_InitP2p (by value). An empty STUN host or a port
   <= 0 lets the NAT probe use its configured STUN server; all zero is fine. */
typedef struct S_P2P_INIT_PARAM {
    char stunHost[32];
    int32_t stunPort;
    char serverHost[32]; /* for logs only: every device request names its own server */
    int32_t serverPort;
} S_P2P_INIT_PARAM;

/* One channel block of the device information. */
typedef struct S_PUA_CHN_INFO {
    int32_t present;   /* 1 when the channel's element was read */
    char locate[64];
    int32_t spare;     /* -1 */
    int32_t stream[2]; /* -1 = absent */
} S_PUA_CHN_INFO;

/* Device information (KavexRuviru_GetPUAInfo, _Ex). chnCount is 0..16. */
typedef struct S_PUA_INFO {
    int32_t stream[3]; /* single-channel device; -1 = absent */
    int32_t chnCount;
    S_PUA_CHN_INFO chn[16];
    uint8_t spare[4];
} S_PUA_INFO;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(S_P2P_INIT_PARAM) == 72, "S_P2P_INIT_PARAM crosses the library boundary");
static_assert(offsetof(S_P2P_INIT_PARAM, stunPort) == 32, "");
static_assert(offsetof(S_P2P_INIT_PARAM, serverHost) == 36, "");
static_assert(offsetof(S_P2P_INIT_PARAM, serverPort) == 68, "");
static_assert(sizeof(S_PUA_CHN_INFO) == 80, "");
static_assert(offsetof(S_PUA_CHN_INFO, locate) == 4, "");
static_assert(offsetof(S_PUA_CHN_INFO, spare) == 68, "");
static_assert(offsetof(S_PUA_CHN_INFO, stream) == 72, "");
static_assert(sizeof(S_PUA_INFO) == 1300, "S_PUA_INFO crosses the library boundary");
static_assert(offsetof(S_PUA_INFO, chnCount) == 12, "");
static_assert(offsetof(S_PUA_INFO, chn) == 16, "");
static_assert(offsetof(S_PUA_INFO, spare) == 1296, "");
#else
_Static_assert(sizeof(S_P2P_INIT_PARAM) == 72, "S_P2P_INIT_PARAM crosses the library boundary");
_Static_assert(sizeof(S_PUA_INFO) == 1300, "S_PUA_INFO crosses the library boundary");
#endif

/* Device information of a KavexRuviru_GetPUAInfo request; the record is lent
   for the call; the result is ignored. */
typedef int (*CallBackPuaInfo)(const char* deviceKey, const S_PUA_INFO* info, void* cookie);
/* Events of the P2P side: text is a device key, a client id, a reply XML text or
   a short source name; code is a NotifyCode; only the low byte of success counts. */
typedef void (*CallBackNotify)(const char* text, int code, int success, void* cookie);
/* Statistics of a screen, about every 3 s: kbit/s now, at most, on average, and
   the loss of the period in percent. */
typedef void (*CallBackKbps)(double current, double maximum, double average, double lossPercent, void* cookie);
/* Memory-card play: event 0 for each frame handed to the video library, 1 when
   the card's play channel failed. */
typedef void (*CallBackSdPlay)(int event, void* cookie);
/* Memory-card download: state 1 progress, 2 finished, 3 failed, 4 cancelled. */
typedef void (*CallBackSdDownload)(const char* fileName, int bytesDone, int totalBytes, int state, void* cookie);

/* Codes of CallBackNotify. */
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
    Device_GetPuaInfo = 26
};

/* Results of the self-registration entry points. */
#define RUVIRU_S_OK 0
#define RUVIRU_CLASS_E_CLASSNOTAVAILABLE ((int)0x80040111u)

/* ---- the P2P side ---- */
RUVIRU_API int KavexRuviru_AudioOpenClose(const char* deviceId, int channel, int open);
/* These two do nothing and return 0 (their arguments are ignored). */
RUVIRU_API int KavexRuviru_CancelDownloadSdFile(const char* deviceId);
RUVIRU_API int KavexRuviru_DownloadSdFile(const char* deviceId, const char* remoteFile, const char* localPath,
                                          void* fn, void* cookie, const char* serverHost, int serverPort);
RUVIRU_API int KavexRuviru_GetConfig(const char* deviceId, const char* requestXml, const char* serverHost,
                                     int serverPort);
RUVIRU_API int KavexRuviru_GetPUAInfo(const char* deviceId, CallBackPuaInfo fn, void* cookie, const char* serverHost,
                                      int serverPort);
RUVIRU_API int KavexRuviru_GetPUAInfo_Ex(const char* deviceId, S_PUA_INFO* out, const char* serverHost,
                                         int serverPort);
RUVIRU_API int KavexRuviru_GetPUCid(char* out, int outSize, const char* deviceId);
RUVIRU_API int KavexRuviru_InitP2p(S_P2P_INIT_PARAM param);
RUVIRU_API int KavexRuviru_JustKinescope(int playId, const char* deviceId, const char* recordPath, int option,
                                         int value, const char* serverHost, int serverPort, int channel, int stream);
RUVIRU_API int KavexRuviru_JustKinescope_Ex(int playId, const char* deviceId, const char* recordPath,
                                            int recordOption, const char* serverHost, int serverPort, int channel,
                                            int stream);
RUVIRU_API int KavexRuviru_LoginServer(void);
RUVIRU_API int KavexRuviru_LogoutServer(void);
RUVIRU_API int KavexRuviru_OperateSD_GetVideo(const char* deviceId, const char* fileName, int speed,
                                              const char* proto, const char* mode, const char* serverHost,
                                              int serverPort);
RUVIRU_API int KavexRuviru_OperateSDcard(const char* deviceId, const char* requestXml, const char* serverHost,
                                         int serverPort);
RUVIRU_API int KavexRuviru_PlayDevice(int playId, RUVIRU_HWND wnd, const char* deviceId, const char* serverHost,
                                      int serverPort, const char* relayHost, int relayPort, int relayFlag,
                                      int stream);
RUVIRU_API int KavexRuviru_PlayDevice_Ex(int playId, RUVIRU_HWND wnd, const char* deviceId, const char* serverHost,
                                         int serverPort, const char* relayHost, int relayPort, int relayFlag,
                                         int channel, int stream);
RUVIRU_API int KavexRuviru_SD_CancelDownloadFile(const char* deviceId);
RUVIRU_API int KavexRuviru_SD_DownloadFile(const char* deviceId, const char* remoteFile, const char* localPath,
                                           CallBackSdDownload fn, void* cookie, const char* serverHost,
                                           int serverPort);
RUVIRU_API int KavexRuviru_SD_PlayVideo(int playId, RUVIRU_HWND wnd, const char* deviceId, const char* fileName,
                                        int speed, const char* serverHost, int serverPort, CallBackSdPlay fn,
                                        void* cookie);
RUVIRU_API int KavexRuviru_SD_StopPlay(int playId, const char* deviceId);
RUVIRU_API int KavexRuviru_SetCallBackKbps(unsigned playId, CallBackKbps fn, void* cookie);
RUVIRU_API int KavexRuviru_SetConfig(const char* deviceId, const char* requestXml, const char* serverHost,
                                     int serverPort);
RUVIRU_API int KavexRuviru_SetFWDMainStream(int mainStream);
RUVIRU_API int KavexRuviru_SetP2pParameter(const char* clientId, CallBackNotify fn, void* cookie);
RUVIRU_API int KavexRuviru_Speak(const char* deviceId, const char* data, int len);
RUVIRU_API int KavexRuviru_Speak_Ex(const char* deviceId, int channel, const char* data, int len);
RUVIRU_API int KavexRuviru_StopVideo(int playId);
RUVIRU_API int KavexRuviru_Test(int a, int b);

/* ---- the LAN side ---- */
RUVIRU_API int KavexLan_PlayDevice_Ex(int playId, RUVIRU_HWND wnd, const char* deviceId, const char* ip, int port,
                                      const char* user, const char* password, int, int);
RUVIRU_API int Kavex_Multicast_AudioOpenClose(int playId, int open);
RUVIRU_API int Kavex_Multicast_ChangeIPPort(int playId, const char* ip, int port);
RUVIRU_API int Kavex_Multicast_Getversion(void);
RUVIRU_API int Kavex_Multicast_Init(const char* group, int port);
RUVIRU_API int Kavex_Multicast_JustKinescope(int playId, const char* key, const char* recordPath, int recordOption,
                                             int value);
RUVIRU_API int Kavex_Multicast_LanJustKinescope(int playId, const char* deviceId, const char* ip, int port,
                                                const char* user, const char* password, const char* recordPath,
                                                int recordOption, int value, int channel, int stream);
RUVIRU_API int Kavex_Multicast_LanJustKinescope_Ex(int playId, const char* deviceId, const char* ip, int port,
                                                   const char* user, const char* password, const char* recordPath,
                                                   int recordOption, int channel, int stream);
RUVIRU_API int Kavex_Multicast_LanPlay(int playId, RUVIRU_HWND wnd, const char* deviceId, const char* ip, int port,
                                       const char* user, const char* password);
RUVIRU_API int Kavex_Multicast_LanPlay_Ex(int playId, RUVIRU_HWND wnd, const char* deviceId, const char* ip,
                                          int port, const char* user, const char* password, int channel, int stream);
RUVIRU_API int Kavex_Multicast_LanSpeak(int playId, const char* data, int len);
RUVIRU_API int Kavex_Multicast_Play(int playId, RUVIRU_HWND wnd, const char* key);
RUVIRU_API int Kavex_Multicast_SDCancelDown(const char* deviceId);
RUVIRU_API int Kavex_Multicast_SDLanDown(const char* deviceId, const char* ip, int port, const char* user,
                                         const char* password, const char* clientId, const char* remoteFile,
                                         const char* localPath, int fileLength, CallBackSdDownload callback,
                                         void* cookie);
RUVIRU_API int Kavex_Multicast_SDLanPlay(int playId, RUVIRU_HWND wnd, const char* deviceId, const char* ip, int port,
                                         const char* user, const char* password, const char* fileName,
                                         const char* clientId, int speed, CallBackSdPlay callback, void* cookie);
RUVIRU_API int Kavex_Multicast_Stop(int playId);
RUVIRU_API int Kavex_Multicast_Terminal(void);
RUVIRU_API int Kavex_OCX_LanPlay(int playId, RUVIRU_HWND wnd, const char* key, const char* ip, const char* user,
                                 const char* password);
RUVIRU_API int Kavex_OCX_LanPlay_Ex(int playId, RUVIRU_HWND wnd, const char* key, const char* ip, int port,
                                    const char* user, const char* password, int channel, int stream);

/* ---- self-registration: nothing to register on Linux ---- */
RUVIRU_API int DllCanUnloadNow(void);
RUVIRU_API int DllGetClassObject(const void* classId, const void* interfaceId, void** out);
RUVIRU_API int DllRegisterServer(void);
RUVIRU_API int DllUnregisterServer(void);

#ifdef __cplusplus
}
#endif

#endif
