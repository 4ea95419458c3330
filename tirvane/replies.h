// Reply bodies into records: pure functions from bytes to records (no socket,
// thread or log inside), and the "Serlist" server list of a device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tirvane/wanapi.h"

namespace tirvane {

// Looks a host name up; writes the first IPv4 address as dotted text (at most 31
// characters) and returns true, or returns false. Injected so tests do no lookups.
using Resolver = std::function<bool(const std::string& host, std::string* dotted)>;
// getaddrinfo, IPv4 only.
bool ResolveWithSystem(const std::string& host, std::string* dotted);

struct ServerEntry {
    std::string address; // dotted IPv4, empty when absent or unresolved
    std::uint16_t port = 0;
};

// "p2p@host:port,tran@host:port," -> the P2P and relay servers.
void ParseSerlist(const std::string& list, const Resolver& resolve, ServerEntry* p2p, ServerEntry* relay);

// Each parser fails (false) when the body has no root element; a root without
// repeated children gives an empty result.
bool ParseDevList(const std::uint8_t* body, std::size_t length, const Resolver& resolve,
                  std::vector<ST_DEV_INFO_T>* out);
bool ParseDevState(const std::uint8_t* body, std::size_t length, ST_DEV_STATE_T* out);
bool ParseDevsState(const std::uint8_t* body, std::size_t length, std::vector<ST_DEV_INFO_T>* out);
bool ParseAlarmList(const std::uint8_t* body, std::size_t length, std::vector<ST_ALARM_MSG_T>* out);
bool ParseServiceList(const std::uint8_t* body, std::size_t length, std::vector<ST_DEV_SERVICE>* out);
bool ParseGroupList(const std::uint8_t* body, std::size_t length, std::vector<ST_GROUP_INFO_T>* out);

} // namespace tirvane
