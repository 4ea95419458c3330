// The Peldor exports the stack calls, as one table. The default table is the
// linked libpeldor.so; tests put their own functions in to play a NAT or a router.
#pragma once

#include "peldor/nat_info.h"

struct PeldorCalls {
    int (*UpnpSetIAmWorking)(int working);
    bool (*GetNatInfoBySock)(S_NatInfo* out);
    S_NatInfo (*GetNatInfo)();
    bool (*UpnpCanTcpPortMap)(const char* lip, int portA, int portB);
    bool (*UpnpSetTcpPortMap)(int portA, int portB);
    bool (*UpnpRemoveTcpPortMap)(int port);
    void (*UpnpClearController)();
    int (*GetUdpPortMap)(const char* host, int port, int udpSocket);
};

// libpeldor.so's own functions.
const PeldorCalls& LinkedPeldorCalls();
