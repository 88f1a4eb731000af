// SPDX-License-Identifier: MIT
#pragma once

// Pieces both benchmarks use: a pseudo-terminal pair and a free loopback port.

#include "support/pseudo_terminal.h"

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

// The serial line: a raw pseudo-terminal pair, shared with the tests.
using Pty = velmaro::PseudoTerminal;

// The folder of this benchmark's program: the programs it measures are built beside it.
inline std::string programDir()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    path[n] = '\0';
    const std::string dir(path);
    return dir.substr(0, dir.rfind('/'));
}

// A number of /proc/PID/status ("VmRSS:" in KiB, "Threads:"); -1 when it is not there.
inline long procStatusNumber(pid_t pid, const std::string &field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(field.size()));
    }
    return -1;
}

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
