/*
 * Decodes memory-card replies from the account path and passes each to the camera named in it. The
 * two list replies share DecodeList, which decodes the text twice because the entry array can be
 * sized only once the count is known; the playback reply needs a single decode. Records and
 * entries live in the call itself, with no shared state here, so calls on several threads do not
 * disturb one another.
 */
#include "zelvaro/main/wan_card_resp.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/local/qmx_local.h"
#include "platform/local/records/text_field.h"
#include "util/log.h"
#include "zelvaro/camera/camera.h"

namespace {

constexpr std::uint32_t kMaxEntries = 299;

// The decoder picks the record by the reply's own type: whatever a text claims,
// it lands in room for the largest card reply.
union CardReply {
    SDDirList dir;
    SDFileList files;
    SDPlayResp play;
    SDPlayPosResp pos;
    SDPlaySpeedResp speed;
    SDDownResp down;
};

CCamera* Find(const CameraLookup& find, const char (&devId)[64])
{
    // The id string lives only for this call, so the look-up must not keep the pointer. An empty
    // look-up function gives no camera.
    const std::string id(local::FieldText(devId));
    return find ? find(id.c_str()) : nullptr;
}

// tooMany is itself the format string and must hold exactly one %d for the count. The other texts
// are printed through %s.
struct ListLogs {
    const char* firstDecode;
    const char* secondDecode;
    const char* noMemory;
    const char* tooMany;
    const char* notFound;
};

// Two passes: the header says how many entries to make room for, the second
// decode fills them. A count of 300 or more goes on without entries.
template <class Header, class Deliver>
int DecodeList(const char* text, Header CardReply::*member, const CameraLookup& find, const ListLogs& logs,
               Deliver deliver)
{
    CardReply reply;
    // Clears the whole union, not just one member, so fields the decoder leaves alone read as
    // zero.
    std::memset(&reply, 0, sizeof reply);
    Header& header = reply.*member;
    if (!text || !QMX_Decode_SD(&header, text, 0)) {
        QoWriteLog(5, "%s", logs.firstDecode);
        return 0;
    }
    std::unique_ptr<SDListEntry[]> entries;
    const std::uint32_t count = header.count;
    // Whatever the first pass left in the pointer is dropped; the second pass must see either our
    // array or null.
    header.entries = nullptr;
    if (count >= 1 && count <= kMaxEntries) {
        // A count of 299 gets 299 zeroed entries, while 0 skips the allocation and still goes on
        // to the second pass. The nothrow form turns a lack of memory into a logged 0 instead of
        // an exception in the library's thread.
        entries.reset(new (std::nothrow) SDListEntry[count]());
        if (!entries) {
            QoWriteLog(5, "%s", logs.noMemory);
            return 0;
        }
        header.entries = entries.get();
    } else if (count > kMaxEntries) {
        QoWriteLog(5, logs.tooMany, static_cast<int>(count));
    }
    if (!QMX_Decode_SD(&header, text, 1)) {
        QoWriteLog(5, "%s", logs.secondDecode);
        return 0;
    }
    CCamera* camera = Find(find, header.devId);
    if (!camera) {
        QoWriteLog(5, "%s", logs.notFound);
        return 0;
    }
    // The header and its entries are released when this function returns, so the camera must copy
    // what it wants to keep.
    deliver(camera, header);
    return 1;
}

} // namespace

int OnWanSDGetDirLstResp(const char* text, const CameraLookup& find)
{
    static constexpr ListLogs kLogs{
        "OnWanSDGetDirLstResp  Notify_SD_GetDirLst  QMX_Decode_SD false",
        "OnWanSDGetDirLstResp  Notify_SD_GetDirLst  QMX_Decode_SD false",
        "OnWanSDGetDirLstResp  Notify_SD_GetDirLst  new false!",
        "OnWanSDGetDirLstResp  Notify_SD_GetDirLst false!pParam->count=%d",
        "OnWanSDGetDirLstResp did not find pNode !",
    };
    return DecodeList(text, &CardReply::dir, find, kLogs,
                      [](CCamera* camera, const SDDirList& h) { camera->Notify_SD_GetDirLst(&h, nullptr); });
}

int OnWanSDGetFlLstResp(const char* text, const CameraLookup& find)
{
    static constexpr ListLogs kLogs{
        "OnWanSDGetFlLstResp    QMX_Decode_SD false",
        "OnWanCommNotify  Notify_SD_GetFlLst QMX_Decode_SD false",
        "OnWanSDGetFlLstResp    new false",
        "OnWanSDGetFlLstResp   false!pParam->count=%d",
        "OnWanSDGetFlLstResp did not find pNode !",
    };
    return DecodeList(text, &CardReply::files, find, kLogs,
                      [](CCamera* camera, const SDFileList& h) { camera->Notify_SD_GetFlLst(&h, nullptr); });
}

int OnWanSDPlyRecResp(const char* text, const CameraLookup& find)
{
    CardReply reply;
    std::memset(&reply, 0, sizeof reply);
    // One pass is enough, as no entry array has to be supplied for this reply.
    if (!text || !QMX_Decode_SD(&reply.play, text, 0)) {
        QoWriteLog(5, "OnWanSDPlyRecResp Decode SD false!");
        return 0;
    }
    CCamera* camera = Find(find, reply.play.devId);
    if (!camera) {
        QoWriteLog(5, "OnWanSDPlyRecResp did not find pNode !");
        return 0;
    }
    camera->OnSDPlayResp(&reply.play, nullptr);
    return 1;
}
