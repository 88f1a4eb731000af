// SPDX-License-Identifier: MIT
#pragma once

// The ping and name-resolver windows' control names (see ui/control_names.h).

namespace velmaro::ping_controls {

inline constexpr char kAddressBox[] = "Text1";
inline constexpr char kEchoDataBox[] = "Text2";
inline constexpr char kPingButton[] = "Command1";
inline constexpr char kCancelButton[] = "Command2";
// Status, address, round trip, size, data returned, data pointer.
inline constexpr char kResultCaptions[] = "Label3";
inline constexpr char kResultBoxes[] = "Text3";

} // namespace velmaro::ping_controls

namespace velmaro::host_name_controls {

inline constexpr char kNameToResolveBox[] = "Text1";
inline constexpr char kAddressFoundBox[] = "Text2";
inline constexpr char kAddressToResolveBox[] = "Text3";
inline constexpr char kNameFoundBox[] = "Text4";
inline constexpr char kGetAddressButton[] = "Command1";
inline constexpr char kGetNameButton[] = "Command2";
inline constexpr char kCancelNameLookUpButton[] = "Command3";
inline constexpr char kCancelAddressLookUpButton[] = "Command4";

} // namespace velmaro::host_name_controls
