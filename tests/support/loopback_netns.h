// SPDX-License-Identifier: MIT
#pragma once

// Puts the calling thread into a network namespace of its own until the object goes, with its
// loopback interface up and given more IPv6 addresses (::2 stands for another machine on an IPv6
// network). Nothing there reaches the machine's own network. Sockets made meanwhile stay in that
// namespace. Needs the right to make namespaces (root); ready() says whether it worked.

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

class LoopbackNetworkNamespace
{
public:
    explicit LoopbackNetworkNamespace(std::initializer_list<const char *> ipv6Addresses)
    {
        original_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        entered_ = original_ >= 0 && ::unshare(CLONE_NEWNET) == 0;
        if (!entered_)
            return;
        ready_ = loopbackUp();
        for (const char *address : ipv6Addresses)
            ready_ = ready_ && addIpv6(address);
    }
    ~LoopbackNetworkNamespace()
    {
        if (entered_)
            ::setns(original_, CLONE_NEWNET);
        if (original_ >= 0)
            ::close(original_);
    }
    LoopbackNetworkNamespace(const LoopbackNetworkNamespace &) = delete;
    LoopbackNetworkNamespace &operator=(const LoopbackNetworkNamespace &) = delete;

    bool ready() const { return ready_; }

private:
    static bool loopbackUp()
    {
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request {};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        up = up && ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
        if (s >= 0)
            ::close(s);
        return up;
    }
    // The kernel's in6_ifreq.
    struct Ipv6InterfaceRequest
    {
        in6_addr address;
        std::uint32_t prefixLength;
        int interfaceIndex;
    };
    static bool addIpv6(const char *text)
    {
        Ipv6InterfaceRequest request {};
        if (::inet_pton(AF_INET6, text, &request.address) != 1)
            return false;
        request.prefixLength = 128;
        request.interfaceIndex = static_cast<int>(::if_nametoindex("lo"));
        const int s = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const bool added = s >= 0 && ::ioctl(s, SIOCSIFADDR, &request) == 0;
        if (s >= 0)
            ::close(s);
        return added;
    }

    int original_ = -1;
    bool entered_ = false;
    bool ready_ = false;
};
