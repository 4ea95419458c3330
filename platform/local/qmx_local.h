// The local device library's exports: LAN discovery, login, parameters, memory
// card and upgrade notice over the LAN, and the account-path request texts.
// Callbacks may run on the library's threads; their data is valid only during
// the call.
#pragma once

#include "platform/local/records/dev_param_record.h"
#include "platform/local/records/lan_dev_info.h"
#include "platform/local/records/param_mask.h"
#include "platform/local/records/sd_replies.h"
#include "platform/local/records/sd_requests.h"

#if defined(QMXLOCAL_BUILD)
#define QMX_API __attribute__((visibility("default")))
#else
#define QMX_API
#endif

extern "C" {

typedef void (*LocalCallBack)(void* data, void* extra, void* context);

QMX_API int QMX_StartDescover(const char* group, int port);
QMX_API int QMX_StopDescover(void);
QMX_API int QMX_SetParam(const char* devId, const char* user, const char* password, DevParamRecord* record,
                         ParamMask mask);
QMX_API int QMX_GetParam(const char* devId, const char* user, const char* password, DevParamRecord* request,
                         ParamMask mask);
QMX_API int QMX_SetCallBack(int kind, LocalCallBack callback, void* context);
QMX_API int QMX_Login(const char* devId, const char* user, const char* password);
QMX_API int QMX_Decode_Param(const char* text, DevParamRecord* record, ParamMask* mask);
QMX_API int QMX_Free_Param(RfSensorEntry* table);
QMX_API int QMX_Encode_SD(const char* devId, int operation, void* request, char* text, int* length);
QMX_API int QMX_Decode_SD(void* record, const char* text, int pass);
QMX_API int QMX_Encode_SetParam(const char* devId, const char* serial, unsigned int type, DevParamRecord* record,
                                ParamMask mask, char* text, int* length);
QMX_API int QMX_Encode_GetParam(const char* devId, const char* serial, unsigned int type, DevParamRecord* request,
                                ParamMask mask, char* text, int* length);
QMX_API int QMX_LanSD(const char* devId, int operation, void* request);
QMX_API int QMX_NotifyUpgrade(const char* devId, const char* address, int port);
}
