// One channel of a camera: its display in a pane, its recording, listening and
// talk-back, over the local network (Ruviru's LAN exports) or the account path
// (its P2P exports), with the video library doing display, recording and sound.
// One play id serves display and recording: a channel that records without
// being shown owns the id, and a later play shows that same stream.
//
// Threads: every operation runs on the GUI thread. The talk send callbacks run
// on the video library's talk thread and read only what OpenSpeak fixed before
// the talk started (SpeakClose ends that thread before it changes). The name is
// guarded by the owning camera's lock (the camera reads and writes it for its
// callers).
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "platform/ui/core/ui_types.h"

class CCamera;
struct TreeItemTag;

class CCameraChannel {
public:
    CCameraChannel();
    CCameraChannel(const CCameraChannel&) = delete;
    CCameraChannel& operator=(const CCameraChannel&) = delete;

    // Set once by the owning camera.
    void Init(CCamera* owner, int number)
    {
        m_pCamera = owner;
        m_nChn = number;
    }

    int LanPlay(HWND wnd, int stream);
    int WanPlay(HWND wnd, int stream);
    // The channel's play id: a new one for its key unless the channel records.
    int GetVideoId();
    int LanRecord(int option, int stream);
    int WanRecord(int option, int stream);
    // The record folder below the record root, "/"-separated; 1, or 0 without an owner.
    int MakeRecordPath(char (&out)[256]) const;
    int LanListen();
    int WanListen();
    int LanStopListen();
    int WanStopListen();
    int OpenSpeak(int encoding);
    int LanStopSpeak();
    int WanStopSpeak();
    int LanStopPlay();
    int WanStopPlay();
    int LanStopRecord();
    int WanStopRecord();
    int LanStopStream();
    int WanStopStream();

    // By the owner's transport.
    int Play(HWND wnd, int stream);
    int Record(int option, int stream);
    int Listen();
    int StopListen();
    int StopSpeak();
    int StopPlay();
    int StopRecord();
    int StopStream();
    // A LAN camera's new address for a running stream.
    void ChangeAddress(const char* ip, int port);

    // Keeps 63 bytes, cut at a character boundary; true when the name changed.
    bool SetName(const char* name);
    std::string GetName() const;

    bool IsPlaying() const { return m_bPlaying != 0; }
    bool IsRecording() const { return m_bRecording != 0; }
    bool IsListening() const { return m_bListening != 0; }
    bool IsSpeaking() const { return m_bSpeaking != 0; }
    int GetPlayId() const { return m_nPlayId; }
    int GetPlayStream() const { return m_nPlayStream; }
    int GetRecordStream() const { return m_nRecordStream; }
    int GetNumber() const { return m_nChn; }
    CCamera* GetOwner() const { return m_pCamera; }
    void SetTreeItem(TreeItemTag* item) { m_hTreeItem = item; }
    TreeItemTag* GetTreeItem() const { return m_hTreeItem; }

    // The record folder of a channel from its parts (pure): the device id, the
    // display name, whether the camera has four channels, the channel's name and
    // number. Every part is cleaned (CleanRecordPart).
    static std::string BuildRecordPath(const std::string& devId, const std::string& location, bool mulChn,
                                       const std::string& chnName, int chnNumber);
    // At most maxChars UTF-8 characters; each of \ / : * ? " < > | becomes "_",
    // trailing blanks go, and a part of dots only gets "_" for each dot, so no
    // part can name a parent or leave the record root.
    static std::string CleanRecordPart(const std::string& text, std::size_t maxChars);
    // The last n UTF-8 characters (the whole text when shorter).
    static std::string LastChars(const std::string& text, std::size_t n);

private:
    bool Lan() const;
    void PostStateChanged() const;
    void DetachWindow();
    // Stops a stream the library refused to start.
    void DropPrepared(bool lan, int playId);
    int PlayOn(bool lan, HWND wnd, int stream);
    int RecordOn(bool lan, int option, int stream);
    int ListenOn(bool lan);
    int StopListenOn(bool lan);
    int StopSpeakOn(bool lan);
    int StopPlayOn(bool lan);
    int StopRecordOn(bool lan);
    int StopStreamOn(bool lan);

    static int OnAudioData(void* cookie, const unsigned char* data, int len);
    static int OnLanSpeakSend(void* cookie, const unsigned char* data, int len);
    static int OnWanSpeakSend(void* cookie, const unsigned char* data, int len);

    int m_nRecordOption = 0;
    int m_nChn = 0;
    TreeItemTag* m_hTreeItem = nullptr;
    int m_nPlayStream = 1;
    int m_nRecordStream = 1;
    unsigned char m_bPlaying = 0;
    unsigned char m_bRecording = 0;
    unsigned char m_bListening = 0;
    unsigned char m_bSpeaking = 0;
    HWND m_hVideoWnd = nullptr;
    int m_nPlayId = -1;
    char m_szName[64];
    CCamera* m_pCamera = nullptr;

    // What the talk send callbacks use, fixed by OpenSpeak.
    std::atomic<int> m_nTalkPlayId{-1};
    char m_szTalkDevId[64];
};
