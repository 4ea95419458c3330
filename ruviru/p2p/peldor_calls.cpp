/*
 * Returns one shared constant table, filled by position, so its entries must keep the order of
 * PeldorCalls' fields.
 */
#include "ruviru/p2p/peldor_calls.h"

#include "peldor/peldor.h"

const PeldorCalls& LinkedPeldorCalls()
{
    static const PeldorCalls calls = {
        &Peldor_UpnpSetIAmWorking, &Peldor_GetNatInfoBySock,  &Peldor_GetNatInfo,
        &Peldor_UpnpCanTcpPortMap, &Peldor_UpnpSetTcpPortMap, &Peldor_UpnpRemoveTcpPortMap,
        &Peldor_UpnpClearController, &Peldor_GetUdpPortMap,
    };
    return calls;
}
