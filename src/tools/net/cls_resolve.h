// SPDX-License-Identifier: MIT
#pragma once

// Name look-ups both ways through the system's resolver (IPv4).

#include "codecs/codec_error.h"

#include <functional>
#include <string>

namespace velmaro {

class clsResolve
{
public:
    using NoticeSink = std::function<void(const Notice &)>;
    explicit clsResolve(NoticeSink notify = {})
        : notify_(std::move(notify))
    { }

    // The host's first IPv4 address in dotted form, or empty text (no message) when not found.
    std::string GetIPFromHostName(const std::string &hostName) const;
    // The name registered for the address, or empty text after a message.
    std::string GetHostNameFromIP(const std::string &address) const;

private:
    void tell(const char *text) const;
    NoticeSink notify_;
};

} // namespace velmaro
