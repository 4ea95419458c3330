/*
 * Runs a camera's stream operations on one of four channel objects, chosen by a checked channel
 * number, or on all four in turn. Channel names arrive from either info record through
 * SetChnNames, which posts a message when one differs. The parameter getters ask for groups of
 * values; a reply enters through OnGetParam, which stores the matching bytes in m_param and then
 * posts to the owner. m_lock guards the names and m_param here, and is let go before each post.
 */
#include "zelvaro/camera/mul_camera.h"

#include <algorithm>
#include <cstring>

#include "platform/local/records/text_field.h"
#include "zelvaro/camera/camera_messages.h"

CMulCamera::CMulCamera()
{
    for (int i = 0; i < kChannels; ++i)
        m_chn[i].Init(this, i);
}

CMulCamera::~CMulCamera()
{
    Retire();
    // The library's sound and talk threads hold the channels as their cookies.
    for (CCameraChannel& c : m_chn) {
        c.StopSpeak();
        c.StopListen();
    }
}

bool CMulCamera::SetChnNames(const std::string* names, int count)
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // SetName stands left of ||, so it runs for each name; the other way round, the first
        // change would stop the later names from being stored.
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
    // With chnCount 6 the first 4 entries are read; with 2, channels 2 and 3 keep the names they
    // had.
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
    // Unlike the LAN path, which stops at the record's count, this hands over all four names,
    // empty ones included.
    std::string names[kChannels];
    for (int i = 0; i < kChannels; ++i)
        names[i] = std::string(local::FieldText(info->ChnName[i]));
    SetChnNames(names, kChannels);
    return 1;
}

namespace {
// Channel numbers compare without sign: -1 is out of range too.
bool InRange(int nChn) { return static_cast<unsigned>(nChn) < static_cast<unsigned>(CMulCamera::kChannels); }
} // namespace

int CMulCamera::Play(HWND wnd, int nChn, int stream)
{
    // As unsigned, -1 becomes 4294967295, which is not below 4, so one comparison covers both
    // ends.
    if (!InRange(nChn))
        return 0;
    // The channel's answer is dropped: 1 means that the number was in range, not that playing
    // began.
    m_chn[nChn].Play(wnd, stream);
    return 1;
}
int CMulCamera::Record(const char*, int length, int, int nChn, int stream)
{
    if (!InRange(nChn))
        return 0;
    m_chn[nChn].Record(length, stream);
    return 1;
}

// Range check, then the channel's operation; 1.
#define MUL_CHANNEL_SLOT(name, call)          \
    int CMulCamera::name(int nChn)            \
    {                                         \
        if (!InRange(nChn))                   \
            return 0;                         \
        m_chn[nChn].call();                   \
        return 1;                             \
    }
MUL_CHANNEL_SLOT(Listen, Listen)
MUL_CHANNEL_SLOT(StopChn, StopStream)
MUL_CHANNEL_SLOT(StopPlay, StopPlay)
MUL_CHANNEL_SLOT(StopRecord, StopRecord)
MUL_CHANNEL_SLOT(StopListen, StopListen)
MUL_CHANNEL_SLOT(StopSpeak, StopSpeak)
#undef MUL_CHANNEL_SLOT

int CMulCamera::Speak(int nChn, int encoding)
{
    if (!InRange(nChn))
        return 0;
    m_chn[nChn].OpenSpeak(encoding);
    return 1;
}
int CMulCamera::IsPlaying(int nChn) { return InRange(nChn) ? m_chn[nChn].IsPlaying() : 0; }
int CMulCamera::IsRecording(int nChn) { return InRange(nChn) ? m_chn[nChn].IsRecording() : 0; }
int CMulCamera::IsListening(int nChn) { return InRange(nChn) ? m_chn[nChn].IsListening() : 0; }
int CMulCamera::IsSpeaking(int nChn) { return InRange(nChn) ? m_chn[nChn].IsSpeaking() : 0; }

int CMulCamera::StopAll()
{
    StopAllChn();
    CCamera::SDStopPlay();
    return 1;
}
int CMulCamera::StopAllChn()
{
    for (CCameraChannel& c : m_chn)
        c.StopStream();
    return 1;
}
int CMulCamera::StopPlayAllChn()
{
    for (CCameraChannel& c : m_chn)
        c.StopPlay();
    return 1;
}
int CMulCamera::StopRecordAllChn()
{
    for (CCameraChannel& c : m_chn)
        c.StopRecord();
    return 1;
}
int CMulCamera::StopListenAllChn()
{
    // Listening and speaking are stopped only on channels that report an owner; the play and
    // record loops have no such test.
    for (CCameraChannel& c : m_chn)
        if (c.GetOwner())
            c.StopListen();
    return 1;
}
int CMulCamera::StopSpeakAllChn()
{
    for (CCameraChannel& c : m_chn)
        if (c.GetOwner())
            c.StopSpeak();
    return 1;
}
int CMulCamera::GetPlayId(int nChn) { return InRange(nChn) ? m_chn[nChn].GetPlayId() : 0; }
// Out of range gives 0 (callers pass 0 to 3).
int CMulCamera::GetPlayStream(int nChn) { return InRange(nChn) ? m_chn[nChn].GetPlayStream() : 0; }
int CMulCamera::GetRecordStream(int nChn) { return InRange(nChn) ? m_chn[nChn].GetRecordStream() : 0; }

int CMulCamera::GetChnByTreeItem(HTREEITEM item)
{
    // A channel may hold a null item through SetChnTreeItem, so a null argument could otherwise
    // match one.
    if (!item)
        return -1;
    for (int i = 0; i < kChannels; ++i)
        if (m_chn[i].GetTreeItem() == item)
            return i;
    return -1;
}

void CMulCamera::SetChnTreeItem(int nChn, HTREEITEM item)
{
    if (InRange(nChn))
        m_chn[nChn].SetTreeItem(item);
}

HTREEITEM CMulCamera::GetChnTreeItem(int nChn) const
{
    return InRange(nChn) ? m_chn[nChn].GetTreeItem() : nullptr;
}

int CMulCamera::OnLanAddrChanged()
{
    if (!IsLan())
        return 0;
    // Read once before the loop, so the four channels get the same address even if it changes
    // meanwhile.
    const std::string ip = GetIp();
    const int port = static_cast<int>(GetPort());
    for (CCameraChannel& c : m_chn)
        c.ChangeAddress(ip.c_str(), port);
    return 1;
}

int CMulCamera::GetColorParam(int nChn)
{
    // Kept off the stack, as the record is large: OnGetParam copies up to offset 17305, so it has
    // at least 17,306 bytes.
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
    // Byte 0 of block goes to record offset 1096, bytes 129 to 132 go to the index and those from
    // 133 on to chnStream; bytes 1 to 128 are not read. The two fields start at odd offsets in
    // block, hence memcpy instead of typed loads.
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
    // last is inclusive, hence the + 1: 1225 to 1391 copies 167 bytes and 17297 to 17305 copies 9.
    // The message carries no values, so they have to be in m_param before it is posted.
    auto copyThenPost = [&](std::size_t first, std::size_t last, UINT message) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            std::memcpy(reinterpret_cast<std::uint8_t*>(&m_param) + first, from + first, last - first + 1);
        }
        PostToOwner(message, Self(), 0);
        return 1;
    };
    const auto& f = mask->flags;
    // Comes before the audio test because a mask with all the groups GetChnStreamParam asks for
    // satisfies both; with audio first, such a reply would store bytes 1392 to 1407 instead of the
    // stream bytes and post the audio message.
    if (f[PARAM_STREAM] && f[6] && f[7])
        return copyThenPost(1225, 1391, WM_PARAM_CHNSTREAM_RESP);
    if (f[PARAM_AUDIO] && f[6])
        return copyThenPost(1392, 1407, WM_PARAM_CHNAUDIO_RESP);
    if (f[PARAM_COLOR])
        return copyThenPost(17297, 17305, WM_PARAM_CHNCOLOR_RESP);
    return CCamera::OnGetParam(record, mask);
}
