/*
 * Runs one channel's stream through the video library: it starts and stops display, recording,
 * listening and talk, and keeps a flag for each. The paired Lan and Wan entry points, like the
 * plain ones that ask Lan(), lead to a shared method whose lan argument picks the multicast or the
 * KavexRuviru calls. Display and recording share m_nPlayId: whichever starts first opens the
 * stream, the other attaches to it, and ending one of them closes the stream only if the other is
 * not running. Listening and talk can start only on a playing channel, and StopStreamOn ends both
 * before it gives up the id.
 */
#include "zelvaro/camera/camera_channel.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/local/records/text_field.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/window_table.h"
#include "platform/video/kavex_video.h"
#include "ruviru/ruviru.h"
#include "util/log.h"
#include "zelvaro/camera/camera.h"
#include "zelvaro/camera/camera_messages.h"

namespace {

// For the %d fields of the log lines only: a 64-bit handle is narrowed here, so the result must
// not be turned back into a window.
int AsInt(HWND wnd) { return static_cast<int>(reinterpret_cast<std::intptr_t>(wnd)); }

// Follow bytes have the bit form 10xxxxxx: 0xA9 & 0xC0 gives 0x80, while a lead byte such as 0xC3
// gives 0xC0.
bool IsUtf8Follow(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte length of the first maxChars UTF-8 characters.
std::size_t CharsPrefix(const std::string& text, std::size_t maxChars)
{
    std::size_t at = 0;
    for (std::size_t n = 0; n < maxChars && at < text.size(); ++n) {
        // Each round steps over one lead byte and then over its follow bytes, so a cut at the
        // result never splits a character. For the bytes 61 C3 A9 62 and maxChars 2 the result is
        // 3.
        ++at;
        while (at < text.size() && IsUtf8Follow(text[at]))
            ++at;
    }
    return at;
}

} // namespace

CCameraChannel::CCameraChannel()
{
    // The two arrays have no initializer in the class, and SetName compares all bytes of m_szName
    // on its first call.
    std::memset(m_szName, 0, sizeof m_szName);
    std::memset(m_szTalkDevId, 0, sizeof m_szTalkDevId);
}

bool CCameraChannel::SetName(const char* name)
{
    // The new name is brought into field form before the comparison, so two names that differ only
    // past the stored length count as unchanged.
    char next[sizeof m_szName];
    local::SetFieldText(next, name ? name : "");
    if (std::memcmp(next, m_szName, sizeof next) == 0)
        return false;
    std::memcpy(m_szName, next, sizeof next);
    return true;
}

// Takes no lock itself: MakeRecordPath calls it while holding the owner's m_lock, a std::mutex
// that one thread cannot take twice. Other callers have to see to that lock too.
std::string CCameraChannel::GetName() const { return std::string(local::FieldText(m_szName)); }

// A channel without an owner counts as LAN, so the methods that call this before they look at
// m_pCamera do not go through a null pointer.
bool CCameraChannel::Lan() const { return !m_pCamera || m_pCamera->IsLan(); }

void CCameraChannel::PostStateChanged() const
{
    // The message is posted, not sent, so its handler runs from the message loop and not inside
    // the calling method. It carries the camera and not the channel; the receiver has to look up
    // which channel changed.
    const HWND main = CCamera::GetMainWindow();
    if (main && IsWindow(main))
        PostMessage(main, WM_DEV_STATE_CHANGED, reinterpret_cast<WPARAM>(m_pCamera), 0);
}

void CCameraChannel::DetachWindow()
{
    // The member is cleared before the message is sent, so a handler that leads back here finds no
    // window and sends no second detach. SendMessage returns only after the pane has handled it.
    const HWND wnd = m_hVideoWnd;
    m_hVideoWnd = nullptr;
    if (wnd && IsWindow(wnd))
        SendMessage(wnd, WM_VIDEO_DETACH, 0, 0);
}

// The id was taken before the start was refused, so it is stopped over the same transport that
// tried to start it. Both callers then set m_nPlayId back to -1.
void CCameraChannel::DropPrepared(bool lan, int playId)
{
    if (playId < 0)
        return;
    if (lan)
        Kavex_Multicast_Stop(playId);
    else
        KavexRuviru_StopVideo(playId);
}

// --- text helpers of the record folder (pure) ---

std::string CCameraChannel::LastChars(const std::string& text, std::size_t n)
{
    // Walks backwards, one character per round: a step lands on the character's last byte and the
    // inner loop goes on to its lead byte. For the bytes 61 C3 A9 62 and n = 2, at goes 4, 3, 1,
    // and the last three bytes are returned.
    std::size_t at = text.size();
    for (std::size_t seen = 0; seen < n && at > 0; ++seen) {
        --at;
        while (at > 0 && IsUtf8Follow(text[at]))
            --at;
    }
    return text.substr(at);
}

std::string CCameraChannel::CleanRecordPart(const std::string& text, std::size_t maxChars)
{
    // The cut comes first, so blanks that it leaves at the end are trimmed below as well.
    std::string out = text.substr(0, CharsPrefix(text, maxChars));
    // strchr also finds the terminator of its search string, so a zero byte in the text needs the
    // extra test to stay as it is. The replaced characters are single ASCII bytes, so no UTF-8
    // sequence is damaged.
    for (char& c : out)
        if (std::strchr("\\/:*?\"<>|", c) && c != '\0')
            c = '_';
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
        out.pop_back();
    // Has to follow the trimming: ".. " first becomes ".." and then "__". A part with other
    // characters, such as "v1.2", keeps its dots.
    if (!out.empty() && out.find_first_not_of('.') == std::string::npos)
        out.assign(out.size(), '_');
    return out;
}

std::string CCameraChannel::BuildRecordPath(const std::string& devId, const std::string& location, bool mulChn,
                                            const std::string& chnName, int chnNumber)
{
    const std::string id = devId.substr(0, CharsPrefix(devId, 127));
    const std::string whole = CleanRecordPart(id, 127);
    const std::string last5 = CleanRecordPart(LastChars(id, 5), 5);
    const bool named = !location.empty();
    const std::string name = CleanRecordPart(location, 63);
    // Device id "ABC12345" with the location "Door" gives "12345-Door", and without a location
    // "ABC12345". On a multi-channel camera an unnamed channel 2 adds "/channel2".
    const std::string head = named ? last5 + "-" + name : whole;
    if (!mulChn)
        return head;
    const std::string chn = CleanRecordPart(chnName.empty() ? "channel" + std::to_string(chnNumber) : chnName, 63);
    return head + "/" + chn;
}

int CCameraChannel::MakeRecordPath(char (&out)[256]) const
{
    // Set before the owner check, so a caller that ignores the result, as RecordOn does, still
    // gets a terminated string.
    out[0] = '\0';
    if (!m_pCamera)
        return 0;
    std::string name;
    {
        // The lock covers only the copy of the name and is released before the camera's getters
        // are called below.
        std::lock_guard<std::mutex> hold(m_pCamera->m_lock);
        name = GetName();
    }
    const std::string path = BuildRecordPath(m_pCamera->GetDevId(), m_pCamera->GetLocation(),
                                             m_pCamera->IsMulChnDev(), name, m_nChn);
    std::snprintf(out, sizeof out, "%s", path.c_str());
    return 1;
}

// --- play ---

int CCameraChannel::GetVideoId()
{
    // A recording owns the current id; taking a new one here would leave its stream without an id
    // to stop it by.
    if (!m_bRecording) {
        char key[65];
        std::snprintf(key, sizeof key, "%s:%d", m_pCamera ? m_pCamera->GetDevId().c_str() : "", m_nChn);
        m_nPlayId = KavexVideo_GetFreeId(key);
    }
    return m_nPlayId;
}

int CCameraChannel::LanPlay(HWND wnd, int stream) { return PlayOn(true, wnd, stream); }
int CCameraChannel::WanPlay(HWND wnd, int stream) { return PlayOn(false, wnd, stream); }
int CCameraChannel::Play(HWND wnd, int stream) { return PlayOn(Lan(), wnd, stream); }

int CCameraChannel::PlayOn(bool lan, HWND wnd, int stream)
{
    if (!m_pCamera)
        return 0;
    const std::string devId = m_pCamera->GetDevId();
    // A channel shows in one window at a time: a second play is refused until the first has been
    // stopped.
    if (!wnd || m_bPlaying) {
        QoWriteLog(4, lan ? "LanPlay false pWnd=%d, isplay=%d ,chn=%d, devid=%s"
                          : "WanPlay false pWnd=%d, isplay=%d ,chn=%d, devid=%s",
                   AsInt(wnd), m_bPlaying, m_nChn, devId.c_str());
        return 0;
    }
    const auto handle = reinterpret_cast<KAVEX_HWND>(wnd);
    int result = 0;
    if (m_bRecording) {
        // The recording's stream is shown; a refusal keeps the recording as it is.
        result = KavexVideo_PlayJustKinescopeKavexDevice(m_nPlayId, handle);
        if (lan)
            QoWriteLog(3, " - - - - %d = KavexVideo_PlayJustKinescopeKavexDevice(%d,%d)", result, m_nPlayId,
                       AsInt(wnd));
        if (result != 1)
            return 0;
        // The stream argument has no effect in this branch, because the picture comes from the
        // stream that is already being recorded.
        m_nPlayStream = m_nRecordStream;
    } else {
        const int playId = GetVideoId();
        if (playId < 0)
            return 0;
        if (lan) {
            const CCamera::Address a = m_pCamera->CopyAddress();
            result = Kavex_Multicast_LanPlay_Ex(playId, handle, devId.c_str(), m_pCamera->GetIp().c_str(),
                                                static_cast<int>(m_pCamera->GetPort()), a.user.c_str(),
                                                a.password.c_str(), m_nChn, stream);
        } else {
            result = KavexRuviru_PlayDevice_Ex(playId, handle, devId.c_str(), m_pCamera->GetP2PServer().c_str(),
                                               static_cast<int>(m_pCamera->GetP2PPort()),
                                               m_pCamera->GetRelayServer().c_str(),
                                               static_cast<int>(m_pCamera->GetRelayPort()), 0, m_nChn, stream);
        }
        // GetVideoId has already stored the id in m_nPlayId, so it is both given back and cleared;
        // otherwise later calls would pass on an id that carries no stream.
        if (result != 1) {
            DropPrepared(lan, playId);
            m_nPlayId = -1;
            return 0;
        }
        m_nPlayStream = stream;
    }
    m_hVideoWnd = wnd;
    // Sent and not posted, so the pane has taken in the channel number and the camera before the
    // method goes on.
    if (IsWindow(wnd))
        SendMessage(wnd, WM_VIDEO_ATTACH, static_cast<WPARAM>(m_nChn), reinterpret_cast<LPARAM>(m_pCamera));
    PostStateChanged();
    m_bPlaying = 1;
    return result;
}

// --- record ---

int CCameraChannel::LanRecord(int option, int stream) { return RecordOn(true, option, stream); }
int CCameraChannel::WanRecord(int option, int stream) { return RecordOn(false, option, stream); }
int CCameraChannel::Record(int option, int stream) { return RecordOn(Lan(), option, stream); }

int CCameraChannel::RecordOn(bool lan, int option, int stream)
{
    if (!m_pCamera || m_pCamera->GetOnline() == 0 || m_bRecording)
        return 0;
    m_nRecordOption = option;
    char folder[256];
    MakeRecordPath(folder);
    const std::string devId = m_pCamera->GetDevId();
    int result = 0;
    // A shown channel records the stream it shows and ignores the stream argument: while stream 1
    // plays, a request for stream 0 still leaves m_nRecordStream at 1.
    if (m_bPlaying) {
        result = KavexVideo_Kinescope_Ex(m_nPlayId, devId.c_str(), folder, option);
        // A refusal leaves the display and its id alone, unlike the branch below, which opened the
        // id itself and must drop it.
        if (result != 1)
            return 0;
        m_nRecordStream = m_nPlayStream;
    } else {
        // The channel's own key: the channels of one camera each get their id.
        const int playId = GetVideoId();
        if (playId < 0)
            return 0;
        if (lan) {
            const CCamera::Address a = m_pCamera->CopyAddress();
            result = Kavex_Multicast_LanJustKinescope_Ex(playId, devId.c_str(), m_pCamera->GetIp().c_str(),
                                                         static_cast<int>(m_pCamera->GetPort()), a.user.c_str(),
                                                         a.password.c_str(), folder, option, m_nChn, stream);
        } else {
            result = KavexRuviru_JustKinescope_Ex(playId, devId.c_str(), folder, option,
                                                  m_pCamera->GetP2PServer().c_str(),
                                                  static_cast<int>(m_pCamera->GetP2PPort()), m_nChn, stream);
        }
        if (result != 1) {
            DropPrepared(lan, playId);
            m_nPlayId = -1;
            return 0;
        }
        m_nRecordStream = stream;
    }
    m_bRecording = 1;
    PostStateChanged();
    return result;
}

// --- listen ---

int CCameraChannel::OnAudioData(void*, const unsigned char*, int) { return 0; }

int CCameraChannel::LanListen() { return ListenOn(true); }
int CCameraChannel::WanListen() { return ListenOn(false); }
int CCameraChannel::Listen() { return ListenOn(Lan()); }

int CCameraChannel::ListenOn(bool lan)
{
    if (!m_pCamera || m_pCamera->GetOnline() == 0 || !m_bPlaying || m_bListening)
        return 0;
    const std::string devId = m_pCamera->GetDevId();
    // The local sound output opens before the device is told to send. OnAudioData ignores the
    // samples it is given and just returns 0.
    const int result = KavexVideo_AudioOpen(m_nPlayId, devId.c_str(), &CCameraChannel::OnAudioData, this);
    QoWriteLog(3, lan ? " - - - - %d = KavexVideo_AudioOpen(%d, %s) In LanListen(..)\r\n"
                      : " - - - - %d = KavexVideo_AudioOpen(%d, %s) In WanListen(..)\r\n",
               result, m_nPlayId, devId.c_str());
    // Without a sound output the device's sound stays off.
    if (result != 1)
        return result;
    // The LAN switch finds the stream by play id, the other one by device id and channel number.
    if (lan)
        Kavex_Multicast_AudioOpenClose(m_nPlayId, 1);
    else
        KavexRuviru_AudioOpenClose(devId.c_str(), m_nChn, 1);
    m_bListening = 1;
    return result;
}

int CCameraChannel::LanStopListen() { return StopListenOn(true); }
int CCameraChannel::WanStopListen() { return StopListenOn(false); }
int CCameraChannel::StopListen() { return StopListenOn(Lan()); }

int CCameraChannel::StopListenOn(bool lan)
{
    // Returning early when nothing is open lets StopStreamOn call this without asking first;
    // StopSpeakOn does the same.
    if (!m_bListening)
        return 0;
    const std::string devId = m_pCamera ? m_pCamera->GetDevId() : std::string();
    // The reverse order of ListenOn: the device stops sending before the local output closes.
    if (lan)
        Kavex_Multicast_AudioOpenClose(m_nPlayId, 0);
    else
        KavexRuviru_AudioOpenClose(devId.c_str(), m_nChn, 0);
    const int result = KavexVideo_AudioClose(m_nPlayId);
    QoWriteLog(3, lan ? " - - - - %d = KavexVideo_AudioClose(%d) %s In LanStopListen(..)\r\n"
                      : " - - - - %d = KavexVideo_AudioClose(%d) %s In WanStopListen(..)\r\n",
               result, m_nPlayId, devId.c_str());
    m_bListening = 0;
    return result;
}

// --- talk ---

int CCameraChannel::OnLanSpeakSend(void* cookie, const unsigned char* data, int len)
{
    // The cookie is the channel that OpenSpeak passed in. The id comes from the atomic copy,
    // because m_nPlayId belongs to the GUI thread.
    auto* self = static_cast<CCameraChannel*>(cookie);
    Kavex_Multicast_LanSpeak(self->m_nTalkPlayId.load(), reinterpret_cast<const char*>(data), len);
    return 0;
}

int CCameraChannel::OnWanSpeakSend(void* cookie, const unsigned char* data, int len)
{
    // Here the target is the device id and channel, not the play id, and the id text is the copy
    // taken by OpenSpeak, so the talk thread does not have to ask the camera.
    auto* self = static_cast<CCameraChannel*>(cookie);
    if (self->m_pCamera)
        KavexRuviru_Speak_Ex(self->m_szTalkDevId, self->m_nChn, reinterpret_cast<const char*>(data), len);
    return 0;
}

int CCameraChannel::OpenSpeak(int encoding)
{
    if (!m_pCamera || m_pCamera->GetOnline() == 0 || !m_bPlaying || m_bSpeaking)
        return 0;
    const std::string devId = m_pCamera->GetDevId();
    // Fixed before the talk thread starts; it reads them until SpeakClose.
    local::SetFieldText(m_szTalkDevId, devId);
    m_nTalkPlayId = m_nPlayId;
    // The transport is chosen once, through the send callback; a talk that is already running does
    // not follow a later change of Lan().
    const int result =
        KavexVideo_SpeakOpen(m_nPlayId, devId.c_str(), &CCameraChannel::OnAudioData,
                             Lan() ? &CCameraChannel::OnLanSpeakSend : &CCameraChannel::OnWanSpeakSend, this, encoding);
    QoWriteLog(3, " - - - - %d = KavexVideo_SpeakOpen(%d, %s ...) In OpenSpeak(..)\r\n", result, m_nPlayId,
               devId.c_str());
    if (result != 1)
        return result;
    m_bSpeaking = 1;
    return result;
}

int CCameraChannel::LanStopSpeak() { return StopSpeakOn(true); }
int CCameraChannel::WanStopSpeak() { return StopSpeakOn(false); }
int CCameraChannel::StopSpeak() { return StopSpeakOn(Lan()); }

int CCameraChannel::StopSpeakOn(bool lan)
{
    if (!m_bSpeaking)
        return 0;
    // Closing is the same call for both transports, so lan only selects the log text. It needs the
    // play id, so it must run before StopStreamOn clears it.
    const int result = KavexVideo_SpeakClose(m_nPlayId);
    QoWriteLog(3, lan ? " - - - - %d = KavexVideo_SpeakClose(%d) %s In LanStopSpeak(..)\r\n"
                      : " - - - - %d = KavexVideo_SpeakClose(%d) %s In WanStopSpeak(..)\r\n",
               result, m_nPlayId, m_szTalkDevId);
    m_bSpeaking = 0;
    return result;
}

// --- stops ---

int CCameraChannel::LanStopPlay() { return StopPlayOn(true); }
int CCameraChannel::WanStopPlay() { return StopPlayOn(false); }
int CCameraChannel::StopPlay() { return StopPlayOn(Lan()); }

int CCameraChannel::StopPlayOn(bool lan)
{
    // Without a recording the display is the whole stream, so everything is closed. With one, only
    // the display ends and m_nPlayId stays valid for the recording.
    if (!m_bRecording)
        return StopStreamOn(lan);
    int result = 0;
    if (m_bPlaying) {
        result = KavexVideo_StopPlay(m_nPlayId);
        m_bPlaying = 0;
        PostStateChanged();
    }
    DetachWindow();
    return result;
}

int CCameraChannel::LanStopRecord() { return StopRecordOn(true); }
int CCameraChannel::WanStopRecord() { return StopRecordOn(false); }
int CCameraChannel::StopRecord() { return StopRecordOn(Lan()); }

int CCameraChannel::StopRecordOn(bool lan)
{
    if (!m_bRecording)
        return 0;
    if (!m_bPlaying)
        return StopStreamOn(lan); // the recording was the whole stream
    // The channel is still shown, so just the recording ends; the id and the stream stay for the
    // display.
    const int result = KavexVideo_StopKinescope(m_nPlayId);
    m_bRecording = 0;
    PostStateChanged();
    return result;
}

int CCameraChannel::LanStopStream() { return StopStreamOn(true); }
int CCameraChannel::WanStopStream() { return StopStreamOn(false); }
int CCameraChannel::StopStream() { return StopStreamOn(Lan()); }

int CCameraChannel::StopStreamOn(bool lan)
{
    if (!m_bPlaying && !m_bRecording)
        return 0;
    // Sound and talk end first: no talk source or device sound switch outlives the stream.
    StopListenOn(lan);
    StopSpeakOn(lan);
    if (lan)
        Kavex_Multicast_Stop(m_nPlayId);
    else
        KavexRuviru_StopVideo(m_nPlayId);
    // Cleared only now, because the listen, talk and stop calls above all pass it on.
    m_nPlayId = -1;
    DetachWindow();
    m_bPlaying = m_bRecording = m_bListening = m_bSpeaking = 0;
    PostStateChanged();
    return 0;
}

void CCameraChannel::ChangeAddress(const char* ip, int port)
{
    // An idle channel needs no call: PlayOn and RecordOn read the camera's address afresh at each
    // LAN start.
    if (m_bPlaying || m_bRecording)
        Kavex_Multicast_ChangeIPPort(m_nPlayId, ip, port);
}
