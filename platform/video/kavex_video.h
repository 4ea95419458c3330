// The video library as the system calls it: a numeric play id names one stream
// (display, recording, audio, talk or a file), handed out per key text by
// KavexVideo_GetFreeId. Every function takes the play id first, except the
// start-up setters and KavexVideo_GetFreeId; every result is an int.
//
// Call order the callers keep: a wait-for-input call (PlayWaitInputStreamX,
// PlayWaitInputStream_OLD or a JustKinescope wait) before any input;
// KavexVideo_OpenStreamX on each (re)connect; KavexVideo_Stop ends the play id,
// which GetFreeId may then hand out again.
//
// Threads: every function may be called from any thread. Callbacks (talk frames,
// file progress) run on the library's own threads and are never called while the
// library holds its lock, so they may call back into the library; a callback
// must not block for long.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#if defined(KAVEXVIDEO_BUILD)
#define KAVEXVIDEO_API __attribute__((visibility("default")))
#else
#define KAVEXVIDEO_API
#endif

// Window of the calling program: a handle value, passed through unchanged.
typedef void* KAVEX_HWND;

// Audio data out (AudioOpen) and microphone data (SpeakOpen); result 0.
typedef int (*KAVEXVIDEO_DATA_CALLBACK)(void* cookie, const unsigned char* data, int len);
// Talk frames for the camera (SpeakOpen): one frame per call; result 0.
typedef int (*KAVEXVIDEO_SEND_CALLBACK)(void* cookie, const unsigned char* data, int len);
// File playing progress (Play): a = total, b = position; the last call has b >= a.
typedef void (*KAVEXVIDEO_EVENT_CALLBACK)(void* cookie, int a, int b);

enum { KAVEXVIDEO_MAX_ID = 128 };

// Start-up, once each, in this order.
KAVEXVIDEO_API int KavexVideo_InitLog(void);
KAVEXVIDEO_API int KavexVideo_SetRecPathlistStr(const char* recordFolder);
KAVEXVIDEO_API int KavexVideo_SetRecBasicFreeSpace(int megabytes);
KAVEXVIDEO_API int KavexVideo_SetUseDDraw(int use);

// A play id 0..127 for the key ("%s:%d", "SDcard:%s", "PLAY_AVI" or a device id):
// the id the key already holds while it is not stopped, else the lowest free one;
// -1 when none is free or the key is empty.
KAVEXVIDEO_API int KavexVideo_GetFreeId(const char* key);

// 1 = ready to take input.
KAVEXVIDEO_API int KavexVideo_PlayWaitInputStreamX(int playId, KAVEX_HWND window);
KAVEXVIDEO_API int KavexVideo_PlayWaitInputStream_OLD(int playId, KAVEX_HWND window);
// 1 = recording without display.
KAVEXVIDEO_API int KavexVideo_JustKinescopeWaitInputStream(int playId, const char* deviceId,
                                                           const char* recordPath, int option, int value);
KAVEXVIDEO_API int KavexVideo_JustKinescopeWaitInputStream_Ex(int playId, const char* deviceId,
                                                              const char* recordPath, int option);

KAVEXVIDEO_API int KavexVideo_OpenStreamX(int playId);
// One whole frame (start-code prefixed).
KAVEXVIDEO_API int KavexVideo_InputStreamData1(int playId, const unsigned char* data, int len);
// One RTP payload of the given payload type; marker 1 on the last of a frame.
KAVEXVIDEO_API int KavexVideo_InputStreamData2(int playId, int payloadType, int marker,
                                               const unsigned char* data, int len);
KAVEXVIDEO_API int KavexVideo_AudioInputStreamData(int playId, const unsigned char* data, int len);

// Status text shown in the window; "" clears it.
KAVEXVIDEO_API int KavexVideo_ShowMessage(int playId, const char* text);
KAVEXVIDEO_API int KavexVideo_Stop(int playId);

KAVEXVIDEO_API int KavexVideo_Kinescope_Ex(int playId, const char* deviceId, const char* recordFolder,
                                           int recordOption);
KAVEXVIDEO_API int KavexVideo_StopKinescope(int playId);
KAVEXVIDEO_API int KavexVideo_StopPlay(int playId);
KAVEXVIDEO_API int KavexVideo_PlayJustKinescopeKavexDevice(int playId, KAVEX_HWND window);

KAVEXVIDEO_API int KavexVideo_AudioOpen(int playId, const char* deviceId, KAVEXVIDEO_DATA_CALLBACK data,
                                        void* cookie);
KAVEXVIDEO_API int KavexVideo_AudioClose(int playId);
KAVEXVIDEO_API int KavexVideo_SpeakOpen(int playId, const char* deviceId, KAVEXVIDEO_DATA_CALLBACK data,
                                        KAVEXVIDEO_SEND_CALLBACK send, void* cookie, int encoding);
KAVEXVIDEO_API int KavexVideo_SpeakClose(int playId);

// 1 = file started.
KAVEXVIDEO_API int KavexVideo_Play(int playId, KAVEX_HWND window, const char* path,
                                   KAVEXVIDEO_EVENT_CALLBACK callback, void* cookie);
KAVEXVIDEO_API int KavexVideo_Pause(int playId, int pause);
// -4, -2, 0, 2, 4: a quarter, half, normal, twice and four times the speed.
KAVEXVIDEO_API int KavexVideo_PlaySpeed(int playId, int speed);
KAVEXVIDEO_API int KavexVideo_GoToPlay(int playId, int position);

KAVEXVIDEO_API int KavexVideo_ReSize(int playId);
KAVEXVIDEO_API int KavexVideo_SetVisible_Ex(int playId, int show, int showVideo);
// Non-zero while there is no picture (no key frame yet).
KAVEXVIDEO_API int KavexVideo_ShowIsRegular(int playId);

#ifdef __cplusplus
}
#endif
