#include "zelvaro/main/wan_down_resp.h"

#include <string>

#include "platform/local/qmx_local.h"
#include "platform/local/records/text_field.h"
#include "util/log.h"
#include "zelvaro/camera/camera.h"

int OnWanSDDownRecResp(const char* text, const CameraLookup& find)
{
    // The decoder fills the record its text names, whatever the notify code
    // said: room for the largest card reply.
    union {
        SDDirList dir;
        SDFileList files;
        SDPlayResp play;
        SDDownResp down;
    } reply{};
    if (!text || !QMX_Decode_SD(&reply, text, 0)) {
        QoWriteLog(5, "OnWanSDDownRecResp Notify_SD_DwnRecVd QMX_Decode_SD false");
        return 0;
    }
    const std::string id(local::FieldText(reply.down.devId));
    CCamera* camera = find && !id.empty() ? find(id.c_str()) : nullptr;
    if (!camera) {
        QoWriteLog(5, "OnWanSDDownRecResp did not find pNode !");
        return 0;
    }
    camera->Notify_SD_DwnRecVd(&reply.down, nullptr);
    return 1;
}
