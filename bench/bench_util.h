// SPDX-License-Identifier: MIT
#pragma once

// Pieces both benchmarks use: a pseudo-terminal pair and a free loopback port.

#include "support/pseudo_terminal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

// The serial line: a raw pseudo-terminal pair, shared with the tests.
using Pty = velmaro::PseudoTerminal;

inline int freePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

} // namespace bench
