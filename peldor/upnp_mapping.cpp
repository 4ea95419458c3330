/*
 * Finds a UPnP controller, keeps it for later calls and maps or removes TCP ports through it. The
 * functions that use the controller hold one spin lock for their whole run, library calls
 * included, so a slow discovery makes the others wait. A failed mapping or removal drops the
 * controller, and the next call discovers afresh.
 */
#include "peldor/upnp_mapping.h"

#include <atomic>
#include <cstring>

#include "peldor/check_engine.h"
#include "platform/nat/upnp.h"
#include "util/log.h"
#include "util/spin_lock.h"

namespace {
// The order must follow the members of UpnpApi.
const UpnpApi kLibrary = {LNat_Upnp_Discover,          LNat_Upnp_Get_Public_Ip,   LNat_Upnp_Set_Port_Mapping,
                          LNat_Upnp_Remove_Port_Mapping, LNat_Upnp_Controller_Free, LNat_Upnp_SetIAmWorking};
std::atomic<const UpnpApi*> g_api{&kLibrary};
volatile QoSpinWord g_upnpLock = 0;
LNatUpnpController* g_controller = nullptr; // under g_upnpLock

const UpnpApi& Api() { return *g_api.load(); }

// The caller must hold g_upnpLock; without a controller this does nothing.
void FreeLocked()
{
    if (g_controller)
        Api().freeController(&g_controller);
    g_controller = nullptr;
}

// With the lock held: a controller, discovering one when none is cached.
bool EnsureControllerLocked()
{
    if (g_controller)
        return true;
    LNatUpnpController* c = nullptr;
    int rc = Api().discover(&c);
    if (rc != 0 || !c) {
        QoWriteLog(QoLogD, "LNat_Upnp_Discover() Fail! ret=%d !", rc);
        return false;
    }
    g_controller = c;
    return true;
}
}

const UpnpApi* SetUpnpApi(const UpnpApi* api) { return g_api.exchange(api ? api : &kLibrary); }

bool UpnpAvailable(const char* gip)
{
    QoSpinHold hold(&g_upnpLock);
    // A cached controller answers at once, without a look at gip.
    if (g_controller)
        return true;
    if (!EnsureControllerLocked())
        return false;
    NatCheckState& s = NatState();
    // With no check running, the address is not asked for and the new controller is freed below.
    if (s.running.load()) {
        char pip[32] = "";
        int rc = Api().publicIp(g_controller, pip);
        // Ends the text even if the library filled the whole buffer.
        pip[sizeof pip - 1] = '\0';
        if (rc != 0) {
            QoWriteLog(QoLogD, "LNat_Upnp_Get_Public_Ip()  Fail! ret=%d !", rc);
        } else if (s.running.load()) {
            // Only an exact match of the router's public address with gip keeps the controller; a
            // null gip never matches.
            if (gip && std::strcmp(pip, gip) == 0)
                return true; // the controller stays cached
            QoWriteLog(QoLogD, "MultiRout gip=%s, upnp_pip=%s!", gip ? gip : "", pip);
        }
    }
    FreeLocked();
    return false;
}

bool UpnpSetTcpPortMap(int portA, int portB)
{
    QoSpinHold hold(&g_upnpLock);
    // Stays -1 when discovery fails, so that reads as a failed call too.
    int rc = -1;
    // portB is passed as the external port and portA as the internal one.
    if (EnsureControllerLocked())
        rc = Api().setMapping(g_controller, nullptr, portB, portA, "TCP");
    if (rc != 0)
        FreeLocked();
    return rc == 0;
}

bool UpnpRemoveTcpPortMap(int port)
{
    QoSpinHold hold(&g_upnpLock);
    int rc = -1;
    if (EnsureControllerLocked())
        rc = Api().removeMapping(g_controller, port, "TCP");
    if (rc != 0)
        FreeLocked();
    return rc == 0;
}

void UpnpClearController()
{
    QoSpinHold hold(&g_upnpLock);
    FreeLocked();
}

// Takes no lock, as no controller is involved.
int UpnpSetIAmWorking(int working) { return Api().setWorking(working); }
