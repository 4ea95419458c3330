/*
 * Forwards the stream operations to the single channel object and ignores the channel number.
 * Play, StopPlay and the queries hand back the channel's own answer, while Record, Listen, Speak
 * and the other stops answer 1 whatever the channel did. The AllChn forms call the one-channel
 * forms with 0, so both share one path.
 */
#include "zelvaro/camera/common_camera.h"

#include <cstring>

CCommonCamera::CCommonCamera() { m_chn.Init(this, 0); }

CCommonCamera::~CCommonCamera()
{
    // Comes first, while m_chn still exists: members are destroyed after this body, and the base
    // class after them.
    Retire();
    // The library's sound and talk threads hold the channel as their cookie.
    m_chn.StopSpeak();
    m_chn.StopListen();
}

// One channel: nChn is not looked at.
int CCommonCamera::Play(HWND wnd, int, int stream) { return m_chn.Play(wnd, stream); }
int CCommonCamera::Record(const char*, int length, int, int, int stream)
{
    m_chn.Record(length, stream);
    return 1;
}
int CCommonCamera::Listen(int)
{
    m_chn.Listen();
    return 1;
}
int CCommonCamera::Speak(int, int encoding)
{
    m_chn.OpenSpeak(encoding);
    return 1;
}
int CCommonCamera::IsPlaying(int) { return m_chn.IsPlaying(); }
int CCommonCamera::IsRecording(int) { return m_chn.IsRecording(); }
int CCommonCamera::IsListening(int) { return m_chn.IsListening(); }
int CCommonCamera::IsSpeaking(int) { return m_chn.IsSpeaking(); }
int CCommonCamera::StopAll()
{
    m_chn.StopStream();
    CCamera::SDStopPlay();
    return 1;
}
int CCommonCamera::StopChn(int)
{
    m_chn.StopStream();
    return 1;
}
// StopChn is virtual, so a derived class that overrides it changes this call as well.
int CCommonCamera::StopAllChn() { return StopChn(0); }
int CCommonCamera::StopPlay(int) { return m_chn.StopPlay(); }
int CCommonCamera::StopPlayAllChn() { return StopPlay(0); }
int CCommonCamera::StopRecord(int)
{
    m_chn.StopRecord();
    return 1;
}
int CCommonCamera::StopRecordAllChn() { return StopRecord(0); }
int CCommonCamera::StopListen(int)
{
    m_chn.StopListen();
    return 1;
}
int CCommonCamera::StopListenAllChn() { return StopListen(0); }
int CCommonCamera::StopSpeak(int)
{
    m_chn.StopSpeak();
    return 1;
}
int CCommonCamera::StopSpeakAllChn() { return StopSpeak(0); }
int CCommonCamera::GetPlayId(int) { return m_chn.GetPlayId(); }
int CCommonCamera::GetPlayStream(int) { return m_chn.GetPlayStream(); }
int CCommonCamera::GetRecordStream(int) { return m_chn.GetRecordStream(); }

int CCommonCamera::OnLanAddrChanged()
{
    if (!IsLan())
        return 0;
    m_chn.ChangeAddress(GetIp().c_str(), static_cast<int>(GetPort()));
    return 1;
}

void CCommonCamera::SetAudioParam(const std::uint32_t* values)
{
    if (!values)
        return;
    const bool ext = IsExtParamDev();
    SetGroups({PARAM_AUDIO}, [&](DevParamRecord& r) {
        // Copies ten 4-byte values, so values must point to at least 40 readable bytes; the lambda
        // holds it by reference and is valid only during this call.
        std::memcpy(ext ? static_cast<void*>(&r.audioExt) : static_cast<void*>(&r.audio), values, 40);
    });
}
