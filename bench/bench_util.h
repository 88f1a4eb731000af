// SPDX-License-Identifier: MIT
#pragma once

// Pieces both benchmarks use: a pseudo-terminal pair and a free loopback port.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace bench {

struct Pty
{
    int master = -1, slave = -1;
    std::string device;
    Pty()
    {
        char n[256];
        termios raw {};
        cfmakeraw(&raw);
        openpty(&master, &slave, n, &raw, nullptr);
        device = n;
    }
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }
};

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
