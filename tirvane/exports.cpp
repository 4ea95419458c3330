// The flat exports. Each fills the parameter block of its command (texts cut to
// 127 characters, the block zero-filled) and hands it to the application object.
#include <cstring>

#include "tirvane/requests.h"
#include "tirvane/text.h"
#include "tirvane/tirvane_app.h"
#include "tirvane/wanapi.h"

using namespace tirvane;

namespace {

// Built when the library is loaded, destroyed when it is unloaded.
CTirvaneApp theApp;

// The object is a namespace-scope static, so it exists from library load to unload and the exports
// need no create or destroy call of their own.
CTirvaneApp& App()
{
    return theApp;
}

// N is deduced from the array, so the cut always matches the field: a 128-byte field takes at most
// 127 characters and the terminator. The exports test their pointers before they call this.
template <std::size_t N> void Put(char (&field)[N], const char* text)
{
    CopyText(field, N, CutText(text, N - 1));
}

} // namespace

extern "C" {

WANAPI_EXPORT int WANAPI_Login(const char* host, int port, const char* account, const char* password,
                               WANAPI_CALLBACK cb, void* user)
{
    // The arguments pass through untouched: no null test and no cut to 127 characters happens
    // here, unlike in the request exports.
    return App().Login(host, port, account, password, cb, user);
}

WANAPI_EXPORT int WANAPI_LoadDll(void)
{
    return App().LoadDll();
}

WANAPI_EXPORT int WANAPI_UnLoadDll(void)
{
    return App().UnLoadDll();
}

WANAPI_EXPORT int WANAPI_GetDevList(const char* account, WANAPI_CALLBACK cb, void* user)
{
    // A null text is refused with 0 before any request is made, and this function does not call cb
    // in that case.
    if (!account) return 0;
    // This command takes the account text itself as its block instead of a struct. The local
    // string keeps the pointer valid until Request returns.
    std::string a = CutText(account);
    return App().Request(kCmdDevList, a.c_str(), cb, user);
}

// One function under two names.
WANAPI_EXPORT int WANAPI_GetSubUserList(const char* account, WANAPI_CALLBACK cb, void* user)
    __attribute__((alias("WANAPI_GetDevList")));

WANAPI_EXPORT int WANAPI_GetDevState(const char* devId, const char* devSn, WANAPI_CALLBACK cb, void* user)
{
    if (!devId || !devSn) return 0;
    // The braces zero the block, so the bytes behind each text are defined.
    ReqDevice b{};
    Put(b.DevId, devId);
    Put(b.DevSn, devSn);
    return App().Request(kCmdDevState, &b, cb, user);
}

WANAPI_EXPORT int WANAPI_GetDevsState(WANAPI_CALLBACK cb, void* user)
{
    return App().Request(kCmdDevsState, nullptr, cb, user);
}

WANAPI_EXPORT int WANAPI_GetDevAlarmList(const char* devId, const char* devSn, const char* time, WANAPI_CALLBACK cb,
                                         void* user)
{
    if (!devId || !devSn || !time) return 0;
    ReqAlarmList b{};
    Put(b.DevId, devId);
    Put(b.DevSn, devSn);
    Put(b.Time, time);
    return App().Request(kCmdAlarmList, &b, cb, user);
}

WANAPI_EXPORT int WANAPI_DownAlarmFile(const char* devId, const char* devSn, const char* time, int deleteFlag,
                                       int fileKind, int tag, WANAPI_CALLBACK cb, void* user)
{
    if (!devId || !devSn || !time) return 0;
    ReqDownFile b{};
    Put(b.DevId, devId);
    Put(b.DevSn, devSn);
    Put(b.Time, time);
    // Any non-zero flag is sent as "true". The tag is not written into the request body; it comes
    // back in the ST_ALARM_FILE_T given to the callback.
    b.Delete = deleteFlag;
    b.FType = fileKind;
    b.tag = tag;
    return App().Request(kCmdDownFile, &b, cb, user);
}

WANAPI_EXPORT int WANAPI_DelAlarmFile(const ST_ALARM_MSG_T* items, int count, WANAPI_CALLBACK cb, void* user)
{
    // Null items are accepted with a count of 0, which builds a message without entries; a
    // negative count, or a positive one without items, is refused.
    if (count < 0 || (count > 0 && !items)) return 0;
    // The block borrows the caller's array, so the records must stay valid and unchanged while the
    // body is built from them.
    ReqDelAlarms b{count, items};
    return App().Request(kCmdDelAlarms, &b, cb, user);
}

WANAPI_EXPORT int WANAPI_AddSubUserDevice(const char* subUser, const char* devId, const char* devSn,
                                          WANAPI_CALLBACK cb, void* user)
{
    if (!subUser || !devId || !devSn) return 0;
    ReqSubUserDev b{};
    Put(b.SubUser, subUser);
    Put(b.DevId, devId);
    Put(b.DevSn, devSn);
    return App().Request(kCmdSubUserDev, &b, cb, user);
}

WANAPI_EXPORT int WANAPI_GetDevService(const char* devId, const char* devSn, WANAPI_CALLBACK cb, void* user)
{
    if (!devId || !devSn) return 0;
    ReqDevice b{};
    Put(b.DevId, devId);
    Put(b.DevSn, devSn);
    // Same block as WANAPI_GetDevState; the command number alone selects the other message.
    return App().Request(kCmdGetService, &b, cb, user);
}

WANAPI_EXPORT int WANAPI_SetDevService(const char* devId, const char* devSn, const char* target, int type,
                                       WANAPI_CALLBACK cb, void* user)
{
    if (!devId || !devSn || !target) return 0;
    ReqSetService b{};
    Put(b.DevId, devId);
    Put(b.DevSn, devSn);
    Put(b.Target, target);
    b.Type = type;
    return App().Request(kCmdSetService, &b, cb, user);
}

WANAPI_EXPORT int WANAPI_DelDevService(int tid, WANAPI_CALLBACK cb, void* user)
{
    // Any integer is passed on; there is no range test for tid.
    ReqDelService b{tid};
    return App().Request(kCmdDelService, &b, cb, user);
}

WANAPI_EXPORT int WANAPI_GetGroupList(WANAPI_CALLBACK cb, void* user)
{
    // The account of the last successful login, never a caller's value.
    std::string account = App().Account();
    return App().Request(kCmdGroupList, account.c_str(), cb, user);
}

} // extern "C"
