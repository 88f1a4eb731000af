// SPDX-License-Identifier: MIT
#pragma once

// The main window's control names (see ui/control_names.h).

namespace velmaro::main_controls {

// Settings column.
inline constexpr char kComLists[] = "Combo1"; // 0 port, 1 baud, 2 parity, 3 data, 4 stop, 5 flow
inline constexpr char kRoleButtons[] = "Option1"; // 0 TCP server, 1 TCP client
inline constexpr char kAddressCaptions[] = "Label3"; // captions of the two boxes below
inline constexpr char kAddressBoxes[] = "Text1"; // 0 IP address, 1 TCP port
inline constexpr char kUdpCheck[] = "Check1"; // "Use UDP instead of TCP"
inline constexpr char kActivateButton[] = "Command1"; // Activate / De-activate

// Log column.
inline constexpr char kModeButtons[] = "Option3"; // 0 Bridging, 1 Debugging
inline constexpr char kClearLogButton[] = "Command2";
inline constexpr char kSendTargetButtons[] = "Option4"; // 0 TCP/IP, 1 COM
inline constexpr char kSendHint[] = "Label4"; // how to type the data to send
inline constexpr char kSendBoxes[] = "Text2"; // 0 data, 1 control codes (hex)
inline constexpr char kSendButton[] = "Command4";
inline constexpr char kFormatButtons[] = "Option2"; // Hex, Dec, Oct, Bin, ASCII
inline constexpr char kLedPictures[] = "imgLED"; // the lamps, in the order of the Led enum
inline constexpr char kLedLabels[] = "labLEDs";

} // namespace velmaro::main_controls
