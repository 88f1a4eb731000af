// SPDX-License-Identifier: MIT
#include "settings/host_port.h"

#include "settings/setting_keys.h"

#include <charconv>

namespace velmaro {

namespace {

// Accepts only plain decimal digits from 0 to 65535: `from_chars` stops at the first non-digit, so
// "50x" fails the end check, "-1" parses but fails n >= 0, and "+5" or empty text fail outright.
bool IsPortText(std::string_view text)
{
    int n = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && n >= 0
        && n <= 65535;
}

// Tests the ASCII ranges directly, so the result never depends on the locale.
bool IsAsciiAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// An IPv6 address, with a zone ("fe80::1%eth0") too.
bool IsIpv6Address(std::string_view text)
{
    // The zone is everything after the first '%'. It must be non-empty and made of letters,
    // digits, '.', '-' or '_'. The address before it must hold a ':', which keeps a dotted IPv4
    // address out even though `IsIpAddress` takes both families.
    const std::size_t zone = text.find('%');
    if (zone != std::string_view::npos) {
        const std::string_view name = text.substr(zone + 1);
        if (name.empty())
            return false;
        for (char c : name) {
            if (!IsAsciiAlnum(c) && c != '.' && c != '-' && c != '_')
                return false;
        }
        text = text.substr(0, zone);
    }
    return text.find(':') != std::string_view::npos && IsIpAddress(text);
}

} // namespace

bool IsHostName(std::string_view text)
{
    // Strips the trailing dot before the length test, so "plc.example." counts as 11 characters.
    if (!text.empty() && text.back() == '.')
        text.remove_suffix(1); // a fully qualified name: "plc.example."
    if (text.empty() || text.size() > 253)
        return false;
    if (text.find_first_not_of("0123456789.") == std::string_view::npos)
        return false; // an IPv4 address, or a broken one: never a name
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos)
            dot = text.size();
        const std::string_view label = text.substr(start, dot - start);
        // An empty label rejects "a..b", ".plc" and a second trailing dot.
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label) {
            if (!IsAsciiAlnum(c) && c != '-')
                return false;
        }
        if (dot == text.size())
            return true;
        start = dot + 1;
    }
}

bool IsRemoteHost(std::string_view text)
{
    // Any colon means an IPv6 address, optionally with a zone; "host:502" therefore fails here
    // rather than passing as a name.
    if (text.find(':') != std::string_view::npos)
        return IsIpv6Address(text);
    return IsIpAddress(text) || IsHostName(text);
}

// `out` is written only when every check passes. Port 0 is accepted here. Example: "[::1]:502"
// gives close = 4, host "::1" and port "502"; "plc:502" splits at the last colon into "plc" and
// "502".
std::string ParseHostPort(std::string_view text, HostPort &out)
{
    std::string_view host;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return "an IPv6 address in brackets is followed by :PORT, e.g. [::1]:502";
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        if (!IsIpv6Address(host))
            return "'" + std::string(host) + "' in brackets is not an IPv6 address";
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return "the port is missing: HOST:PORT, e.g. 192.168.1.20:4001";
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) {
            // "::1:7999" could be the address ::1 and port 7999, or the address ::1:7999 with no
            // port: brackets say which.
            return "an IPv6 address goes in brackets: [" + std::string(host)
                + "]:" + std::string(port);
        }
        if (host.empty())
            return "the host is missing: HOST:PORT, e.g. 192.168.1.20:4001";
        if (!IsRemoteHost(host))
            return "'" + std::string(host) + "' is neither an IP address nor a host name";
    }
    if (!IsPortText(port))
        return "the port is a number from 0 to 65535, not '" + std::string(port) + "'";
    out.host = std::string(host);
    out.port = std::string(port);
    return {};
}

std::string HostPortText(std::string_view host, std::string_view port)
{
    // The bracket rule matches `ParseHostPort`, so the text it builds parses back to the same host
    // and port. The 3 reserved characters are '[', ']' and ':'.
    const bool brackets = host.find(':') != std::string_view::npos;
    std::string text;
    text.reserve(host.size() + port.size() + 3);
    if (brackets)
        text += '[';
    text += host;
    if (brackets)
        text += ']';
    text += ':';
    text += port;
    return text;
}

} // namespace velmaro
