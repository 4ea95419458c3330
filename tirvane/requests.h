// Parameter blocks of the requests and the XML bodies built from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tirvane/wanapi.h"

namespace tirvane {

enum Command : std::uint8_t {
    kCmdLogin = 2,
    kCmdDevList = 7,
    kCmdDevState = 8,
    kCmdAlarmList = 9,
    kCmdDownFile = 10,
    kCmdGetService = 11,
    kCmdSetService = 12,
    kCmdDelService = 13,
    kCmdSubUserDev = 19,
    kCmdDevsState = 22,
    kCmdGroupList = 26,
    kCmdDelAlarms = 46,
};

#pragma pack(push, 1)
struct ReqDevice { // 8, 11
    char DevId[128];
    char DevSn[128];
};
struct ReqAlarmList { // 9
    char DevId[128];
    char DevSn[128];
    char Time[128];
};
struct ReqDownFile { // 10; kept with the pending request for the reply
    char DevId[128];
    char DevSn[128];
    char Time[128];
    int Delete;
    int FType;
    int tag;
};
struct ReqSetService { // 12
    char DevId[128];
    char DevSn[128];
    char Target[128];
    int Type;
};
struct ReqDelService { // 13
    int Tid;
};
struct ReqSubUserDev { // 19
    char SubUser[128];
    char DevId[128];
    char DevSn[128];
};
struct ReqDelAlarms { // 46; the items stay the caller's
    int count;
    const ST_ALARM_MSG_T* items;
};
#pragma pack(pop)
static_assert(sizeof(ReqDownFile) == 396, "the download block is copied whole");

// Commands 7 and 26 take the account text itself as their block, 22 takes none.
// False for a command without a body rule.
bool BuildRequestBody(std::uint8_t command, const void* block, std::string* body, std::vector<std::uint8_t>* copy);

} // namespace tirvane
