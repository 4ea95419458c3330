// Ruviru's LAN exports: multicast sessions, direct TCP play, card play and
// download, audio and talk. Every function returns int; play ids of LAN screens
// are 0..127.
#pragma once

#include "ruviru/lan/lan_play.h"

#ifdef __cplusplus
extern "C" {
#endif

// Keeps these functions visible outside the library even when it is built with hidden symbols as
// the default; a function declared without it could then not be linked by callers.
#define RUVIRU_API __attribute__((visibility("default")))

// An opaque pointer, so C and C++ callers can include this header without pulling in a window
// system's own header.
typedef void* RUVIRU_HWND;

// The last two ints have no names here, but a caller must still pass both.
RUVIRU_API int KavexLan_PlayDevice_Ex(int playId, RUVIRU_HWND wnd, const char* deviceId, const char* ip, int port,
                                      const char* user, const char* password, int, int);
RUVIRU_API int Kavex_Multicast_AudioOpenClose(int playId, int open);
RUVIRU_API int Kavex_Multicast_ChangeIPPort(int playId, const char* ip, int port);
// The void matters to C callers: before C23, empty parentheses would leave the arguments
// unchecked.
RUVIRU_API int Kavex_Multicast_Getversion(void);
RUVIRU_API int Kavex_Multicast_Init(const char* group, int port);
// Takes a record path where the play calls take a window. This form names its source by key, the
// two Lan forms below by address and login.
RUVIRU_API int Kavex_Multicast_JustKinescope(int playId, const char* key, const char* recordPath, int recordOption,
                                             int value);
RUVIRU_API int Kavex_Multicast_LanJustKinescope(int playId, const char* deviceId, const char* ip, int port,
                                                const char* user, const char* password, const char* recordPath,
                                                int recordOption, int value, int channel, int stream);
// C linkage allows no overloads, so the variant needs its own name. It has no value argument:
// channel follows recordOption directly, so an argument list copied from the call above does not
// fit.
RUVIRU_API int Kavex_Multicast_LanJustKinescope_Ex(int playId, const char* deviceId, const char* ip, int port,
                                                   const char* user, const char* password, const char* recordPath,
                                                   int recordOption, int channel, int stream);
RUVIRU_API int Kavex_Multicast_LanPlay(int playId, RUVIRU_HWND wnd, const char* deviceId, const char* ip, int port,
                                       const char* user, const char* password);
RUVIRU_API int Kavex_Multicast_LanPlay_Ex(int playId, RUVIRU_HWND wnd, const char* deviceId, const char* ip,
                                          int port, const char* user, const char* password, int channel, int stream);
RUVIRU_API int Kavex_Multicast_LanSpeak(int playId, const char* data, int len);
RUVIRU_API int Kavex_Multicast_Play(int playId, RUVIRU_HWND wnd, const char* key);
// A download has no play id. It is named by its device, so the id given here is the deviceId of
// the Kavex_Multicast_SDLanDown call.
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
// Has no port, channel or stream argument; a caller that must choose them uses the _Ex form.
RUVIRU_API int Kavex_OCX_LanPlay(int playId, RUVIRU_HWND wnd, const char* key, const char* ip, const char* user,
                                 const char* password);
RUVIRU_API int Kavex_OCX_LanPlay_Ex(int playId, RUVIRU_HWND wnd, const char* key, const char* ip, int port,
                                    const char* user, const char* password, int channel, int stream);

#ifdef __cplusplus
}
#endif
