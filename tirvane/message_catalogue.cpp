/*
 * Connects the request builder and the reply parsers to the client's callback. A reply command is
 * the request command with bit 0x80 set, and DeliverReply uses it to choose the parser. The
 * callback receives a list, a single state record or a file, or null when the body cannot be used.
 * What it receives lives in local variables, so it must copy anything it wants to keep.
 */
#include "tirvane/message_catalogue.h"

#include <cstring>

#include "tirvane/requests.h"

using namespace tirvane;

namespace {

// A failed parse gives the callback null, while a valid reply without entries gives a list with
// count 0 and null records, so the two can be told apart.
template <class T> void DeliverList(bool ok, std::vector<T>& records, WANAPI_CALLBACK cb, void* user)
{
    if (!ok) return cb(nullptr, user);
    ST_LIST_T list;
    list.count = static_cast<int>(records.size());
    list.records = records.empty() ? nullptr : records.data();
    cb(&list, user);
}

} // namespace

CTirvaneCatalogue::CTirvaneCatalogue() : m_resolve(&ResolveWithSystem) {}

bool CTirvaneCatalogue::BuildBody(std::uint8_t command, const void* block, std::string* body,
                                  std::vector<std::uint8_t>* copy)
{
    return BuildRequestBody(command, block, body, copy);
}

void CTirvaneCatalogue::DeliverReply(std::uint8_t replyCommand, const std::uint8_t* body, std::size_t length,
                                     const std::vector<std::uint8_t>& copy, WANAPI_CALLBACK cb, void* user)
{
    switch (replyCommand) {
    // kCmdDevList is 7, so its reply arrives as 0x87.
    case kCmdDevList | 0x80: {
        std::vector<ST_DEV_INFO_T> r;
        bool ok = ParseDevList(body, length, m_resolve, &r);
        return DeliverList(ok, r, cb, user);
    }
    case kCmdDevsState | 0x80: {
        std::vector<ST_DEV_INFO_T> r;
        bool ok = ParseDevsState(body, length, &r);
        return DeliverList(ok, r, cb, user);
    }
    case kCmdDevState | 0x80: {
        ST_DEV_STATE_T s;
        if (!ParseDevState(body, length, &s)) return cb(nullptr, user);
        return cb(&s, user);
    }
    case kCmdAlarmList | 0x80: {
        std::vector<ST_ALARM_MSG_T> r;
        bool ok = ParseAlarmList(body, length, &r);
        return DeliverList(ok, r, cb, user);
    }
    case kCmdGetService | 0x80: {
        std::vector<ST_DEV_SERVICE> r;
        bool ok = ParseServiceList(body, length, &r);
        return DeliverList(ok, r, cb, user);
    }
    case kCmdGroupList | 0x80: {
        std::vector<ST_GROUP_INFO_T> r;
        bool ok = ParseGroupList(body, length, &r);
        return DeliverList(ok, r, cb, user);
    }
    case kCmdDownFile | 0x80: {
        // The body is the file itself; tag and kind come from the request.
        if (!body || copy.size() != sizeof(ReqDownFile) || length > 0x7FFFFFFF) return cb(nullptr, user);
        ReqDownFile req;
        // The size test above guarantees a whole block; memcpy avoids reading a struct through a
        // byte pointer.
        std::memcpy(&req, copy.data(), sizeof req);
        std::vector<std::uint8_t> file(body, body + length);
        ST_ALARM_FILE_T f;
        f.tag = req.tag;
        f.FType = req.FType;
        // The cast cannot overflow, since lengths above 0x7FFFFFFF were refused above.
        f.nLen = static_cast<int>(length);
        f.pFile = file.empty() ? nullptr : file.data();
        return cb(&f, user);
    }
    // Replies without a case, such as those to kCmdSetService and kCmdDelAlarms, reach the
    // callback as null, just like a failed parse.
    default:
        return cb(nullptr, user);
    }
}
