// The media layer on FFmpeg and PulseAudio: per play id the parsed input feeds
// the decode workers (when it has a window), the AVI recorder (when it records)
// and the sound (when audio is open); talk and file play run on their own
// threads.
//
// Threads: every member may be called from any thread. m_lock guards the entry
// table and the settings; an entry's input state is guarded by its inLock, its
// sound by its audioLock. Talk sources and file players are stopped outside
// every lock, so that a callback that calls back into the library cannot
// deadlock against a stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/video/avi_recorder.h"
#include "platform/video/file_player.h"
#include "platform/video/frame_parse.h"
#include "platform/video/pulse_sound.h"
#include "platform/video/talk_source.h"
#include "platform/video/video_media.h"
#include "platform/video/video_stream.h"

class CDecodingMedia final : public CVideoMedia {
public:
    CDecodingMedia();
    ~CDecodingMedia() override;

    void Setup(int which, const char* text, int value) override;
    bool OpenDisplay(int playId, KAVEX_HWND window) override;
    void CloseDisplay(int playId) override;
    bool StartRecord(int playId, const char* deviceId, const char* folder, int option) override;
    void StopRecord(int playId) override;

    void NewStream(int playId) override;
    void VideoFrame(int playId, const unsigned char* data, int len) override;
    void RtpPayload(int playId, int payloadType, int marker, const unsigned char* data, int len) override;
    void AudioFrame(int playId, const unsigned char* data, int len) override;
    void ShowText(int playId, const char* text) override;

    bool AudioOpen(int playId, KAVEXVIDEO_DATA_CALLBACK data, void* cookie) override;
    void AudioClose(int playId) override;
    bool StartTalk(int playId, KAVEXVIDEO_DATA_CALLBACK data, KAVEXVIDEO_SEND_CALLBACK send, void* cookie,
                   int encoding) override;
    void StopTalk(int playId) override;

    bool PlayFile(int playId, KAVEX_HWND window, const char* path, KAVEXVIDEO_EVENT_CALLBACK callback,
                  void* cookie) override;
    bool PauseFile(int playId, bool pause) override;
    bool FileSpeed(int playId, int speed) override;
    bool FileSeek(int playId, int position) override;
    void StopFile(int playId) override;

    void Resize(int playId) override;
    void SetVisible(int playId, bool visible) override;
    bool HasPicture(int playId) override;
    void Drop(int playId) override;
    void FillJournal(int playId, KavexVideoJournal* journal) override;

    void SetHooks(CVideoMediaHooks* hooks) override { m_hooks = hooks; }
    void SetFileTick(int ms) override { m_fileSecondMs = ms; }
    void SetTalkInterval(int ms) override { m_talkInterval = ms; }
    void SetRecordMinute(int ms) override { m_minuteMs = ms; }

    // The record root for a configured folder text: backslashes become
    // slashes, a drive letter maps under $HOME.
    static std::string MapRoot(const std::string& configured);
    // The folder below the root for a caller's folder text ("a\b" or "a/b");
    // "" when it is absolute or has a "." or ".." part.
    static std::string RelativeFolder(const std::string& folder);

private:
    struct Entry {
        std::shared_ptr<CVideoStream> video;
        std::mutex inLock; // guards the input state below
        kavex::Codec codec = kavex::Codec::None;
        kavex::CRtpJoiner joiner;
        std::int64_t badFrames = 0;
        std::shared_ptr<CAviRecorder> recorder; // set under inLock
        std::string lastRecordFile;             // of the recorder before, under inLock
        std::int64_t recordFiles = 0;           // files of the recorders before, under inLock
        std::mutex audioLock; // guards the sound below
        std::unique_ptr<CPulseStream> soundOut;
        KAVEXVIDEO_DATA_CALLBACK audioData = nullptr;
        void* audioCookie = nullptr;
        bool audioOn = false;
        // Data callbacks running now, and the thread of the last: AudioClose waits for
        // them (the caller frees the cookie after it), unless called from inside one.
        int audioCalls = 0;
        std::thread::id audioCaller;
        std::condition_variable audioIdle;
        std::unique_ptr<CTalkSource> talk;   // under m_lock
        std::unique_ptr<CFilePlayer> file;   // under m_lock
    };

    std::shared_ptr<Entry> Get(int playId, bool create);
    // Sound off, its output taken; returns once no data callback runs (but from inside one).
    static std::unique_ptr<CPulseStream> EndSound(Entry& e);
    void TakeVideo(Entry& e, const std::uint8_t* data, std::size_t len); // caller holds e.inLock

    std::mutex m_lock;
    std::shared_ptr<Entry> m_entries[KAVEXVIDEO_MAX_ID];
    std::string m_root;
    long long m_reserveMB = 0;
    CVideoMediaHooks* m_hooks = nullptr; // set once before use
    std::atomic<int> m_fileSecondMs{1000};
    std::atomic<int> m_talkInterval{40};
    std::atomic<int> m_minuteMs{60000};
};
