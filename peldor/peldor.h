// Peldor, the NAT probe library: its 14 flat exports.
#pragma once

#include "peldor/nat_info.h"

#define PELDOR_API extern "C" __attribute__((visibility("default")))

PELDOR_API S_NatInfo Peldor_GetNatInfo();
PELDOR_API bool Peldor_GetNatInfo2(S_NatInfo* out);
PELDOR_API bool Peldor_GetNatInfoBySock(S_NatInfo* out);
PELDOR_API int Peldor_GetUdpPortMap(const char* host, int port, int udpSocket);
PELDOR_API int Peldor_SetLogFile(const char* path, int stamps, int daily);
// 0; -1 no program folder, -2 no configuration, -3 sockets, -4 check thread, -5 query listener.
PELDOR_API int Peldor_Start();
PELDOR_API int Peldor_Stop();
PELDOR_API int Peldor_Test();
PELDOR_API bool Peldor_UpnpAvailable(const char* gip);
PELDOR_API bool Peldor_UpnpCanTcpPortMap(const char* lip, int portA, int portB);
PELDOR_API void Peldor_UpnpClearController();
PELDOR_API bool Peldor_UpnpRemoveTcpPortMap(int port);
PELDOR_API int Peldor_UpnpSetIAmWorking(int working);
PELDOR_API bool Peldor_UpnpSetTcpPortMap(int portA, int portB);
