#include "zelvaro/camera/common_camera.h"

#include <cstring>

CCommonCamera::~CCommonCamera() { Retire(); }

// The channel's streams come with the streams; until then the base results.
int CCommonCamera::Play(HWND wnd, int nChn, int stream) { return CCamera::Play(wnd, nChn, stream); }
int CCommonCamera::Record(const char* folder, int length, int maxSize, int nChn, int stream)
{
    return CCamera::Record(folder, length, maxSize, nChn, stream);
}
int CCommonCamera::Listen(int nChn) { return CCamera::Listen(nChn); }
int CCommonCamera::Speak(int nChn, int encoding) { return CCamera::Speak(nChn, encoding); }
int CCommonCamera::IsPlaying(int nChn) { return CCamera::IsPlaying(nChn); }
int CCommonCamera::IsRecording(int nChn) { return CCamera::IsRecording(nChn); }
int CCommonCamera::IsListening(int nChn) { return CCamera::IsListening(nChn); }
int CCommonCamera::IsSpeaking(int nChn) { return CCamera::IsSpeaking(nChn); }
int CCommonCamera::StopAll() { return CCamera::StopAll(); }
int CCommonCamera::StopChn(int nChn) { return CCamera::StopChn(nChn); }
int CCommonCamera::StopAllChn() { return CCamera::StopAllChn(); }
int CCommonCamera::StopPlay(int nChn) { return CCamera::StopPlay(nChn); }
int CCommonCamera::StopPlayAllChn() { return CCamera::StopPlayAllChn(); }
int CCommonCamera::StopRecord(int nChn) { return CCamera::StopRecord(nChn); }
int CCommonCamera::StopRecordAllChn() { return CCamera::StopRecordAllChn(); }
int CCommonCamera::StopListen(int nChn) { return CCamera::StopListen(nChn); }
int CCommonCamera::StopListenAllChn() { return CCamera::StopListenAllChn(); }
int CCommonCamera::StopSpeak(int nChn) { return CCamera::StopSpeak(nChn); }
int CCommonCamera::StopSpeakAllChn() { return CCamera::StopSpeakAllChn(); }
int CCommonCamera::GetPlayId(int nChn) { return CCamera::GetPlayId(nChn); }
int CCommonCamera::GetPlayStream(int nChn) { return CCamera::GetPlayStream(nChn); }
int CCommonCamera::GetRecordStream(int nChn) { return CCamera::GetRecordStream(nChn); }
int CCommonCamera::OnLanAddrChanged() { return CCamera::OnLanAddrChanged(); }

void CCommonCamera::SetAudioParam(const std::uint32_t* values)
{
    if (!values)
        return;
    const bool ext = IsExtParamDev();
    SetGroups({PARAM_AUDIO}, [&](DevParamRecord& r) {
        std::memcpy(ext ? static_cast<void*>(&r.audioExt) : static_cast<void*>(&r.audio), values, 40);
    });
}
