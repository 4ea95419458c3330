/*
 * Drives miniupnpc to find a gateway and keeps what later requests need: its control URL, its
 * service type and this host's address towards it. Discovery fills a heap-allocated controller
 * that the caller owns, passes to the address and mapping calls, and hands back to be freed.
 * Arguments are checked before a request goes out. The two atomics are process-wide settings that
 * only discovery reads.
 */
#include "platform/nat/upnp.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

struct LNatUpnpController {
    UPNPUrls urls{};
    IGDdatas data{};
    char lanAddress[64] = "";
};

namespace {
std::atomic<int> g_working{1};
std::atomic<int> g_delayMs{2000};

bool ValidPort(int port) { return port > 0 && port <= 65535; }
bool ValidProtocol(const char* p) { return p && (std::strcmp(p, "TCP") == 0 || std::strcmp(p, "UDP") == 0); }
}

int LNat_Upnp_Discover(LNatUpnpController** controller)
{
    if (!controller)
        return -1;
    *controller = nullptr;
    // Read once at the start, so clearing the flag does not interrupt a discovery already under
    // way.
    if (!g_working.load())
        return -2;
    int error = 0;
    UPNPDev* devices = upnpDiscover(g_delayMs.load(), nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    if (!devices)
        return -3;
    auto* c = new LNatUpnpController;
    int status = UPNP_GetValidIGD(devices, &c->urls, &c->data, c->lanAddress, sizeof c->lanAddress);
    freeUPNPDevlist(devices);
    // 1 connected; 2 is what this library reports for a gateway that is not
    // connected or whose public address is reserved: the caller's address
    // comparison decides whether it is ours.
    if (status != 1 && status != 2) {
        // Any status but 0 means the URLs were filled in, and deleting the controller alone would
        // leak them.
        if (status != 0)
            FreeUPNPUrls(&c->urls);
        delete c;
        return -4;
    }
    *controller = c;
    return 0;
}

int LNat_Upnp_Get_Public_Ip(LNatUpnpController* controller, char* ip32)
{
    if (!controller || !ip32)
        return -1;
    ip32[0] = '\0';
    char address[40] = "";
    int rc = UPNP_GetExternalIPAddress(controller->urls.controlURL, controller->data.first.servicetype, address);
    if (rc != UPNPCOMMAND_SUCCESS)
        return rc == 0 ? -1 : rc;
    std::snprintf(ip32, 32, "%s", address);
    // An empty answer counts as a failure, so 0 comes only with a text in the buffer.
    return ip32[0] ? 0 : -1;
}

int LNat_Upnp_Set_Port_Mapping(LNatUpnpController* controller, const char* internalHost, int externalPort,
                               int internalPort, const char* protocol)
{
    if (!controller || !ValidPort(externalPort) || !ValidPort(internalPort) || !ValidProtocol(protocol))
        return -1;
    std::string ext = std::to_string(externalPort), in = std::to_string(internalPort);
    const char* host = internalHost && *internalHost ? internalHost : controller->lanAddress;
    // Lease "0" asks for a mapping without expiry: it outlives this process until it is removed.
    // The null remote host accepts traffic from any sender.
    int rc = UPNP_AddPortMapping(controller->urls.controlURL, controller->data.first.servicetype, ext.c_str(),
                                 in.c_str(), host, "Peldor", protocol, nullptr, "0");
    // The library's code is passed on, such as 718 for a conflicting mapping, so failures can be
    // positive: test for non-zero, not for negative.
    return rc == UPNPCOMMAND_SUCCESS ? 0 : (rc == 0 ? -1 : rc);
}

int LNat_Upnp_Remove_Port_Mapping(LNatUpnpController* controller, int externalPort, const char* protocol)
{
    if (!controller || !ValidPort(externalPort) || !ValidProtocol(protocol))
        return -1;
    std::string ext = std::to_string(externalPort);
    int rc = UPNP_DeletePortMapping(controller->urls.controlURL, controller->data.first.servicetype, ext.c_str(),
                                    protocol, nullptr);
    return rc == UPNPCOMMAND_SUCCESS ? 0 : (rc == 0 ? -1 : rc);
}

int LNat_Upnp_Controller_Free(LNatUpnpController** controller)
{
    if (!controller || !*controller)
        return 0;
    FreeUPNPUrls(&(*controller)->urls);
    delete *controller;
    *controller = nullptr;
    return 0;
}

int LNat_Upnp_SetIAmWorking(int working)
{
    g_working.store(working ? 1 : 0);
    return 0;
}

void LNat_Upnp_SetDiscoverDelay(int ms) { g_delayMs.store(ms > 0 ? ms : 2000); }
