// A four-channel camera (channels 0 to 3): channel names from the discovery
// and account records, per-channel stream, colour and audio parameters, and
// each channel's streams (slots given a channel number above 3, compared
// without sign, answer 0 and change nothing).
#pragma once

#include <string>

#include "zelvaro/camera/camera.h"
#include "zelvaro/camera/camera_channel.h"

class CMulCamera : public CCamera {
public:
    static constexpr int kChannels = 4;

    CMulCamera();
    ~CMulCamera() override;

    // Channel names first (WM_DEV_CHNNAME_CHANGED when any changed), then the identity.
    int InitFromLanInfo(const LanDevInfo* info) override;
    // The identity, then the channel names.
    int InitFromWanInfo(const ST_DEV_INFO_T* info) override;
    int Play(HWND wnd, int nChn, int stream) override;
    int Record(const char* folder, int length, int maxSize, int nChn, int stream) override;
    int Listen(int nChn) override;
    int Speak(int nChn, int encoding) override;
    int IsPlaying(int nChn) override;
    int IsRecording(int nChn) override;
    int IsListening(int nChn) override;
    int IsSpeaking(int nChn) override;
    int StopAll() override;
    int StopChn(int nChn) override;
    int StopAllChn() override;
    int StopPlay(int nChn) override;
    int StopPlayAllChn() override;
    int StopRecord(int nChn) override;
    int StopRecordAllChn() override;
    int StopListen(int nChn) override;
    int StopListenAllChn() override;
    int StopSpeak(int nChn) override;
    int StopSpeakAllChn() override;
    int GetPlayId(int nChn) override;
    int GetPlayStream(int nChn) override;
    int GetRecordStream(int nChn) override;
    int GetChnByTreeItem(HTREEITEM item) override;
    int GetColorParam(int nChn) override;
    int GetAudioParam() override;
    // Per-channel replies first: stream (3, 6, 7), audio (5, 6), colour (26).
    int OnGetParam(const DevParamRecord* record, const ParamMask* mask) override;
    int OnLanAddrChanged() override;

    // Groups 3 to 8 of channel nChn.
    int GetChnStreamParam(int nChn);
    void SetChnAudioParam(const std::uint32_t* values); // 4 u32
    // kChnStreamInputSize bytes.
    void SetChnStreamParam(const std::uint8_t* block);

    // The device tree's node of a channel (out of range: nothing).
    void SetChnTreeItem(int nChn, HTREEITEM item);
    HTREEITEM GetChnTreeItem(int nChn) const;

    // Empty for a channel number out of range.
    std::string GetChnName(int nChn) const;

protected:
    // Names from up to four texts; true when any changed.
    bool SetChnNames(const std::string* names, int count);

    CCameraChannel m_chn[kChannels];
};
