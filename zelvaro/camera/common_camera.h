// A one-channel camera (channel 0); its stream slots act on that channel
// whatever channel number they are given.
#pragma once

#include "zelvaro/camera/camera.h"
#include "zelvaro/camera/camera_channel.h"

class CCommonCamera : public CCamera {
public:
    CCommonCamera();
    ~CCommonCamera() override;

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
    int OnLanAddrChanged() override;

    // Ten u32 of audio settings: the newer block on extended devices, else the older.
    void SetAudioParam(const std::uint32_t* values);

protected:
    CCameraChannel m_chn;
};
