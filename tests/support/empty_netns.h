// SPDX-License-Identifier: MIT
#pragma once

// Puts the calling thread into a network namespace of its own until the object goes. Its only
// interface, loopback, is down: every connect and send fails at once with "network unreachable"
// and nothing leaves the machine. Sockets made meanwhile stay in that namespace. Needs the right
// to make namespaces (root); entered() says whether it worked.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

class EmptyNetworkNamespace
{
public:
    EmptyNetworkNamespace()
    {
        original_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        entered_ = original_ >= 0 && ::unshare(CLONE_NEWNET) == 0;
    }
    ~EmptyNetworkNamespace()
    {
        if (entered_)
            ::setns(original_, CLONE_NEWNET);
        if (original_ >= 0)
            ::close(original_);
    }
    EmptyNetworkNamespace(const EmptyNetworkNamespace &) = delete;
    EmptyNetworkNamespace &operator=(const EmptyNetworkNamespace &) = delete;

    bool entered() const { return entered_; }

private:
    int original_ = -1;
    bool entered_ = false;
};
