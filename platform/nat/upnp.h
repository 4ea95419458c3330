// The UPnP library the NAT probe uses: find the Internet gateway, read its
// public address, add and remove port mappings. Built on miniupnpc.
// Every call returns 0 on success.
//
// Threads: a controller belongs to whoever holds it (the probe keeps it under
// its UPnP lock); the "I am working" flag is atomic.
#pragma once

struct LNatUpnpController;

// Finds a valid gateway (one that answers "connected", or connected with a
// reserved public address: the caller compares addresses). Refused while the
// working flag is 0.
int LNat_Upnp_Discover(LNatUpnpController** controller);
// The gateway's public IPv4 address as dotted text into a 32-byte buffer.
int LNat_Upnp_Get_Public_Ip(LNatUpnpController* controller, char* ip32);
// Maps externalPort on the gateway to internalPort of internalHost (null: this
// host's address towards the gateway). protocol "TCP" or "UDP".
int LNat_Upnp_Set_Port_Mapping(LNatUpnpController* controller, const char* internalHost, int externalPort,
                               int internalPort, const char* protocol);
int LNat_Upnp_Remove_Port_Mapping(LNatUpnpController* controller, int externalPort, const char* protocol);
// Frees *controller and sets it to null; a null controller is fine.
int LNat_Upnp_Controller_Free(LNatUpnpController** controller);
// 1: the library may work; 0: discoveries are refused (the probe is stopping).
int LNat_Upnp_SetIAmWorking(int working);
// How long a discovery listens for gateways (ms; default 2000).
void LNat_Upnp_SetDiscoverDelay(int ms);
