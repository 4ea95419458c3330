// The core of the video library: play ids 0..127 by key text, the state and call
// order of each id, its journal, the optional dump of its video, and the hand-off
// of accepted calls to the media layer.
//
// Threads: every member may be called from any thread. m_lock guards every
// entry, the setup record and the switches; the media layer is called after
// m_lock is released.
#pragma once

#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "platform/video/video_media.h"

class CPlayTable final : public CVideoMediaHooks {
public:
    static constexpr size_t kKeptInputs = 65536;

    explicit CPlayTable(std::unique_ptr<CVideoMedia> media);
    ~CPlayTable() override;
    CPlayTable(const CPlayTable&) = delete;
    CPlayTable& operator=(const CPlayTable&) = delete;

    static CPlayTable& Instance();

    // Start-up setters: index 0..3 in their calling order.
    int Setup(int which, const char* folder, int value);
    int GetFreeId(const char* key);

    int WaitInput(int playId, int waitKind, KAVEX_HWND window, const char* deviceId, const char* path, int option);
    int OpenStream(int playId);
    int Input(int playId, int kind, int payloadType, int marker, const unsigned char* data, int len);
    int ShowMessage(int playId, const char* text);
    int Stop(int playId);

    int StartRecord(int playId, const char* deviceId, const char* folder, int option);
    int StopRecord(int playId);
    int StopDisplay(int playId);
    int ShowRecording(int playId, KAVEX_HWND window);

    int AudioOpen(int playId, bool open, KAVEXVIDEO_DATA_CALLBACK data, void* cookie);
    int SpeakOpen(int playId, KAVEXVIDEO_DATA_CALLBACK data, KAVEXVIDEO_SEND_CALLBACK send, void* cookie,
                  int encoding);
    int SpeakClose(int playId);

    int PlayFile(int playId, KAVEX_HWND window, const char* path, KAVEXVIDEO_EVENT_CALLBACK callback, void* cookie);
    int FileControl(int playId, int op, int value); // op 0 pause, 1 speed, 2 seek

    int Resize(int playId);
    int SetVisible(int playId, int show);
    int ShowIsRegular(int playId);

    // Test access.
    int GetJournal(int playId, KavexVideoJournal* out);
    int GetInputs(int playId, std::int64_t from, KavexVideoInput* out, int max);
    int GetSetup(KavexVideoSetup* out);
    void RefuseWindows(bool refuse);
    int SetDump(int playId, const char* path);
    void Reset();
    CVideoMedia& Media() { return *m_media; }

    // CVideoMediaHooks
    void TalkSent(int playId) override;
    void FileEnded(int playId) override;

    // True when the bytes hold an H.264 IDR slice or sequence parameter set
    // after an Annex-B start code (3 or 4 bytes).
    static bool HoldsKeyUnit(const unsigned char* data, int len);

private:
    struct Entry {
        KavexVideoJournal journal{};
        std::deque<KavexVideoInput> inputs;
        FILE* dump = nullptr;
    };

    static bool ValidId(int playId) { return playId >= 0 && playId < KAVEXVIDEO_MAX_ID; }
    // The entry when the id is live (reserved or waiting); counts a late call
    // on a stopped id. Caller holds m_lock.
    Entry* Live(int playId);
    void ClearEntry(int playId);
    static void CopyMediaCounts(const KavexVideoJournal& from, KavexVideoJournal* to);
    void CloseDump(Entry& entry);

    std::mutex m_lock;
    Entry m_entries[KAVEXVIDEO_MAX_ID];
    KavexVideoSetup m_setup{};
    bool m_refuseWindows = false;
    std::string m_dumpDir; // from KAVEXVIDEO_DUMP_DIR, read at construction
    std::unique_ptr<CVideoMedia> m_media;
};
