// The media layer behind the video library's exports: what a play id's stream
// does with its input (decode, draw, record, sound), its talk and its file
// player. The core (play_table) keeps ids, call order and journals and calls
// the layer only for accepted calls.
//
// Threads: the core calls the layer without holding its own lock; the layer
// guards its own state. Its threads call back into the core only through the
// TalkSent and FileEnded hooks it was given.
#pragma once

#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"

class CVideoMediaHooks {
public:
    virtual ~CVideoMediaHooks() = default;
    virtual void TalkSent(int playId) = 0;
    virtual void FileEnded(int playId) = 0;
};

class CVideoMedia {
public:
    virtual ~CVideoMedia() = default;

    // Start-up settings: 1 record root, 2 free-space reserve (MB), 3 drawing mode.
    virtual void Setup(int which, const char* text, int value) = 0;

    // A stream that takes input, drawn into the window (null: not drawn).
    virtual bool OpenDisplay(int playId, KAVEX_HWND window) = 0;
    virtual void CloseDisplay(int playId) = 0;
    // Records the stream's input into the folder below the record root; false
    // when it cannot.
    virtual bool StartRecord(int playId, const char* deviceId, const char* folder, int option) = 0;
    virtual void StopRecord(int playId) = 0;

    virtual void NewStream(int playId) = 0;
    virtual void VideoFrame(int playId, const unsigned char* data, int len) = 0;
    virtual void RtpPayload(int playId, int payloadType, int marker, const unsigned char* data, int len) = 0;
    virtual void AudioFrame(int playId, const unsigned char* data, int len) = 0;
    virtual void ShowText(int playId, const char* text) = 0;

    virtual bool AudioOpen(int playId, KAVEXVIDEO_DATA_CALLBACK data, void* cookie) = 0;
    virtual void AudioClose(int playId) = 0;
    virtual bool StartTalk(int playId, KAVEXVIDEO_DATA_CALLBACK data, KAVEXVIDEO_SEND_CALLBACK send, void* cookie,
                           int encoding) = 0;
    virtual void StopTalk(int playId) = 0;

    virtual bool PlayFile(int playId, KAVEX_HWND window, const char* path, KAVEXVIDEO_EVENT_CALLBACK callback,
                          void* cookie) = 0;
    virtual bool PauseFile(int playId, bool pause) = 0;
    virtual bool FileSpeed(int playId, int speed) = 0;
    virtual bool FileSeek(int playId, int position) = 0;
    virtual void StopFile(int playId) = 0;

    virtual void Resize(int playId) = 0;
    virtual void SetVisible(int playId, bool visible) = 0;
    // A picture was decoded since the wait or the last NewStream.
    virtual bool HasPicture(int playId) = 0;
    // Everything of the play id ends (after the stops above).
    virtual void Drop(int playId) = 0;
    // Adds the layer's counts to the journal.
    virtual void FillJournal(int playId, KavexVideoJournal* journal) = 0;

    virtual void SetHooks(CVideoMediaHooks* hooks) = 0;
    virtual void SetFileTick(int ms) = 0;
    virtual void SetTalkInterval(int ms) = 0;
    virtual void SetRecordMinute(int ms) = 0;
};
