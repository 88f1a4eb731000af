// SPDX-License-Identifier: MIT
#include "bridge/framing/line_state.h"

#include "bridge/framing/comm_events.h"

#include <algorithm>

namespace velmaro {

// The device behind the port drives our modem inputs, so the message names the device's line. A
// ring always gives "RIR1" and "RING ON", whatever the level. Any other kind, send and receive
// included, gives nothing. For example, kind 3 at level true gives "LED Array: KXRTS1" and " [COM
// -> TCP (Line)]: RTS ON".
std::optional<LineStateAnnouncement> AnnounceLineState(int kind, bool level)
{
    // The device behind the port drives our CTS with its RTS and our DSR with its DTR: the
    // message names the device's own line.
    const char *name = nullptr;
    switch (kind) {
    case ComEvCTS:
        name = "RTS";
        break;
    case ComEvDSR:
        name = "DTR";
        break;
    case ComEvCD:
        name = "DCD";
        break;
    case ComEvRing:
        return LineStateAnnouncement {
            std::string(kLineStateTag) + "RIR1", " [COM -> TCP (Line)]: RING ON"};
    default:
        return std::nullopt;
    }
    return LineStateAnnouncement {std::string(kLineStateTag) + name + (level ? "1" : "0"),
        std::string(" [COM -> TCP (Line)]: ") + name + (level ? " ON" : " OFF")};
}

bool IsLineStateMessage(std::string_view block)
{
    // 13 is the length of kLineStateTag. A shorter block gives a shorter view, which never
    // compares equal.
    return block.substr(0, 13) == kLineStateTag;
}

LineStateRequest ParseLineState(std::string_view block)
{
    // The min keeps substr in range for blocks shorter than the tag, and the count of 4 drops
    // anything after the code.
    const std::string_view code = block.substr(std::min<std::size_t>(13, block.size()), 4);
    LineStateRequest r;
    if (code == "RTS1" || code == "RTS0")
        r.output = LineStateRequest::Output::Rts;
    else if (code == "DTR1" || code == "DTR0")
        r.output = LineStateRequest::Output::Dtr;
    // The level is read even when the code names no output. A code shorter than four characters
    // gives false.
    r.level = code.size() == 4 && code[3] == '1';
    return r;
}

std::string AppliedLineStateText(const LineStateRequest &r)
{
    const char *name = r.output == LineStateRequest::Output::Rts ? "RTS" : "DTR";
    return std::string(" [TCP -> COM (Line)]: ") + name + (r.level ? " ON" : " OFF");
}

} // namespace velmaro
