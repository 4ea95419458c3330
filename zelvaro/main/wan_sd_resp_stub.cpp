// Stand-ins until the memory-card reply decoders are joined in: each logs the
// reply and reports that it reached no camera.
#include "zelvaro/main/wan_sd_resp.h"

#include "util/log.h"

int OnWanSDGetDirLstResp(const char* text, const CameraLookup&)
{
    QoWriteLog(3, "OnWanSDGetDirLstResp not handled: %.255s", text ? text : "");
    return 0;
}

int OnWanSDGetFlLstResp(const char* text, const CameraLookup&)
{
    QoWriteLog(3, "OnWanSDGetFlLstResp not handled: %.255s", text ? text : "");
    return 0;
}

int OnWanSDPlyRecResp(const char* text, const CameraLookup&)
{
    QoWriteLog(3, "OnWanSDPlyRecResp not handled: %.255s", text ? text : "");
    return 0;
}

int OnWanSDDownRecResp(const char* text, const CameraLookup&)
{
    QoWriteLog(3, "OnWanSDDownRecResp not handled: %.255s", text ? text : "");
    return 0;
}
