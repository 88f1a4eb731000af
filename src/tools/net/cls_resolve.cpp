// SPDX-License-Identifier: MIT
#include "tools/net/cls_resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace velmaro {

void clsResolve::tell(const char *text) const
{
    // Without a sink, failures produce no notice and only the empty result shows them.
    if (notify_)
        notify_(Notice {Notice::Icon::Critical, {}, text});
}

std::string clsResolve::GetIPFromHostName(const std::string &hostName) const
{
    addrinfo hints {};
    // AF_INET limits results to IPv4 addresses, and only the first entry of the list is used.
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    if (hostName.empty() || ::getaddrinfo(hostName.c_str(), nullptr, &hints, &found) != 0 || !found)
        return {};
    const auto *addr = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr->sin_addr, text, sizeof text);
    ::freeaddrinfo(found);
    return text;
}

std::string clsResolve::GetHostNameFromIP(const std::string &address) const
{
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        tell("Invalid IP address");
        return {};
    }
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes the call fail when no name is registered, instead of returning the address
    // in numeric form.
    if (::getnameinfo(reinterpret_cast<sockaddr *>(&addr), sizeof addr, host, sizeof host, nullptr,
            0, NI_NAMEREQD)
        != 0) {
        tell("Call to gethostbyaddr failed.");
        return {};
    }
    return host;
}

} // namespace velmaro
