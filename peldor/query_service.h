// The local NAT query service: a TCP listener on 127.0.0.1 that sends the
// cached 69-byte NAT record to every client that connects, and the client side.
//
// Threads: start and stop belong to the library's start/stop (one caller at a
// time); the accept thread owns the connections it accepts. The listen socket
// is shut down to wake the thread, joined, then closed.
#pragma once

#include "peldor/nat_info.h"

// 0, or -20 (socket), -30 (bind), -40 (listen), -50 (thread).
int Start_TcpListen();
void Stop_TcpListen();

// Connects to the query port and reads one record. The answering process must
// run as root or as this user: any local user could bind the port while the
// service is down.
bool QueryNatInfoBySock(S_NatInfo* out);
