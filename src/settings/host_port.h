// SPDX-License-Identifier: MIT
#pragma once

// The server of the TCP client role as the services take it: "HOST:PORT", where HOST is a host
// name ("plc.example", "localhost"), a dotted IPv4 address or an IPv6 address in brackets
// ("[::1]:502", "[fe80::1%eth0]:502"). Pure text rules; names are resolved when the connection is
// made.

#include <string>
#include <string_view>

namespace velmaro {

struct HostPort
{
    std::string host; // without the brackets
    std::string port;
};

// Splits "HOST:PORT" and checks both parts. Returns what is wrong in words ("an IPv6 address
// goes in brackets: [::1]:7999"), or an empty text when `out` holds the parts.
std::string ParseHostPort(std::string_view text, HostPort &out);

// A host name as DNS and /etc/hosts take it: labels of letters, digits and hyphens (not at a
// label's ends), 1 to 63 characters each, separated by dots, 253 characters at most, and not
// all digits and dots (that is an IPv4 address, good or bad).
bool IsHostName(std::string_view text);

// What the TCP client role may connect to: an IPv4 or IPv6 address (without brackets), or a
// host name.
bool IsRemoteHost(std::string_view text);

// "host:port", with an IPv6 address in brackets: "[::1]:502", "127.0.0.1:502", "plc:502".
std::string HostPortText(std::string_view host, std::string_view port);

} // namespace velmaro
