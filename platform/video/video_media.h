// The media layer behind the video library's exports: what a play id's stream
// does with its input (decode, draw, record), its talk source and its file player.
// The core (play_table) keeps ids, call order and journals and calls the layer
// only for accepted calls; a layer built on a real decoder replaces the headless
// one without any change to the exports or their callers.
//
// Threads: the core calls the layer without holding its own lock; the layer
// guards its own state. Its threads call back into the core only through the
// TalkSent and FileState hooks it was given.
#pragma once

#include "platform/video/kavex_video.h"

class CVideoMediaHooks {
public:
    virtual ~CVideoMediaHooks() = default;
    virtual void TalkSent(int playId) = 0;
    virtual void FileEnded(int playId) = 0;
};

class CVideoMedia {
public:
    virtual ~CVideoMedia() = default;

    // A stream that takes input, drawn into the window (null: not drawn).
    virtual bool OpenDisplay(int playId, KAVEX_HWND window) = 0;
    virtual void CloseDisplay(int playId) = 0;
    // Records the stream's input into the folder; false when it cannot.
    virtual bool StartRecord(int playId, const char* deviceId, const char* folder, int option) = 0;
    virtual void StopRecord(int playId) = 0;

    virtual void NewStream(int playId) = 0;
    virtual void VideoFrame(int playId, const unsigned char* data, int len) = 0;
    virtual void RtpPayload(int playId, int payloadType, int marker, const unsigned char* data, int len) = 0;
    virtual void AudioFrame(int playId, const unsigned char* data, int len) = 0;
    virtual void ShowText(int playId, const char* text) = 0;

    virtual bool StartTalk(int playId, KAVEXVIDEO_SEND_CALLBACK send, void* cookie, int encoding) = 0;
    virtual void StopTalk(int playId) = 0;

    virtual bool PlayFile(int playId, KAVEX_HWND window, const char* path, KAVEXVIDEO_EVENT_CALLBACK callback,
                          void* cookie) = 0;
    virtual bool PauseFile(int playId, bool pause) = 0;
    virtual bool FileSpeed(int playId, int speed) = 0;
    virtual bool FileSeek(int playId, int position) = 0;
    virtual void StopFile(int playId) = 0;

    virtual void SetHooks(CVideoMediaHooks* hooks) = 0;
    virtual void SetFileTick(int ms) = 0;
    virtual void SetTalkInterval(int ms) = 0;
};
