// SPDX-License-Identifier: MIT
#pragma once

// Modem-line states carried between two bridges as in-band text: "LED Array: KX" followed by a
// four-character code such as "RTS1".

#include <optional>
#include <string>
#include <string_view>

namespace velmaro {

inline constexpr std::string_view kLineStateTag = "LED Array: KX";

// The message announcing a modem-input change, and its log text. kind is the serial event kind
// (3 CTS, 4 DSR, 5 DCD, 6 ring); level the input's present level (ignored for a ring).
struct LineStateAnnouncement
{
    std::string message;
    std::string logText;
};
std::optional<LineStateAnnouncement> AnnounceLineState(int kind, bool level);

bool IsLineStateMessage(std::string_view block);

// What a received message asks of the local outputs.
struct LineStateRequest
{
    enum class Output { None, Rts, Dtr } output = Output::None;
    bool level = false;
};
// Reads the code (characters 14 to 17); anything after it is ignored.
LineStateRequest ParseLineState(std::string_view block);

// The log text of an applied change: " [TCP -> COM (Line)]: RTS ON" and its siblings.
std::string AppliedLineStateText(const LineStateRequest &request);

} // namespace velmaro
