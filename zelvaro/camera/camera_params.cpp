// Parameter groups of the camera: get and set over the LAN and the account
// path, the decoded-record copy, the set result, reboot, the clock and pan-tilt.
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/local/qmx_local.h"
#include "platform/local/records/text_field.h"
#include "platform/ptz/ptz.h"
#include "platform/ui/core/message_loop.h"
#include "ruviru/ruviru.h"
#include "util/log.h"
#include "zelvaro/camera/camera.h"
#include "zelvaro/camera/camera_messages.h"

namespace {

// Reads and changes a camera's settings in flagged groups, either through the LAN library or as
// encoded text through the account service. A get only starts the request: a LAN answer arrives in
// OnLocalGetParamResp, and OnGetParam copies the flagged groups into m_param under m_lock before
// it posts a message for each. A set fills fields of a DevParamRecord and flags their groups,
// since the mask tells which parts of the record count. When a reply is wanted, the outcome
// reaches the owner through OnSetParam, also when the request could not be sent.
constexpr int kWanTextSize = 102400;
// What a set that never went out reports to the page, so Save comes back.
constexpr std::intptr_t kSetNotSent = -1;

// Gives byte access to the record, because the reply ranges below are byte offsets from its start
// and not fields.
std::uint8_t* Bytes(DevParamRecord& r) { return reinterpret_cast<std::uint8_t*>(&r); }
const std::uint8_t* Bytes(const DevParamRecord& r) { return reinterpret_cast<const std::uint8_t*>(&r); }

bool Flagged(const ParamMask& m, int group) { return m.flags[group] != 0; }

} // namespace

// The group number is the index into flags, so it must lie within that array. Flags not listed
// stay 0, and a group listed twice has the same effect as once.
ParamMask CCamera::MaskOf(std::initializer_list<int> groups)
{
    ParamMask m{};
    for (int g : groups)
        m.flags[g] = 1;
    return m;
}

// The 1 returned says only that a request was tried; the results of both paths are dropped.
// Callers learn of new values from the group's window message.
int CCamera::GetGroups(std::initializer_list<int> groups, DevParamRecord* request)
{
    if (IsLan())
        LanGetParam(MaskOf(groups), request);
    else
        WanGetParam(MaskOf(groups), request);
    return 1;
}

int CCamera::GetEthParam() { return GetGroups({PARAM_ETH}); }
int CCamera::GetWifiParam() { return GetGroups({PARAM_WIFI}); }
int CCamera::GetPppoeParam() { return GetGroups({PARAM_PPPOE}); }
int CCamera::GetOsdParam() { return GetGroups({PARAM_OSD}); }
int CCamera::GetAudioParam() { return GetGroups({PARAM_AUDIO}); }
int CCamera::GetBaseInfo() { return GetGroups({PARAM_BASEINFO}); }
int CCamera::GetAlarmParam() { return GetGroups({PARAM_ALARM}); }
int CCamera::GetRfParam() { return GetGroups({PARAM_RF}); }
int CCamera::GetMainStreamParam() { return GetGroups({PARAM_STREAM}); }
// Main and sub stream share one group, so either call asks for both and the answer is the same
// WM_PARAM_STREAM_RESP.
int CCamera::GetSubStreamParam() { return GetGroups({PARAM_STREAM}); }

int CCamera::GetColorParam(int)
{
    // Unlike the other gets, this one hands over a request record, zeroed so that no stray heap
    // bytes go into it.
    auto request = std::make_unique<DevParamRecord>();
    std::memset(request.get(), 0, sizeof *request);
    return GetGroups({PARAM_COLOR}, request.get());
}

int CCamera::SendSet(ParamMask mask, DevParamRecord* record, int replyWanted)
{
    return IsLan() ? LanSetParam(mask, record, replyWanted) : WanSetParam(mask, record, replyWanted);
}

// The block setters share this pattern: null is refused with 0 before anything is built, and only
// the field of the flagged group is filled. The copy takes the size of the record's field, so the
// caller must pass a whole block.
int CCamera::SetWifiParam(const WifiBlock* v)
{
    if (!v)
        return 0;
    return SetGroups({PARAM_WIFI}, [&](DevParamRecord& r) { std::memcpy(&r.wifi, v, sizeof r.wifi); });
}

int CCamera::SetEthParam(const EthBlock* v)
{
    if (!v)
        return 0;
    return SetGroups({PARAM_ETH}, [&](DevParamRecord& r) { std::memcpy(&r.eth, v, sizeof r.eth); });
}

int CCamera::SetPppoeParam(const PppoeBlock* v)
{
    if (!v)
        return 0;
    return SetGroups({PARAM_PPPOE}, [&](DevParamRecord& r) { std::memcpy(&r.pppoe, v, sizeof r.pppoe); });
}

// v must point to at least four 32-bit values, as 16 bytes are read from it.
int CCamera::SetMainStreamParam(const std::uint32_t* v)
{
    if (!v)
        return 0;
    return SetGroups({PARAM_STREAM}, [&](DevParamRecord& r) {
        std::memcpy(&r.mainStreamExt, v, 16);
        std::memcpy(&r.mainStream, v, 16);
        // The fourth value, bytes 12 to 15 of the input, is kept a second time in a field of its
        // own; all three copies have to agree.
        std::memcpy(&r.mainFlipCopy, v + 3, 4);
    });
}

// Flags the same group as the main stream but fills only the sub stream's field.
int CCamera::SetSubStreamParam(const std::uint32_t* v)
{
    if (!v)
        return 0;
    return SetGroups({PARAM_STREAM}, [&](DevParamRecord& r) { std::memcpy(&r.subStreamExt, v, 16); });
}

int CCamera::SetOsdParam(const OsdBlock* v)
{
    if (!v)
        return 0;
    return SetGroups({PARAM_OSD}, [&](DevParamRecord& r) {
        std::memcpy(&r.osd, v, sizeof r.osd);
        // The same block sits in two places of the record, matching the two 73-byte OSD ranges
        // that OnGetParam copies back.
        std::memcpy(&r.osdExt, v, sizeof r.osdExt);
    });
}

int CCamera::SetAlarmParam(const AlarmBlock* v)
{
    if (!v)
        return 0;
    return SetGroups({PARAM_ALARM}, [&](DevParamRecord& r) { std::memcpy(&r.alarm, v, sizeof r.alarm); });
}

// Entries may be null only when the header's count is 0. A count above kMaxRfSensors is cut to
// that limit, so the extra entries are left out and the call still goes ahead.
int CCamera::SetRfParam(const RfHeader* header, const RfSensorEntry* entries)
{
    if (!header)
        return 0;
    RfHeader h;
    std::memcpy(&h, header, sizeof h);
    const std::uint32_t count = h.count;
    if (count > 0 && !entries)
        return 0;
    const std::uint32_t n = count > kMaxRfSensors ? kMaxRfSensors : count;
    return SetGroups({PARAM_RF}, [&](DevParamRecord& r) {
        r.rf = h;
        if (n > 0) {
            // Replaces the caller's count with the limited one, so that the header never announces
            // more entries than were copied.
            r.rf.count = n;
            std::memcpy(SensorTable(r), entries, n * sizeof(RfSensorEntry));
            // The table field gets the fixed marker in place of whatever the caller's header held;
            // the entries themselves are in the record's sensor table.
            r.rf.table = kRfTableMarker;
        }
    });
}

int CCamera::SetLocationParam(const char* text)
{
    if (!text)
        return 0;
    return SetGroups({PARAM_LOCATION}, [&](DevParamRecord& r) { local::SetFieldText(r.location, text); });
}

int CCamera::SetColorParam(const ColorBlock* v)
{
    if (!v)
        return 0;
    return SetGroups({PARAM_COLOR}, [&](DevParamRecord& r) { std::memcpy(&r.color, v, sizeof r.color); });
}

int CCamera::Reboot()
{
    return SetGroups({PARAM_SYSTEM}, [](DevParamRecord& r) { r.system.reboot = 1; });
}

int CCamera::SyncDevTime()
{
    auto record = std::make_unique<DevParamRecord>();
    std::memset(record.get(), 0, sizeof *record);
    // Reboot uses this same group with the flag at 1, so it must be 0 here or setting the clock
    // would also ask for a restart.
    record->system.reboot = 0;
    // What cameras set their clocks from.
    record->system.time = static_cast<std::int64_t>(std::time(nullptr)) + 28800;
    return SendSet(MaskOf({PARAM_SYSTEM}), record.get(), 0);
}

// Directions 1 to 4 are up, down, left and right; any other value returns 0 and sends nothing. For
// a valid direction the result is 1 whether or not the command went out.
int CCamera::PtzControl(int direction)
{
    char command[260] = {};
    switch (direction) {
    case 1: PtzUpCmd(0, command); break;
    case 2: PtzDownCmd(0, command); break;
    case 3: PtzLeftCmd(0, command); break;
    case 4: PtzRightCmd(0, command); break;
    default: return 0;
    }
    // Ends the text within the buffer, at 255 characters at the latest, before it is read as a
    // string.
    command[255] = '\0';
    auto record = std::make_unique<DevParamRecord>();
    std::memset(record.get(), 0, sizeof *record);
    local::SetFieldText(record->ptz, command);
    const ParamMask mask = MaskOf({PARAM_PTZ, PARAM_PTZ2});
    // Path and login come from this one copy, so they belong together even if the camera's address
    // changes meanwhile.
    const Address a = CopyAddress();
    if (a.lan) {
        // No reply wanted: the library binds no handler to this request. The
        // camera's own account: cameras refuse empty ones.
        SubmitLan(3, nullptr, Context(),
                  [&] { return QMX_SetParam(a.devId.c_str(), a.user.c_str(), a.password.c_str(), record.get(), mask); });
        return 1;
    }
    std::vector<char> text(kWanTextSize, '\0');
    // Passed by address with the buffer's full size in it, so it must be set again before each
    // encode.
    int length = kWanTextSize;
    if (QMX_Encode_SetParam(a.devId.c_str(), a.serial.c_str(), a.type, record.get(), mask, text.data(), &length))
        KavexRuviru_SetConfig(a.devId.c_str(), text.data(), a.p2pServer.c_str(), static_cast<int>(a.p2pPort));
    return 1;
}

int CCamera::LanGetParam(ParamMask mask, DevParamRecord* request)
{
    const Address a = CopyAddress();
    return SubmitLan(2, &CCamera::OnLocalGetParamResp, Context(),
                     [&] { return QMX_GetParam(a.devId.c_str(), a.user.c_str(), a.password.c_str(), request, mask); });
}

int CCamera::WanGetParam(ParamMask mask, DevParamRecord* request)
{
    const Address a = CopyAddress();
    std::vector<char> text(kWanTextSize, '\0');
    int length = kWanTextSize;
    // Nothing is sent when the request can't be encoded.
    if (!QMX_Encode_GetParam(a.devId.c_str(), a.serial.c_str(), a.type, request, mask, text.data(), &length))
        return 0;
    return KavexRuviru_GetConfig(a.devId.c_str(), text.data(), a.p2pServer.c_str(), static_cast<int>(a.p2pPort));
}

int CCamera::LanSetParam(ParamMask mask, DevParamRecord* record, int replyWanted)
{
    if (!record)
        return 0;
    const Address a = CopyAddress();
    // The handler goes with this request only; a request without one gets none.
    const int sent = SubmitLan(3, replyWanted ? &CCamera::OnLocalSetParamResp : nullptr, Context(),
                               [&] { return QMX_SetParam(a.devId.c_str(), a.user.c_str(), a.password.c_str(), record, mask); });
    // No handler will run for a request that was not sent, so the failure is reported here,
    // through the same message as a real answer. Without replyWanted, as in SyncDevTime, the owner
    // hears nothing.
    if (!sent && replyWanted)
        OnSetParam(kSetNotSent, 0);
    return sent;
}

int CCamera::WanSetParam(ParamMask mask, DevParamRecord* record, int replyWanted)
{
    if (!record)
        return 0;
    const Address a = CopyAddress();
    std::vector<char> text(kWanTextSize, '\0');
    int length = kWanTextSize;
    int sent = QMX_Encode_SetParam(a.devId.c_str(), a.serial.c_str(), a.type, record, mask, text.data(), &length);
    if (sent)
        sent = KavexRuviru_SetConfig(a.devId.c_str(), text.data(), a.p2pServer.c_str(), static_cast<int>(a.p2pPort));
    // Covers both a failed encode, which skips the sending, and a failed send.
    if (!sent && replyWanted)
        OnSetParam(kSetNotSent, 0);
    return sent;
}

// Both ends are included: 642 to 835 copies 194 bytes. The offsets are tied to the layout of
// DevParamRecord, so a field added or resized there shifts them. The caller holds m_lock.
void CCamera::CopyRange(const DevParamRecord& from, std::size_t first, std::size_t last)
{
    std::memcpy(Bytes(m_param) + first, Bytes(from) + first, last - first + 1);
}

void CCamera::CopySensors(const DevParamRecord& from)
{
    // The header has to come first, because the count tested and limited below is the one just
    // copied. With a count of 0 the old table entries stay in m_param, so readers must go by the
    // count.
    CopyRange(from, 1804, 1812);
    if (m_param.rf.count > 0) {
        if (m_param.rf.count > kMaxRfSensors)
            m_param.rf.count = kMaxRfSensors;
        std::memcpy(SensorTable(m_param), SensorTable(from), m_param.rf.count * sizeof(RfSensorEntry));
        m_param.rf.table = kRfTableMarker;
    }
}

int CCamera::OnGetParam(const DevParamRecord* record, const ParamMask* mask)
{
    if (!record || !mask)
        return 0;
    struct Group {
        int group;
        // First and last byte, both included. Unused pairs are zero-filled and are recognised by a
        // last byte of 0; the first byte can't serve for that, as the Wi-Fi range starts at 0.
        std::size_t ranges[3][2];
        UINT message;
    };
    static constexpr Group kOrder[] = {
        {PARAM_ETH, {{642, 835}}, WM_PARAM_ETH_RESP},
        {PARAM_WIFI, {{0, 641}}, WM_PARAM_WIFI_RESP},
        {PARAM_PPPOE, {{836, 1095}}, WM_PARAM_PPPOE_RESP},
        {PARAM_STREAM, {{1096, 1111}, {1225, 1391}, {18335, 18370}}, WM_PARAM_STREAM_RESP},
        {PARAM_COLOR, {{17297, 17305}}, WM_PARAM_COLOR_RESP},
        {PARAM_OSD, {{1112, 1184}, {18371, 18443}}, WM_PARAM_OSD_RESP},
        {PARAM_AUDIO, {{18444, 18483}, {1185, 1224}, {1392, 1407}}, WM_PARAM_AUDIO_RESP},
        {PARAM_BASEINFO, {{1408, 1798}}, WM_PARAM_BASEINFO_RESP},
        {PARAM_ALARM, {{1799, 1803}}, WM_PARAM_ALARM_RESP},
    };
    // Messages go out in table order, one for each flagged group, whatever else the reply holds.
    // Groups not flagged keep their earlier values in m_param.
    for (const Group& g : kOrder) {
        if (!Flagged(*mask, g.group))
            continue;
        {
            // The lock covers all ranges of a group, so a reader that takes it never sees half of
            // an update. It is released before the message is posted, when the new values are
            // already in place.
            std::lock_guard<std::mutex> hold(m_lock);
            for (const auto& r : g.ranges)
                if (r[1] != 0)
                    CopyRange(*record, r[0], r[1]);
        }
        PostToOwner(g.message, Self(), 0);
    }
    // Handled apart from the table because the number of bytes to copy depends on the sensor count
    // in the reply.
    if (Flagged(*mask, PARAM_RF)) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            CopySensors(*record);
        }
        PostToOwner(WM_PARAM_RF_RESP, Self(), 0);
    }
    return 1;
}

// Passes the result on unchanged as the message's lParam, where kSetNotSent (-1) marks a request
// that never left. The second argument is not used.
int CCamera::OnSetParam(std::intptr_t result, std::intptr_t)
{
    PostToOwner(WM_PARAM_SET_RESP, Self(), static_cast<LPARAM>(result));
    return 0;
}

void CCamera::OnLocalGetParamResp(void* data, void* extra, void* context)
{
    if (!data || !extra || !context) {
        QoWriteLog(5, "OnLocalGetParamResp pParam=%d, pType=%d, pCaller=%d",
                   static_cast<int>(reinterpret_cast<std::intptr_t>(data)),
                   static_cast<int>(reinterpret_cast<std::intptr_t>(extra)),
                   static_cast<int>(reinterpret_cast<std::intptr_t>(context)));
        return;
    }
    // The context is only turned into a camera through the table; if that yields none, the reply
    // is dropped.
    CCameraTable::Hold camera(context);
    if (camera)
        camera->OnGetParam(static_cast<const DevParamRecord*>(data), static_cast<const ParamMask*>(extra));
}

void CCamera::OnLocalSetParamResp(void* data, void* extra, void* context)
{
    // Only the context is checked, because data carries the result as a number here and not a
    // pointer: a 0 is a result to pass on.
    if (!context) {
        QoWriteLog(5, "OnLocalSetParamResp pParam=%d, pType=%d, pCaller=%d",
                   static_cast<int>(reinterpret_cast<std::intptr_t>(data)),
                   static_cast<int>(reinterpret_cast<std::intptr_t>(extra)),
                   static_cast<int>(reinterpret_cast<std::intptr_t>(context)));
        return;
    }
    CCameraTable::Hold camera(context);
    if (camera)
        camera->OnSetParam(reinterpret_cast<std::intptr_t>(data), reinterpret_cast<std::intptr_t>(extra));
}
