/*
 * Lists the local IPv4 addresses, from an installed provider if there is one and otherwise from
 * the system's interfaces.
 */
#include "peldor/local_addresses.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <atomic>

namespace {
std::atomic<LocalAddressProvider> g_provider{nullptr};

std::vector<in_addr> InterfaceAddresses()
{
    std::vector<in_addr> other, loopback;
    ifaddrs* list = nullptr;
    // A failed query gives an empty list, so callers must expect no addresses.
    if (getifaddrs(&list) != 0)
        return other;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr, so this is tested before the family
        // is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP))
            continue;
        in_addr a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
        if (i->ifa_flags & IFF_LOOPBACK)
            loopback.push_back(a);
        else
            other.push_back(a);
    }
    freeifaddrs(list);
    return other.empty() ? loopback : other;
}
}

std::vector<in_addr> LocalIPv4Addresses()
{
    LocalAddressProvider p = g_provider.load();
    return p ? p() : InterfaceAddresses();
}

LocalAddressProvider SetLocalAddressProvider(LocalAddressProvider provider) { return g_provider.exchange(provider); }
