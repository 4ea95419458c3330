#include "zelvaro/camera/mul_camera.h"

#include <algorithm>
#include <cstring>

#include "platform/local/records/text_field.h"
#include "zelvaro/camera/camera_messages.h"

CMulCamera::~CMulCamera() { Retire(); }

bool CMulCamera::SetChnNames(const std::string* names, int count)
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (int i = 0; i < count && i < kChannels; ++i)
            changed = m_chn[i].SetName(names[i].c_str()) || changed;
    }
    if (changed)
        PostToOwner(WM_DEV_CHNNAME_CHANGED, Self(), 0);
    return changed;
}

std::string CMulCamera::GetChnName(int nChn) const
{
    if (nChn < 0 || nChn >= kChannels)
        return {};
    std::lock_guard<std::mutex> hold(m_lock);
    return m_chn[nChn].GetName();
}

int CMulCamera::InitFromLanInfo(const LanDevInfo* info)
{
    if (!info)
        return 0;
    // The entry pointer sits unaligned at 453.
    const LanChannelEntry* entries = nullptr;
    std::memcpy(&entries, reinterpret_cast<const char*>(info) + offsetof(LanDevInfo, channels), sizeof entries);
    const int count = std::min<int>(info->chnCount, kChannels);
    if (entries && count > 0) {
        std::string names[kChannels];
        for (int i = 0; i < count; ++i)
            names[i] = std::string(local::FieldText(entries[i].name));
        SetChnNames(names, count);
    }
    return CCamera::InitFromLanInfo(info);
}

int CMulCamera::InitFromWanInfo(const ST_DEV_INFO_T* info)
{
    if (!info)
        return 0;
    CCamera::InitFromWanInfo(info);
    std::string names[kChannels];
    for (int i = 0; i < kChannels; ++i)
        names[i] = std::string(local::FieldText(info->ChnName[i]));
    SetChnNames(names, kChannels);
    return 1;
}

// The channels' streams come with the streams; until then the base results.
int CMulCamera::Play(HWND wnd, int nChn, int stream) { return CCamera::Play(wnd, nChn, stream); }
int CMulCamera::Record(const char* folder, int length, int maxSize, int nChn, int stream)
{
    return CCamera::Record(folder, length, maxSize, nChn, stream);
}
int CMulCamera::Listen(int nChn) { return CCamera::Listen(nChn); }
int CMulCamera::Speak(int nChn, int encoding) { return CCamera::Speak(nChn, encoding); }
int CMulCamera::IsPlaying(int nChn) { return CCamera::IsPlaying(nChn); }
int CMulCamera::IsRecording(int nChn) { return CCamera::IsRecording(nChn); }
int CMulCamera::IsListening(int nChn) { return CCamera::IsListening(nChn); }
int CMulCamera::IsSpeaking(int nChn) { return CCamera::IsSpeaking(nChn); }
int CMulCamera::StopAll() { return CCamera::StopAll(); }
int CMulCamera::StopChn(int nChn) { return CCamera::StopChn(nChn); }
int CMulCamera::StopAllChn() { return CCamera::StopAllChn(); }
int CMulCamera::StopPlay(int nChn) { return CCamera::StopPlay(nChn); }
int CMulCamera::StopPlayAllChn() { return CCamera::StopPlayAllChn(); }
int CMulCamera::StopRecord(int nChn) { return CCamera::StopRecord(nChn); }
int CMulCamera::StopRecordAllChn() { return CCamera::StopRecordAllChn(); }
int CMulCamera::StopListen(int nChn) { return CCamera::StopListen(nChn); }
int CMulCamera::StopListenAllChn() { return CCamera::StopListenAllChn(); }
int CMulCamera::StopSpeak(int nChn) { return CCamera::StopSpeak(nChn); }
int CMulCamera::StopSpeakAllChn() { return CCamera::StopSpeakAllChn(); }
int CMulCamera::GetPlayId(int nChn) { return CCamera::GetPlayId(nChn); }
int CMulCamera::GetPlayStream(int nChn) { return CCamera::GetPlayStream(nChn); }
int CMulCamera::GetRecordStream(int nChn) { return CCamera::GetRecordStream(nChn); }
int CMulCamera::GetChnByTreeItem(HTREEITEM item) { return CCamera::GetChnByTreeItem(item); }
int CMulCamera::OnLanAddrChanged() { return CCamera::OnLanAddrChanged(); }

int CMulCamera::GetColorParam(int nChn)
{
    auto request = std::make_unique<DevParamRecord>();
    std::memset(request.get(), 0, sizeof *request);
    request->color.channel = static_cast<std::uint32_t>(nChn);
    return GetGroups({PARAM_COLOR}, request.get());
}

int CMulCamera::GetAudioParam() { return GetGroups({PARAM_AUDIO, 6}); }

int CMulCamera::GetChnStreamParam(int nChn)
{
    auto request = std::make_unique<DevParamRecord>();
    std::memset(request.get(), 0, sizeof *request);
    request->chnStreamIndex = static_cast<std::uint32_t>(nChn);
    return GetGroups({PARAM_STREAM, PARAM_OSD, PARAM_AUDIO, 6, 7, 8}, request.get());
}

void CMulCamera::SetChnAudioParam(const std::uint32_t* values)
{
    if (!values)
        return;
    SetGroups({PARAM_AUDIO, 6}, [&](DevParamRecord& r) { std::memcpy(r.chnAudio, values, sizeof r.chnAudio); });
}

void CMulCamera::SetChnStreamParam(const std::uint8_t* block)
{
    if (!block)
        return;
    SetGroups({PARAM_STREAM, PARAM_OSD, 6, 7, 8}, [&](DevParamRecord& r) {
        auto* bytes = reinterpret_cast<std::uint8_t*>(&r);
        bytes[1096] = block[0];
        std::memcpy(&r.chnStreamIndex, block + 129, 4);
        std::memcpy(&r.chnStream, block + 133, sizeof r.chnStream);
    });
}

int CMulCamera::OnGetParam(const DevParamRecord* record, const ParamMask* mask)
{
    if (!record || !mask)
        return 0;
    const auto* from = reinterpret_cast<const std::uint8_t*>(record);
    auto copyThenPost = [&](std::size_t first, std::size_t last, UINT message) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            std::memcpy(reinterpret_cast<std::uint8_t*>(&m_param) + first, from + first, last - first + 1);
        }
        PostToOwner(message, Self(), 0);
        return 1;
    };
    const auto& f = mask->flags;
    if (f[PARAM_STREAM] && f[6] && f[7])
        return copyThenPost(1225, 1391, WM_PARAM_CHNSTREAM_RESP);
    if (f[PARAM_AUDIO] && f[6])
        return copyThenPost(1392, 1407, WM_PARAM_CHNAUDIO_RESP);
    if (f[PARAM_COLOR])
        return copyThenPost(17297, 17305, WM_PARAM_CHNCOLOR_RESP);
    return CCamera::OnGetParam(record, mask);
}
