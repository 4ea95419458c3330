// The P2P exports: thin calls into the application object's P2P manager and its
// device workers. A null device id or text is refused before anything is stored
// (the worker key and the requests are built from them).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/video/kavex_video.h"
#include "ruviru/p2p/card_texts.h"
#include "ruviru/ruviru.h"
#include "ruviru/ruviru_app.h"
#include "util/log.h"
#include "util/str_helpers.h"

namespace {
// Turns the C exports into requests to device workers, or into direct calls on the P2P manager and
// its stack. Exports that need a worker get it through Worker, by device id and channel, and hand
// the request over; their result then tells that the request was taken, not that the device
// carried it out. Audio switching, speech and the server id query go to the stack with an
// "id:channel" key instead. Plays and recordings also announce the play id to the video library.
// Result codes differ: some exports answer 1 for success and 0 for refusal, others 0 and negative
// numbers.
CP2PClientStack_Manager& P2p()
{
    return RuviruApp().m_p2p;
}

const char* Text(const char* s)
{
    return s ? s : "";
}

// Keeps the low 32 bits of a pointer, to fit the %x of the log lines. On a 64-bit system the
// result cannot be turned back into the pointer.
unsigned Bits(const void* p)
{
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p));
}

HWND Window(RUVIRU_HWND wnd)
{
    return static_cast<HWND>(wnd);
}

// Returns null for a null device id, which callers turn into their own refusal code. A null server
// host is passed on as an empty text.
CPuaOperate* Worker(const char* deviceId, int channel, const char* serverHost, int serverPort)
{
    if (!deviceId)
        return nullptr;
    return P2p().GetWorker(deviceId, channel, Text(serverHost), serverPort);
}

// Answers 0 once the worker has the request, and -2 for a missing worker, a null text or a text
// whose type is below 1. Type -3 is logged with the inner type name as well.
int OperateSDcard(const char* deviceId, const char* xml, const char* serverHost, int serverPort)
{
    CPuaOperate* worker = Worker(deviceId, 0, serverHost, serverPort);
    std::string inner;
    // A null text gets -2 here, so it is refused by the same test as a text of unusable type.
    const int type = xml ? SdRequestType(xml, &inner) : -2;
    if (!worker || type < 1) {
        if (type == -3)
            QoWriteLog(QoLogE, "OperateSDcard 消息类型未知 %s ", inner.c_str());
        QoWriteLog(QoLogE, "消息类型错误 OperateSDcard return false");
        return -2;
    }
    worker->SetSdCardRequest(type, xml);
    return 0;
}

// The worker is fetched first, so a null device id returns 0 before the video library hears of the
// play id. The library then learns of the id before the worker gets the request that leads to its
// frames.
int PlayRequest(int playId, RUVIRU_HWND wnd, const char* deviceId, const char* serverHost, int serverPort,
                const char* relayHost, int relayPort, int relayFlag, int channel, int stream)
{
    CPuaOperate* worker = Worker(deviceId, channel, serverHost, serverPort);
    if (!worker)
        return 0;
    // As the export has always answered: 1 even when the video library refuses
    // the window; the frames of a refused play id are dropped there.
    KavexVideo_PlayWaitInputStreamX(playId, wnd);
    worker->SetPlayRequest(playId, Text(relayHost), Window(wnd), relayPort, relayFlag, channel, stream);
    return 1;
}

// Takes the library's answer as accepted, so a refused recording never reaches a worker. The
// request carries no window and no relay: an empty host, a null window and zeros for port and
// flag.
int Kinescope(bool accepted, int playId, const char* deviceId, const char* serverHost, int serverPort, int channel,
              int stream)
{
    if (!accepted) {
        QoWriteLog(QoLogE, "Ruviru_JustKinescope return false");
        return 0;
    }
    CPuaOperate* worker = Worker(deviceId, channel, serverHost, serverPort);
    if (!worker)
        return 0;
    worker->SetPlayRequest(playId, "", nullptr, 0, 0, channel, stream);
    return 1;
}
} // namespace

extern "C" {

// Goes straight to the stack and creates no worker. Device "cam" on channel 2 becomes the key
// "cam:2"; any non-zero open switches the audio on.
int KavexRuviru_AudioOpenClose(const char* deviceId, int channel, int open)
{
    if (!deviceId)
        return 0;
    char key[kDeviceKeySize];
    QoStrFormat(key, sizeof key, "%s:%d", deviceId, channel);
    return P2p().Stack().AudioOpenClose(key, open != 0) ? 1 : 0;
}

int KavexRuviru_CancelDownloadSdFile(const char*)
{
    return 0;
}

int KavexRuviru_DownloadSdFile(const char*, const char*, const char*, void*, void*, const char*, int)
{
    return 0;
}

// A null request text skips the worker lookup altogether, so a refused call leaves no worker
// behind. KavexRuviru_SetConfig works the same way and differs only in the request number, 5 here
// and 6 there.
int KavexRuviru_GetConfig(const char* deviceId, const char* requestXml, const char* serverHost, int serverPort)
{
    CPuaOperate* worker = requestXml ? Worker(deviceId, 0, serverHost, serverPort) : nullptr;
    if (!worker)
        return 0;
    worker->SetParamRequest(5, requestXml);
    return 1;
}

// Does not wait: the callback and its cookie are stored with the worker, so 1 means only that the
// query was passed on. The cookie has to stay usable until the callback is done with it.
int KavexRuviru_GetPUAInfo(const char* deviceId, CallBackPuaInfo fn, void* cookie, const char* serverHost,
                           int serverPort)
{
    CPuaOperate* worker = Worker(deviceId, 0, serverHost, serverPort);
    if (!worker)
        return 0;
    QoWriteLog(QoLogD, "GetPUAInfo .................");
    worker->SetPuaInfoRequest(fn, cookie);
    return 1;
}

// Unlike KavexRuviru_GetPUAInfo, this waits in the caller's thread for the answer. A null out is
// allowed; the wait still takes place and the answer is dropped.
int KavexRuviru_GetPUAInfo_Ex(const char* deviceId, S_PUA_INFO* out, const char* serverHost, int serverPort)
{
    CPuaOperate* worker = Worker(deviceId, 0, serverHost, serverPort);
    if (!worker)
        return 0;
    // 1 whether or not the device answered in time, as the export has always
    // answered; out changes only when it did.
    S_PUA_INFO info;
    if (worker->GetPuaInfoWait(&info) == 1 && out)
        std::memcpy(out, &info, sizeof info);
    return 1;
}

// Looks up the device by its channel 0 key. Answers -1 for unusable arguments and -2 when the
// device is unknown, has no server or its server has no id yet; out is written only when the
// result is 0.
int KavexRuviru_GetPUCid(char* out, int outSize, const char* deviceId)
{
    if (!out || !deviceId || outSize < 1)
        return -1;
    char key[kDeviceKeySize];
    QoStrFormat(key, sizeof key, "%s:0", deviceId);
    CP2PClientStack& stack = P2p().Stack();
    stack.LockMap();
    CPuaNode* node = stack.FindPuaLocked(key);
    To_P2P_Server* server = node ? node->pServer : nullptr;
    stack.UnlockMap();
    // Server records live as long as the stack, so the pointer stays good.
    const std::string id = server ? server->PucId() : std::string();
    if (id.empty())
        return -2;
    QoStrCopy(out, outSize, id.c_str());
    return 0;
}

int KavexRuviru_InitP2p(S_P2P_INIT_PARAM param)
{
    return P2p().InitP2p(param) ? 1 : 0;
}

// The device id is tested before the library call, so a null id leaves no recording waiting for
// input. The library must answer exactly 1 to count as accepting.
int KavexRuviru_JustKinescope(int playId, const char* deviceId, const char* recordPath, int option, int value,
                              const char* serverHost, int serverPort, int channel, int stream)
{
    if (!deviceId)
        return 0;
    const bool accepted =
        KavexVideo_JustKinescopeWaitInputStream(playId, deviceId, Text(recordPath), option, value) == 1;
    return Kinescope(accepted, playId, deviceId, serverHost, serverPort, channel, stream);
}

int KavexRuviru_JustKinescope_Ex(int playId, const char* deviceId, const char* recordPath, int recordOption,
                                 const char* serverHost, int serverPort, int channel, int stream)
{
    if (!deviceId)
        return 0;
    const bool accepted =
        KavexVideo_JustKinescopeWaitInputStream_Ex(playId, deviceId, Text(recordPath), recordOption) == 1;
    return Kinescope(accepted, playId, deviceId, serverHost, serverPort, channel, stream);
}

int KavexRuviru_LoginServer(void)
{
    return 0;
}

int KavexRuviru_LogoutServer(void)
{
    QoWriteLog(QoLogD, "In CP2PClientStack_Manager::LogoutServer()");
    // Comes first so that an opening still in progress sees m_open cleared and gives up, instead
    // of running on while the logout proceeds.
    P2p().Stack().StopOpening();
    P2p().LogoutServer();
    return 0;
}

// Builds the card video request from the client's current public address and TCP video port, then
// sends it by the same path as KavexRuviru_OperateSDcard. A result of 0 therefore means that the
// text could be built, not that a worker took it.
int KavexRuviru_OperateSD_GetVideo(const char* deviceId, const char* fileName, int speed, const char* proto,
                                   const char* mode, const char* serverHost, int serverPort)
{
    if (!deviceId || !fileName || !proto || !mode)
        return -1;
    const S_PU_NAT_INFO nat = P2p().Stack().ClientNat();
    const std::string text =
        BuildGetRecVideoReq(deviceId, nat.GIP, nat.lvps_tcp, P2p().ClientId(), proto, mode, fileName, speed);
    if (text.empty())
        return -1; // a file name the request text cannot carry; nothing is sent
    OperateSDcard(deviceId, text.c_str(), serverHost, serverPort); // its result does not change ours
    return 0;
}

int KavexRuviru_OperateSDcard(const char* deviceId, const char* requestXml, const char* serverHost, int serverPort)
{
    return OperateSDcard(deviceId, requestXml, serverHost, serverPort);
}

int KavexRuviru_PlayDevice(int playId, RUVIRU_HWND wnd, const char* deviceId, const char* serverHost, int serverPort,
                           const char* relayHost, int relayPort, int relayFlag, int stream)
{
    // The 0 before stream is the channel: this export plays channel 0, while
    // KavexRuviru_PlayDevice_Ex lets the caller choose.
    const int result =
        PlayRequest(playId, wnd, deviceId, serverHost, serverPort, relayHost, relayPort, relayFlag, 0, stream);
    QoWriteLog(QoLogD, "- - - - - - PlayDevice(%d, ,%s)", playId, Text(deviceId));
    return result;
}

int KavexRuviru_PlayDevice_Ex(int playId, RUVIRU_HWND wnd, const char* deviceId, const char* serverHost,
                              int serverPort, const char* relayHost, int relayPort, int relayFlag, int channel,
                              int stream)
{
    QoWriteLog(QoLogD, "- - - - - - PlayDevice_Ex(%d, ,%s ,%d,%d)", playId, Text(deviceId), channel, stream);
    const int result =
        PlayRequest(playId, wnd, deviceId, serverHost, serverPort, relayHost, relayPort, relayFlag, channel, stream);
    QoWriteLog(QoLogD, "- - - - - - PlayDevice) Over");
    return result;
}

// Having nothing to cancel counts as success: a null id or a device without a worker gives 0. Only
// a worker that refuses the cancel gives -2.
int KavexRuviru_SD_CancelDownloadFile(const char* deviceId)
{
    if (!deviceId)
        return 0;
    char key[kDeviceKeySize];
    QoStrFormat(key, sizeof key, "%s:0", deviceId);
    CPuaOperate* worker = P2p().FindWorker(key); // a cancel makes no worker
    if (worker && !worker->SetCancelDownload()) {
        QoWriteLog(QoLogE, "SD_CanCelDownloadFile Restart false");
        return -2;
    }
    return 0;
}

int KavexRuviru_SD_DownloadFile(const char* deviceId, const char* remoteFile, const char* localPath,
                                CallBackSdDownload fn, void* cookie, const char* serverHost, int serverPort)
{
    // Names and paths are tested before the worker is looked up, so a refusal with -1 creates
    // nothing. A null device id passes this test and ends in -2 below.
    if (!remoteFile || !localPath || !*remoteFile || !*localPath || !CardFileNameAllowed(remoteFile))
        return -1;
    CPuaOperate* worker = Worker(deviceId, 0, serverHost, serverPort);
    if (!worker || !worker->SetDownloadRequest(remoteFile, localPath, fn, cookie)) {
        QoWriteLog(QoLogE, "DownloadSdFile Restart false");
        return -2;
    }
    return 0;
}

// Answers -1 for a file name that is not allowed or a missing worker, and -3 when the video
// library refuses the window.
int KavexRuviru_SD_PlayVideo(int playId, RUVIRU_HWND wnd, const char* deviceId, const char* fileName, int speed,
                             const char* serverHost, int serverPort, CallBackSdPlay fn, void* cookie)
{
    if (!fileName || !CardFileNameAllowed(fileName))
        return -1;
    CPuaOperate* worker = Worker(deviceId, 0, serverHost, serverPort);
    if (!worker)
        return -1;
    // Here a refusal ends the call, unlike in PlayRequest, so the worker is not asked to play a
    // file for an id the library did not take.
    if (KavexVideo_PlayWaitInputStreamX(playId, wnd) != 1) {
        QoWriteLog(QoLogE, "KavexVideo_PlayWaitInputStreamX return false!");
        return -3;
    }
    worker->SetSdPlayRequest(playId, Window(wnd), fileName, speed, fn, cookie);
    return 0;
}

int KavexRuviru_SD_StopPlay(int playId, const char* deviceId)
{
    return P2p().SD_StopPlay(playId, Text(deviceId)) ? 0 : -1;
}

int KavexRuviru_SetCallBackKbps(unsigned playId, CallBackKbps fn, void* cookie)
{
    QoWriteLog(QoLogD, "++++++ SetCallBackKbps(Id=%d, funKbps=%x, caller=%x) ++++++", static_cast<int>(playId),
               Bits(reinterpret_cast<const void*>(fn)), Bits(cookie));
    // Play ids run from 0 to 255. The parameter is unsigned, so a caller's -1 arrives as
    // 4294967295 and is skipped by this one test; the answer is 1 even then. An accepted id is
    // registered with both the LAN side and the P2P side.
    if (playId <= 255) {
        RuviruApp().m_lan.SetCallBackKbps(playId, fn, cookie);
        P2p().SetCallBackKbps(static_cast<int>(playId), fn, cookie);
    }
    return 1;
}

int KavexRuviru_SetConfig(const char* deviceId, const char* requestXml, const char* serverHost, int serverPort)
{
    CPuaOperate* worker = requestXml ? Worker(deviceId, 0, serverHost, serverPort) : nullptr;
    if (!worker)
        return 0;
    worker->SetParamRequest(6, requestXml);
    return 1;
}

int KavexRuviru_SetFWDMainStream(int mainStream)
{
    P2p().Stack().SetFwdMainStream(mainStream != 0);
    return 1;
}

int KavexRuviru_SetP2pParameter(const char* clientId, CallBackNotify fn, void* cookie)
{
    P2p().SetP2pParameter(Text(clientId), fn, cookie);
    return 0;
}

int KavexRuviru_Speak(const char* deviceId, const char* data, int len)
{
    return KavexRuviru_Speak_Ex(deviceId, 0, data, len);
}

// Refuses a null id, null data or a length of 0 or less before the key is built, so the stack is
// given at least one byte. Like audio switching it creates no worker.
int KavexRuviru_Speak_Ex(const char* deviceId, int channel, const char* data, int len)
{
    if (!deviceId || !data || len <= 0)
        return 0;
    char key[kDeviceKeySize];
    QoStrFormat(key, sizeof key, "%s:%d", deviceId, channel);
    return P2p().Stack().Speak(key, reinterpret_cast<const std::uint8_t*>(data), len) ? 1 : 0;
}

int KavexRuviru_StopVideo(int playId)
{
    return P2p().StopVideo(playId) ? 1 : 0;
}

int KavexRuviru_Test(int a, int b)
{
    QoWriteLog(QoLogD, "a = %d, b = %d\r\n", a, b);
    return a + b;
}

} // extern "C"
