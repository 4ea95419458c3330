/*
 * Turns the replies to parameter get and set requests into calls on the camera concerned. A get
 * reply is decoded into a full record and handed over with its mask; a set reply is only searched
 * for a device id and an error code. Failed gets are reported to the main window by message,
 * whereas failed sets reach the camera as a result of 1.
 */
#include "zelvaro/main/wan_param_resp.h"

#include <cstring>
#include <memory>
#include <string>

#include "platform/local/qmx_local.h"
#include "platform/local/records/text_field.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/window_table.h"
#include "util/log.h"
#include "util/xml_tag.h"
#include "zelvaro/camera/camera.h"
#include "zelvaro/camera/camera_messages.h"

namespace {

// Higher bits are ignored: 0x100 counts as failed, 0x101 as succeeded.
bool Succeeded(int success) { return (success & 0xFF) != 0; }

void PostFailed(HWND mainWnd)
{
    // Posted so that the library's thread does not wait for the GUI thread.
    if (mainWnd && IsWindow(mainWnd))
        PostMessage(mainWnd, WM_WAN_GETPARAM_FAILED, 0, 0);
}

} // namespace

int OnWanGetParamResp(const char* text, int success, const CameraLookup& find, HWND mainWnd)
{
    QoWriteLog(3, "P2P GET RESP = %.255s\n", text ? text : "");
    if (!Succeeded(success) || !text) {
        PostFailed(mainWnd);
        return 0;
    }
    auto record = std::make_unique<DevParamRecord>();
    std::memset(record.get(), 0, sizeof *record);
    ParamMask mask{};
    if (!QMX_Decode_Param(text, record.get(), &mask)) {
        PostFailed(mainWnd);
        QoWriteLog(5, "OnWanGetParamResp Decode Param error!");
        return 0;
    }
    const std::string devId(local::FieldText(record->replyDeviceId));
    CCamera* camera = find ? find(devId.c_str()) : nullptr;
    if (!camera) {
        PostFailed(mainWnd);
        QoWriteLog(5, "OnWanGetParamResp did not find pNode !");
        return 0;
    }
    // The camera must finish with the record and its sensor table during this call: the table is
    // released next and the record goes at return.
    camera->OnGetParam(record.get(), &mask);
    // The decoder's sensor table is the library's to release.
    if (mask.flags[PARAM_RF] && record->rf.count > 0 && record->rf.table != 0)
        QMX_Free_Param(SensorTable(*record));
    return 1;
}

int OnWanSetParamResp(const char* text, int success, const CameraLookup& find)
{
    char copy[1024] = {};
    if (text)
        std::strncpy(copy, text, sizeof copy - 1);
    // Zero-filled, so the bytes copied in below are already terminated.
    char devId[128] = {};
    const bool named = QoGetXmlText(copy, "QMX_PUA_ID", devId, sizeof devId);
    if (!named && !Succeeded(success)) {
        // A request that failed before any device answered names its device key.
        const char* colon = std::strchr(copy, ':');
        const std::size_t n = colon ? static_cast<std::size_t>(colon - copy) : std::strlen(copy);
        // "ABC123:timeout" gives the 6 characters "ABC123"; without a colon the whole text is
        // taken. At most 127 bytes are copied, leaving room for the final zero.
        std::memcpy(devId, copy, n < sizeof devId ? n : sizeof devId - 1);
    }
    // Every set reply is notified as a success: the device's ErrorCode decides.
    char code[32] = {};
    // A missing ErrorCode counts as failed too, and the code is compared as text, so "00" is not a
    // success.
    const bool failed = !Succeeded(success) || !QoGetXmlText(copy, "ErrorCode", code, sizeof code) ||
                        std::strcmp(code, "0") != 0;
    CCamera* camera = devId[0] && find ? find(devId) : nullptr;
    if (camera)
        camera->OnSetParam(failed ? 1 : 0, 0);
    QoWriteLog(3, "P2P SET RESP = %s\n", copy);
    return camera ? 1 : 0;
}
