// Tirvane's interface as the viewer sees it: the callback type, the records that
// replies are turned into, and the exports. Records are packed with fixed-size text
// fields; their layout is a format shared with the viewer.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// data: NULL on failure, the pointer value 1 for success without data, otherwise a
// record of the request's kind that stays valid only until the callback returns.
typedef void (*WANAPI_CALLBACK)(void* data, void* user);

#define WAN_DEV_ONLINE 1
#define WAN_DEV_OFFLINE 2

#pragma pack(push, 1)

// count records laid out back to back; records is NULL when count is 0.
typedef struct {
    int count;
    void* records; // last field: widens with the pointer size
} ST_LIST_T;

typedef struct {
    char DevId[128];
    char DevSn[128];
    char Locat[256];
    int Group;
    int state; // WAN_DEV_ONLINE or WAN_DEV_OFFLINE
    char reserved[64];
    char RelaySvr[32]; // dotted IPv4
    unsigned short RelayPort;
    unsigned short DevPort; // always 0 from this library
    char DevIp[32];         // always empty from this library
    char P2PSvr[32];        // dotted IPv4
    unsigned short P2PPort;
    int Type;
    char ChnName[4][128];
} ST_DEV_INFO_T;

typedef struct {
    char DevId[128];
    char DevSn[128];
    char Last[32];
    unsigned char Online;
    int Mode;
    char HVer[16];
    char SVer[16];
    char Ip[32];
    unsigned short Web;
    unsigned short Rtsp;
    unsigned short Ctrl;
    int Are1;
    int Are2;
    int Are3;
    int Are4;
    unsigned char AllowPolice;
} ST_DEV_STATE_T;

typedef struct {
    char DevId[128];
    char DevSn[128];
    char Time[128];
    int WType;
    int FType;
    char AreaName[128];
    unsigned char Recycle;
} ST_ALARM_MSG_T;

typedef struct {
    char DevId[128];
    char DevSn[128];
    int Tid;
    char Target[128];
    int Type;
    int State;
} ST_DEV_SERVICE;

typedef struct {
    int Id;
    char Name[128];
} ST_GROUP_INFO_T;

typedef struct {
    int tag;   // the caller's value from the request
    int FType; // the requested file kind
    int nLen;  // bytes of the file
    void* pFile; // NULL when nLen is 0; last field: widens with the pointer size
} ST_ALARM_FILE_T;

#pragma pack(pop)

#define WANAPI_EXPORT __attribute__((visibility("default")))

WANAPI_EXPORT int WANAPI_Login(const char* host, int port, const char* account, const char* password,
                               WANAPI_CALLBACK cb, void* user);
WANAPI_EXPORT int WANAPI_LoadDll(void);
WANAPI_EXPORT int WANAPI_UnLoadDll(void);
WANAPI_EXPORT int WANAPI_GetDevList(const char* account, WANAPI_CALLBACK cb, void* user);
WANAPI_EXPORT int WANAPI_GetDevState(const char* devId, const char* devSn, WANAPI_CALLBACK cb, void* user);
WANAPI_EXPORT int WANAPI_GetDevsState(WANAPI_CALLBACK cb, void* user);
WANAPI_EXPORT int WANAPI_GetDevAlarmList(const char* devId, const char* devSn, const char* time,
                                         WANAPI_CALLBACK cb, void* user);
WANAPI_EXPORT int WANAPI_DownAlarmFile(const char* devId, const char* devSn, const char* time, int deleteFlag,
                                       int fileKind, int tag, WANAPI_CALLBACK cb, void* user);
WANAPI_EXPORT int WANAPI_DelAlarmFile(const ST_ALARM_MSG_T* items, int count, WANAPI_CALLBACK cb, void* user);
WANAPI_EXPORT int WANAPI_AddSubUserDevice(const char* subUser, const char* devId, const char* devSn,
                                          WANAPI_CALLBACK cb, void* user);
WANAPI_EXPORT int WANAPI_GetDevService(const char* devId, const char* devSn, WANAPI_CALLBACK cb, void* user);
WANAPI_EXPORT int WANAPI_SetDevService(const char* devId, const char* devSn, const char* target, int type,
                                       WANAPI_CALLBACK cb, void* user);
WANAPI_EXPORT int WANAPI_DelDevService(int tid, WANAPI_CALLBACK cb, void* user);
WANAPI_EXPORT int WANAPI_GetSubUserList(const char* account, WANAPI_CALLBACK cb, void* user);
WANAPI_EXPORT int WANAPI_GetGroupList(WANAPI_CALLBACK cb, void* user);

#ifdef __cplusplus
} // extern "C"

static_assert(sizeof(ST_LIST_T) == 4 + sizeof(void*), "ST_LIST_T: count, then the widened pointer");
static_assert(offsetof(ST_LIST_T, records) == 4, "ST_LIST_T layout");
static_assert(sizeof(ST_DEV_INFO_T) == 1202, "ST_DEV_INFO_T size");
static_assert(offsetof(ST_DEV_INFO_T, Locat) == 256 && offsetof(ST_DEV_INFO_T, Group) == 512 &&
                  offsetof(ST_DEV_INFO_T, state) == 516 && offsetof(ST_DEV_INFO_T, reserved) == 520 &&
                  offsetof(ST_DEV_INFO_T, RelaySvr) == 584 && offsetof(ST_DEV_INFO_T, RelayPort) == 616 &&
                  offsetof(ST_DEV_INFO_T, DevPort) == 618 && offsetof(ST_DEV_INFO_T, DevIp) == 620 &&
                  offsetof(ST_DEV_INFO_T, P2PSvr) == 652 && offsetof(ST_DEV_INFO_T, P2PPort) == 684 &&
                  offsetof(ST_DEV_INFO_T, Type) == 686 && offsetof(ST_DEV_INFO_T, ChnName) == 690,
              "ST_DEV_INFO_T layout");
static_assert(sizeof(ST_DEV_STATE_T) == 380, "ST_DEV_STATE_T size");
static_assert(offsetof(ST_DEV_STATE_T, Online) == 288 && offsetof(ST_DEV_STATE_T, Mode) == 289 &&
                  offsetof(ST_DEV_STATE_T, HVer) == 293 && offsetof(ST_DEV_STATE_T, SVer) == 309 &&
                  offsetof(ST_DEV_STATE_T, Ip) == 325 && offsetof(ST_DEV_STATE_T, Web) == 357 &&
                  offsetof(ST_DEV_STATE_T, Rtsp) == 359 && offsetof(ST_DEV_STATE_T, Ctrl) == 361 &&
                  offsetof(ST_DEV_STATE_T, Are1) == 363 && offsetof(ST_DEV_STATE_T, Are4) == 375 &&
                  offsetof(ST_DEV_STATE_T, AllowPolice) == 379,
              "ST_DEV_STATE_T layout");
static_assert(sizeof(ST_ALARM_MSG_T) == 521, "ST_ALARM_MSG_T size");
static_assert(offsetof(ST_ALARM_MSG_T, Time) == 256 && offsetof(ST_ALARM_MSG_T, WType) == 384 &&
                  offsetof(ST_ALARM_MSG_T, FType) == 388 && offsetof(ST_ALARM_MSG_T, AreaName) == 392 &&
                  offsetof(ST_ALARM_MSG_T, Recycle) == 520,
              "ST_ALARM_MSG_T layout");
static_assert(sizeof(ST_DEV_SERVICE) == 396, "ST_DEV_SERVICE size");
static_assert(offsetof(ST_DEV_SERVICE, Tid) == 256 && offsetof(ST_DEV_SERVICE, Target) == 260 &&
                  offsetof(ST_DEV_SERVICE, Type) == 388 && offsetof(ST_DEV_SERVICE, State) == 392,
              "ST_DEV_SERVICE layout");
static_assert(sizeof(ST_GROUP_INFO_T) == 132 && offsetof(ST_GROUP_INFO_T, Name) == 4, "ST_GROUP_INFO_T layout");
static_assert(sizeof(ST_ALARM_FILE_T) == 12 + sizeof(void*), "ST_ALARM_FILE_T: three ints, then the widened pointer");
static_assert(offsetof(ST_ALARM_FILE_T, FType) == 4 && offsetof(ST_ALARM_FILE_T, nLen) == 8 &&
                  offsetof(ST_ALARM_FILE_T, pFile) == 12,
              "ST_ALARM_FILE_T layout");
#endif
