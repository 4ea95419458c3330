// The library's exported functions: each hands its call to the play table.
#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "platform/video/file_player.h"
#include "platform/video/play_table.h"
#include "platform/win/module_path.h"
#include "util/log.h"

namespace {

// The accessor hides where the single play table lives. Calls that take a play id all go through
// it, so they meet in the same table whichever thread or caller they come from.
CPlayTable& Table()
{
    return CPlayTable::Instance();
}

} // namespace

extern "C" {

int KavexVideo_InitLog(void)
{
    // The library's own log, in the folder log beside it.
    static int dummy;
    // The address of a static inside this function marks the library's own module, so the folder
    // found is the library's and not that of the program that loaded it. A stack variable would
    // belong to no module.
    std::string folder = GetModuleFolder(&dummy);
    // No separator is added between the two parts, so the folder text has to end in one:
    // "/opt/app/" gives "/opt/app/log/KavexVideo".
    std::string prefix = folder + "log/KavexVideo";
    QoSetLogFile(prefix.c_str(), true, true, 0, 0);
    // The log file is set before the table is first touched here, so whatever Setup logs already
    // has its file.
    return Table().Setup(0, nullptr, 0);
}

// Setup takes a selector first: 0 for the start above, 1 for the record folder, 2 for the free
// space in megabytes, 3 for the drawing switch. Text and number share one signature, and the one
// that does not apply goes in as null or 0. The selectors must stay in step with the table.
int KavexVideo_SetRecPathlistStr(const char* recordFolder) { return Table().Setup(1, recordFolder, 0); }
int KavexVideo_SetRecBasicFreeSpace(int megabytes) { return Table().Setup(2, nullptr, megabytes); }
int KavexVideo_SetUseDDraw(int use) { return Table().Setup(3, nullptr, use); }

int KavexVideo_GetFreeId(const char* key) { return Table().GetFreeId(key); }

// The four wait calls end in the same WaitInput and differ in the kind they pass. The two display
// kinds give a window and leave device, path and option empty; the two recording kinds do the
// reverse.
int KavexVideo_PlayWaitInputStreamX(int playId, KAVEX_HWND window)
{
    return Table().WaitInput(playId, KAVEXVIDEO_WAIT_X, window, nullptr, nullptr, 0);
}

int KavexVideo_PlayWaitInputStream_OLD(int playId, KAVEX_HWND window)
{
    return Table().WaitInput(playId, KAVEXVIDEO_WAIT_OLD, window, nullptr, nullptr, 0);
}

// The last number is accepted to keep the exported signature and is not used.
int KavexVideo_JustKinescopeWaitInputStream(int playId, const char* deviceId, const char* recordPath, int option,
                                            int)
{
    return Table().WaitInput(playId, KAVEXVIDEO_WAIT_KINESCOPE, nullptr, deviceId, recordPath, option);
}

int KavexVideo_JustKinescopeWaitInputStream_Ex(int playId, const char* deviceId, const char* recordPath, int option)
{
    return Table().WaitInput(playId, KAVEXVIDEO_WAIT_KINESCOPE_EX, nullptr, deviceId, recordPath, option);
}

int KavexVideo_OpenStreamX(int playId) { return Table().OpenStream(playId); }

// Payload type and marker exist only for RTP input, so the whole-frame and audio calls pass 0 for
// both. The kind constant tells the table how to read the bytes.
int KavexVideo_InputStreamData1(int playId, const unsigned char* data, int len)
{
    return Table().Input(playId, KAVEXVIDEO_IN_WHOLE, 0, 0, data, len);
}

int KavexVideo_InputStreamData2(int playId, int payloadType, int marker, const unsigned char* data, int len)
{
    return Table().Input(playId, KAVEXVIDEO_IN_RTP, payloadType, marker, data, len);
}

int KavexVideo_AudioInputStreamData(int playId, const unsigned char* data, int len)
{
    return Table().Input(playId, KAVEXVIDEO_IN_AUDIO, 0, 0, data, len);
}

int KavexVideo_ShowMessage(int playId, const char* text) { return Table().ShowMessage(playId, text); }
int KavexVideo_Stop(int playId) { return Table().Stop(playId); }

int KavexVideo_Kinescope_Ex(int playId, const char* deviceId, const char* recordFolder, int recordOption)
{
    return Table().StartRecord(playId, deviceId, recordFolder, recordOption);
}

int KavexVideo_StopKinescope(int playId) { return Table().StopRecord(playId); }
int KavexVideo_StopPlay(int playId) { return Table().StopDisplay(playId); }

int KavexVideo_PlayJustKinescopeKavexDevice(int playId, KAVEX_HWND window)
{
    return Table().ShowRecording(playId, window);
}

// The text argument is ignored. Opening and closing share one table call, told apart by the flag,
// and closing passes neither callback nor cookie.
int KavexVideo_AudioOpen(int playId, const char*, KAVEXVIDEO_DATA_CALLBACK data, void* cookie)
{
    return Table().AudioOpen(playId, true, data, cookie);
}

int KavexVideo_AudioClose(int playId) { return Table().AudioOpen(playId, false, nullptr, nullptr); }

// Every encoding gives A-law: the only one the cameras' talk channel takes.
int KavexVideo_SpeakOpen(int playId, const char*, KAVEXVIDEO_DATA_CALLBACK data, KAVEXVIDEO_SEND_CALLBACK send,
                         void* cookie, int encoding)
{
    return Table().SpeakOpen(playId, data, send, cookie, encoding);
}

int KavexVideo_SpeakClose(int playId) { return Table().SpeakClose(playId); }

int KavexVideo_Play(int playId, KAVEX_HWND window, const char* path, KAVEXVIDEO_EVENT_CALLBACK callback,
                    void* cookie)
{
    return Table().PlayFile(playId, window, path, callback, cookie);
}

// File control uses an action number: 0 pause, 1 speed, 2 position. The meaning of the last
// argument follows from it, so a new action needs its number here and in the table.
int KavexVideo_Pause(int playId, int pause) { return Table().FileControl(playId, 0, pause); }
int KavexVideo_PlaySpeed(int playId, int speed) { return Table().FileControl(playId, 1, speed); }
int KavexVideo_GoToPlay(int playId, int position) { return Table().FileControl(playId, 2, position); }

int KavexVideo_ReSize(int playId) { return Table().Resize(playId); }
// The third argument is not used; only show reaches the table.
int KavexVideo_SetVisible_Ex(int playId, int show, int) { return Table().SetVisible(playId, show); }
int KavexVideo_ShowIsRegular(int playId) { return Table().ShowIsRegular(playId); }

int KavexVideoTest_GetJournal(int playId, KavexVideoJournal* out) { return Table().GetJournal(playId, out); }

int KavexVideoTest_GetInputs(int playId, std::int64_t from, KavexVideoInput* out, int max)
{
    return Table().GetInputs(playId, from, out, max);
}

int KavexVideoTest_GetSetup(KavexVideoSetup* out) { return Table().GetSetup(out); }
void KavexVideoTest_RefuseWindows(int refuse) { Table().RefuseWindows(refuse != 0); }
int KavexVideoTest_SetVideoDump(int playId, const char* path) { return Table().SetDump(playId, path); }
// These three timings go straight to the media layer and carry no play id, so they are settings
// for the whole library.
void KavexVideoTest_SetFileTick(int ms) { Table().Media().SetFileTick(ms); }
void KavexVideoTest_SetTalkInterval(int ms) { Table().Media().SetTalkInterval(ms); }
void KavexVideoTest_SetRecordMinute(int ms) { Table().Media().SetRecordMinute(ms); }
// The file clock is static in CFilePlayer and is shared by every file player in the process, not
// chosen per play id.
void KavexVideoTest_SetFileClock(int manual) { CFilePlayer::SetManualClock(manual != 0); }
void KavexVideoTest_AdvanceFileClock(int ms) { CFilePlayer::AdvanceManualClock(ms); }
void KavexVideoTest_Reset(void) { Table().Reset(); }

void KavexVideoTest_SetLog(const char* pathPrefix, KAVEXVIDEO_LOG_HOOK hook, void* cookie)
{
    // A null prefix leaves the current log file as it is, so a test can change just the hook.
    if (pathPrefix)
        QoSetLogFile(pathPrefix, true, true, 0, 0);
    // The hook is set on every call, so passing null here replaces the one set before.
    QoGlobalLog().SetLineHook(hook, cookie);
}

} // extern "C"
