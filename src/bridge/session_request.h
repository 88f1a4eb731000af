// SPDX-License-Identifier: MIT
#pragma once

// What a session is asked to be: the serial line, the role and the addresses. The window builds
// one from its controls, the services from their settings and options; the engine reads no
// control and writes no setting.

#include "settings/settings.h"

#include <string>

namespace velmaro {

// The serial line as the six COM lists show it.
struct ComSelections
{
    std::string port; // the COM list's text: a device name or path, or rfc2217://host:port
    std::string baud; // "9600"
    std::string parity; // "None", "Even", ...
    std::string dataBits; // "8"
    std::string stopBits; // "1", "1.5", "2"
    std::string flow; // "None", "Xon/Xoff", "RTS/CTS", "Both"
    int flowIndex = -1; // -1: no selection

    // "9600,N,8,1"
    std::string lineSettings() const
    {
        return baud + "," + (parity.empty() ? std::string() : parity.substr(0, 1)) + "," + dataBits
            + "," + stopBits;
    }
};

struct SessionRequest
{
    ComSelections com;
    NetworkMode role = NetworkMode::TcpServer;
    // Server roles: the address shown for this PC; client roles: the server's address.
    std::string address;
    std::string port; // the local port (servers) or the server's (clients), as typed
    // The TCP client role's server may be a host name or an IPv6 address (the services); the
    // window's address box takes a dotted IPv4 address only.
    bool hostNames = false;

    bool isServer() const
    {
        return role == NetworkMode::TcpServer || role == NetworkMode::UdpServer;
    }
    bool isUdp() const { return role == NetworkMode::UdpServer || role == NetworkMode::UdpClient; }
};

} // namespace velmaro
