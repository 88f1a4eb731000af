// SPDX-License-Identifier: MIT
#pragma once

// Plain blocking TCP clients on 127.0.0.1, for tests that need what Qt's sockets hide: a client
// that never reads, or one that leaves with a reset.

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dirent.h>

// A connected socket, or -1.
inline int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A listening socket on 127.0.0.1 at a port the system picks (given back in `port`), or -1.
// `receiveBuffer` > 0 makes the connections it accepts take in little.
inline int listenOnLoopback(int &port, int backlog = 8, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// Closes with a reset instead of the orderly FIN.
inline void resetClose(int fd)
{
    linger l {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

// A TCP connection from a given loopback address (127.0.0.2 or ::2 stands for another machine)
// to `to`:port, or -1 when it is refused. Both addresses are of one family.
inline int connectBetween(const char *from, const char *to, int port)
{
    const bool v6 = std::strchr(to, ':') != nullptr;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr_storage local {}, remote {};
    socklen_t length = 0;
    if (v6) {
        auto &l = reinterpret_cast<sockaddr_in6 &>(local);
        auto &r = reinterpret_cast<sockaddr_in6 &>(remote);
        l.sin6_family = r.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, from, &l.sin6_addr);
        ::inet_pton(AF_INET6, to, &r.sin6_addr);
        r.sin6_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof(sockaddr_in6);
    } else {
        auto &l = reinterpret_cast<sockaddr_in &>(local);
        auto &r = reinterpret_cast<sockaddr_in &>(remote);
        l.sin_family = r.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &l.sin_addr);
        ::inet_pton(AF_INET, to, &r.sin_addr);
        r.sin_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof(sockaddr_in);
    }
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), length) != 0
        || ::connect(fd, reinterpret_cast<sockaddr *>(&remote), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The descriptors this process holds.
inline std::vector<int> OwnDescriptors()
{
    std::vector<int> fds;
    if (DIR *dir = ::opendir("/proc/self/fd")) {
        while (const dirent *entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.')
                fds.push_back(std::atoi(entry->d_name));
        }
        ::closedir(dir);
    }
    return fds;
}

// The program under test runs in the test's own process, so its end of a loopback connection is
// a descriptor here too: the one whose addresses mirror those of `fd`, or -1.
inline int ProgramsEndOf(int fd)
{
    sockaddr_storage local {}, peer {};
    socklen_t localLen = sizeof local, peerLen = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLen) != 0
        || ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLen) != 0)
        return -1;
    for (const int other : OwnDescriptors()) {
        sockaddr_storage l {}, p {};
        socklen_t lLen = sizeof l, pLen = sizeof p;
        if (other == fd || ::getsockname(other, reinterpret_cast<sockaddr *>(&l), &lLen) != 0
            || ::getpeername(other, reinterpret_cast<sockaddr *>(&p), &pLen) != 0)
            continue;
        if (lLen == peerLen && pLen == localLen && std::memcmp(&l, &peer, lLen) == 0
            && std::memcmp(&p, &local, pLen) == 0)
            return other;
    }
    return -1;
}

// True once the program has read everything sent on `fd` from the system: none of it waits in
// `fd`'s send queue (the program's end received it all) nor unread at the program's end.
inline bool ReadByTheProgram(int fd)
{
    const int programs = ProgramsEndOf(fd);
    int unsent = 0, unread = 0;
    return programs >= 0 && ::ioctl(fd, TIOCOUTQ, &unsent) == 0 && unsent == 0
        && ::ioctl(programs, FIONREAD, &unread) == 0 && unread == 0;
}

// True when no datagram (an empty one included) waits unread at the program's UDP socket bound
// to `port` on this machine's loopback or any address.
inline bool NoDatagramWaitsAt(int port)
{
    for (const int fd : OwnDescriptors()) {
        int type = 0;
        socklen_t typeLen = sizeof type;
        sockaddr_storage a {};
        socklen_t aLen = sizeof a;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLen) != 0 || type != SOCK_DGRAM
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &aLen) != 0)
            continue;
        const auto bound = a.ss_family == AF_INET6
            ? ntohs(reinterpret_cast<const sockaddr_in6 &>(a).sin6_port)
            : ntohs(reinterpret_cast<const sockaddr_in &>(a).sin_port);
        if (bound != port)
            continue;
        char c;
        return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN;
    }
    return false;
}
