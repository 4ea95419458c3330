// This computer's IPv4 addresses, in interface order: interfaces that are up and
// not loopback; loopback only when nothing else exists. Tests and hosts with
// several networks may put their own list in place.
//
// Threads: set the provider before other threads classify.
#pragma once

#include <netinet/in.h>

#include <vector>

using LocalAddressProvider = std::vector<in_addr> (*)();

std::vector<in_addr> LocalIPv4Addresses();
// A null provider restores the interface list. Returns the previous provider.
LocalAddressProvider SetLocalAddressProvider(LocalAddressProvider provider);
