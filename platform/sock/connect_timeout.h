// A TCP connect that waits no longer than the caller allows: a host that drops
// every packet would otherwise hold the caller for the kernel's two minutes.
#pragma once

#include <netinet/in.h>

// Connects the TCP socket fd to address, waiting at most timeoutMs (<= 0: as
// long as the kernel tries). The socket keeps its blocking mode. On failure
// errno tells why (ETIMEDOUT when the time ran out).
bool ConnectWithTimeout(int fd, const sockaddr_in& address, int timeoutMs);
