// The media layer without a decoder: streams are taken and not drawn (there is
// no picture to draw into a window), recording is refused (it needs the
// decoding layer), talk frames come from a synthetic source and files are read
// through block by block.
//
// Threads: every member may be called from any thread; m_lock guards the maps.
// Talk sources and file players are stopped outside m_lock, so that a callback
// that calls back into the library cannot deadlock against a stop.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "platform/video/file_player.h"
#include "platform/video/talk_source.h"
#include "platform/video/video_media.h"

class CHeadlessMedia final : public CVideoMedia {
public:
    CHeadlessMedia() = default;
    ~CHeadlessMedia() override;

    bool OpenDisplay(int, KAVEX_HWND) override { return true; }
    void CloseDisplay(int) override {}
    bool StartRecord(int playId, const char* deviceId, const char* folder, int option) override;
    void StopRecord(int) override {}

    void NewStream(int) override {}
    void VideoFrame(int, const unsigned char*, int) override {}
    void RtpPayload(int, int, int, const unsigned char*, int) override {}
    void AudioFrame(int, const unsigned char*, int) override {}
    void ShowText(int, const char*) override {}

    bool StartTalk(int playId, KAVEXVIDEO_SEND_CALLBACK send, void* cookie, int encoding) override;
    void StopTalk(int playId) override;

    bool PlayFile(int playId, KAVEX_HWND window, const char* path, KAVEXVIDEO_EVENT_CALLBACK callback,
                  void* cookie) override;
    bool PauseFile(int playId, bool pause) override;
    bool FileSpeed(int playId, int speed) override;
    bool FileSeek(int playId, int position) override;
    void StopFile(int playId) override;

    void SetHooks(CVideoMediaHooks* hooks) override { m_hooks = hooks; }
    void SetFileTick(int ms) override { m_fileTick = ms; }
    void SetTalkInterval(int ms) override { m_talkInterval = ms; }

private:
    std::mutex m_lock;
    std::map<int, std::unique_ptr<CTalkSource>> m_talk;
    std::map<int, std::unique_ptr<CFilePlayer>> m_files;
    CVideoMediaHooks* m_hooks = nullptr; // set once before use
    std::atomic<int> m_fileTick{40};
    std::atomic<int> m_talkInterval{40};
};
