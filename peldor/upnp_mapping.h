// UPnP port mapping through the UPnP library, with one cached controller.
//
// Threads: any thread; the UPnP spin word guards the controller and every
// library call made with it.
#pragma once

struct LNatUpnpController;

// The library calls, replaceable so that tests never send discovery traffic
// outside a namespace they made.
struct UpnpApi {
    int (*discover)(LNatUpnpController** controller);
    int (*publicIp)(LNatUpnpController* controller, char* ip32);
    int (*setMapping)(LNatUpnpController* controller, const char* internalHost, int externalPort, int internalPort,
                      const char* protocol);
    int (*removeMapping)(LNatUpnpController* controller, int externalPort, const char* protocol);
    int (*freeController)(LNatUpnpController** controller);
    int (*setWorking)(int working);
};

// Null restores the real library. Returns the previous table.
const UpnpApi* SetUpnpApi(const UpnpApi* api);

bool UpnpAvailable(const char* gip);
bool UpnpSetTcpPortMap(int portA, int portB);
bool UpnpRemoveTcpPortMap(int port);
void UpnpClearController();
int UpnpSetIAmWorking(int working);
