// SPDX-License-Identifier: MIT
#pragma once

// The traffic monitor's control names (see ui/control_names.h).

namespace velmaro::traffic_controls {

inline constexpr char kRatePlot[] = "picRates";
inline constexpr char kComToNetLabel[] = "lblComToNet";
inline constexpr char kNetToComLabel[] = "lblNetToCom";
inline constexpr char kClientsLabel[] = "lblClients";
inline constexpr char kModbusLabel[] = "lblModbus";

} // namespace velmaro::traffic_controls
