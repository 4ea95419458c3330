// Reply bodies from the network through every parser. Input: one byte choosing the
// parser, then the body.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tirvane/replies.h"
#include "tirvane/wire.h"

namespace {
bool NoLookup(const std::string&, std::string*) { return false; }

template <std::size_t N> void CheckText(const char (&field)[N])
{
    if (strnlen(field, N) >= N) __builtin_trap(); // every text keeps its NUL
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::uint8_t* body = data + 1;
    const std::size_t length = size - 1;
    using namespace tirvane;
    switch (data[0] % 8) {
    case 0: {
        std::vector<ST_DEV_INFO_T> r;
        ParseDevList(body, length, NoLookup, &r);
        for (auto& d : r) {
            CheckText(d.DevId);
            CheckText(d.Locat);
            CheckText(d.P2PSvr);
            CheckText(d.ChnName[3]);
        }
        break;
    }
    case 1: {
        ST_DEV_STATE_T s;
        ParseDevState(body, length, &s);
        CheckText(s.SVer);
        break;
    }
    case 2: {
        std::vector<ST_DEV_INFO_T> r;
        ParseDevsState(body, length, &r);
        break;
    }
    case 3: {
        std::vector<ST_ALARM_MSG_T> r;
        ParseAlarmList(body, length, &r);
        for (auto& m : r) CheckText(m.Time);
        break;
    }
    case 4: {
        std::vector<ST_DEV_SERVICE> r;
        ParseServiceList(body, length, &r);
        break;
    }
    case 5: {
        std::vector<ST_GROUP_INFO_T> r;
        ParseGroupList(body, length, &r);
        break;
    }
    case 6: {
        ServerEntry p2p, relay;
        ParseSerlist(std::string(reinterpret_cast<const char*>(body), length), NoLookup, &p2p, &relay);
        if (p2p.address.size() > 31 || relay.address.size() > 31) __builtin_trap();
        break;
    }
    default: {
        SkHeader h;
        DecodeHeader(std::span<const std::uint8_t>(body, length), &h);
        break;
    }
    }
    return 0;
}
