// SPDX-License-Identifier: MIT
#pragma once

#include "bridge/telnet.h"

#include <set>
#include <string>

namespace velmaro {

struct TelnetClient
{
    telnet::Reader reader;
    std::set<unsigned char> willSent, doSent; // options agreed, each answered once
    unsigned char modemMask = 0xFF;
    unsigned char lineMask = 0;
    bool comPort = false; // the client said WILL COM-PORT-OPTION
    bool suspended = false; // FLOWCONTROL-SUSPEND: data waits in `held`
    std::string held;
};

} // namespace velmaro
