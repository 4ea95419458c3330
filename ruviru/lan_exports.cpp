// The LAN exports: thin calls into the application object's LAN manager.
#include "ruviru/ruviru_app.h"
#include "ruviru/ruviru.h"
#include "ruviru/ruviru_test.h"
#include "util/log.h"

namespace {
// Gives C callers a flat set of functions over the single CMan_KavexMulticast held by the
// application object, so all calls that go through this accessor share that manager's state. A
// call passes its arguments on in the manager's order, and the play variants differ mainly in the
// channel, stream and port they fill in. No state is kept here; callbacks and cookies go straight
// to the manager. The test hook at the end builds a full set of timings and hands it over in one
// call.
CMan_KavexMulticast& Lan()
{
    return RuviruApp().m_lan;
}

// Passing a null pointer for %s is undefined in C, so the log calls wrap their optional strings in
// this. The manager still receives the original pointer, null included.
const char* Text(const char* s)
{
    return s ? s : "";
}

// The log format uses %x, which reads an unsigned int. On a 64-bit build the upper half of the
// handle is dropped, so 0x100020304 logs as 20304. Use it for log text only; the full handle goes
// to the manager.
unsigned WindowBits(RUVIRU_HWND wnd)
{
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(wnd));
}
} // namespace

extern "C" {

// The two trailing integers are unnamed and ignored: whatever the caller passes, channel 1 and
// stream 1 are used. Kavex_Multicast_LanPlay passes channel 0 and stream 1 instead, so the two are
// not interchangeable.
int KavexLan_PlayDevice_Ex(int playId, RUVIRU_HWND wnd, const char* deviceId, const char* ip, int port,
                           const char* user, const char* password, int, int)
{
    return Lan().LanPlay(playId, wnd, deviceId, ip, port, user, password, 1, 1);
}

// The result is a constant 1, so it does not tell the caller whether playId was known or the audio
// state changed.
int Kavex_Multicast_AudioOpenClose(int playId, int open)
{
    Lan().AudioOpenClose(playId, open);
    return 1;
}

int Kavex_Multicast_ChangeIPPort(int playId, const char* ip, int port)
{
    return Lan().ChangeIPPort(playId, ip, port);
}

// Reads a class constant and does not touch the application object.
int Kavex_Multicast_Getversion(void)
{
    return CMan_KavexMulticast::kVersion;
}

int Kavex_Multicast_Init(const char* group, int port)
{
    return Lan().Init(group, port);
}

int Kavex_Multicast_JustKinescope(int playId, const char* key, const char* recordPath, int recordOption, int value)
{
    return Lan().JustKinescope(playId, key, recordPath, recordOption, value);
}

int Kavex_Multicast_LanJustKinescope(int playId, const char* deviceId, const char* ip, int port, const char* user,
                                     const char* password, const char* recordPath, int recordOption, int value,
                                     int channel, int stream)
{
    return Lan().LanJustKinescope(playId, deviceId, ip, port, user, password, recordPath, recordOption, value,
                                  channel, stream);
}

// Has no value parameter, unlike Kavex_Multicast_LanJustKinescope, and ends in a separate manager
// method.
int Kavex_Multicast_LanJustKinescope_Ex(int playId, const char* deviceId, const char* ip, int port,
                                        const char* user, const char* password, const char* recordPath,
                                        int recordOption, int channel, int stream)
{
    return Lan().LanJustKinescope_Ex(playId, deviceId, ip, port, user, password, recordPath, recordOption, channel,
                                     stream);
}

int Kavex_Multicast_LanPlay(int playId, RUVIRU_HWND wnd, const char* deviceId, const char* ip, int port,
                            const char* user, const char* password)
{
    return Lan().LanPlay(playId, wnd, deviceId, ip, port, user, password, 0, 1);
}

int Kavex_Multicast_LanPlay_Ex(int playId, RUVIRU_HWND wnd, const char* deviceId, const char* ip, int port,
                               const char* user, const char* password, int channel, int stream)
{
    return Lan().LanPlay(playId, wnd, deviceId, ip, port, user, password, channel, stream);
}

int Kavex_Multicast_LanSpeak(int playId, const char* data, int len)
{
    return Lan().LanSpeak(playId, data, len);
}

int Kavex_Multicast_Play(int playId, RUVIRU_HWND wnd, const char* key)
{
    return Lan().Play(playId, wnd, key);
}

int Kavex_Multicast_SDCancelDown(const char* deviceId)
{
    return Lan().SDCancelDown(deviceId);
}

int Kavex_Multicast_SDLanDown(const char* deviceId, const char* ip, int port, const char* user,
                              const char* password, const char* clientId, const char* remoteFile,
                              const char* localPath, int fileLength, CallBackSdDownload callback, void* cookie)
{
    return Lan().SDLanDownFile(deviceId, ip, port, user, password, clientId, remoteFile, localPath, fileLength,
                               callback, cookie);
}

int Kavex_Multicast_SDLanPlay(int playId, RUVIRU_HWND wnd, const char* deviceId, const char* ip, int port,
                              const char* user, const char* password, const char* fileName, const char* clientId,
                              int speed, CallBackSdPlay callback, void* cookie)
{
    return Lan().SDLanPlay(playId, wnd, deviceId, ip, port, user, password, fileName, clientId, speed, callback,
                           cookie);
}

int Kavex_Multicast_Stop(int playId)
{
    return Lan().Stop(playId);
}

int Kavex_Multicast_Terminal(void)
{
    return Lan().Terminal();
}

// Has no port, channel or stream parameters and passes 0, 0 and 1 for them. Callers that need
// others use Kavex_OCX_LanPlay_Ex, which reaches the same manager method.
int Kavex_OCX_LanPlay(int playId, RUVIRU_HWND wnd, const char* key, const char* ip, const char* user,
                      const char* password)
{
    // The password is never logged.
    QoWriteLog(QoLogI, "OCX_LanPlay(%d, %x, %s, %s, XXXX)", playId, WindowBits(wnd), Text(key), Text(ip));
    return Lan().OcxLanPlay(playId, wnd, key, ip, 0, user, password, 0, 1);
}

int Kavex_OCX_LanPlay_Ex(int playId, RUVIRU_HWND wnd, const char* key, const char* ip, int port, const char* user,
                         const char* password, int channel, int stream)
{
    // The two numbers after the address are channel and stream; the port is not part of this line.
    QoWriteLog(QoLogI, "OCX_LanPlay_Ex(%d, %x, %s, %s, %d, %d XXXX)", playId, WindowBits(wnd), Text(key), Text(ip),
               channel, stream);
    return Lan().OcxLanPlay(playId, wnd, key, ip, port, user, password, channel, stream);
}

int KavexRuviruTest_SetLanTimes(const RuviruLanTimes* times)
{
    // Built anew on each call, so values from an earlier call do not carry over. A null pointer
    // therefore puts all the timings back to their defaults.
    LanPlayTimes t; // the system's values
    if (times) {
        // Zero and negative values mean "keep the default". With recvTimeoutMs 500 and the other
        // fields 0, only the receive timeout changes.
        const auto take = [](int32_t given, int& field) {
            if (given > 0)
                field = given;
        };
        take(times->reconnectWaitMs, t.reconnectWaitMs);
        take(times->recvTimeoutMs, t.recvTimeoutMs);
        take(times->sendTimeoutMs, t.sendTimeoutMs);
        take(times->keepAliveMs, t.keepAliveMs);
        take(times->safeLoginRecvMs, t.safeLoginRecvMs);
        take(times->safeLoginRetryMs, t.safeLoginRetryMs);
        take(times->downRecvTimeoutMs, t.downRecvTimeoutMs);
        take(times->progressMs, t.progressMs);
    }
    Lan().SetChannelTimes(t);
    return 1;
}

} // extern "C"
