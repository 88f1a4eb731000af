// SPDX-License-Identifier: MIT
#pragma once

// The options dialog's control names (see ui/control_names.h).

namespace velmaro::options_controls {

// The tab control's object name. The constants below are grouped under the headings of its pages.
inline constexpr char kTabs[] = "SSTab1";

// General.
inline constexpr char kClearLogOnOpenCheck[] = "Check1";
// The reopen= key has three choices (0, 1, auto), one more than a check box's two states.
inline constexpr char kReopenCheck[] = "chkReopen";
inline constexpr char kModbusGatewayCheck[] = "Check8";
inline constexpr char kModbusFramingButtons[] = "Option2"; // 0 RTU, 1 ASCII
// The keys of the same meaning, modbus_slave_id= and modbus_unit_id=, both take whole numbers from
// 0 to 247.
inline constexpr char kSlaveIdBox[] = "Text4";
inline constexpr char kUnitIdBox[] = "Text5";
inline constexpr char kResponseTimeoutBox[] = "txtResponseTimeout";
inline constexpr char kTurnaroundBox[] = "txtTurnaround";
// Direction's key words are both, to-serial and to-network, at positions 0 to 2.
inline constexpr char kDirectionButtons[] = "Option1"; // in the order of Direction

// Serial.
inline constexpr char kDetectCtsCheck[] = "Check2_0";
inline constexpr char kDetectDsrCheck[] = "Check2_1";
inline constexpr char kDetectDcdCheck[] = "Check2_2";
inline constexpr char kDetectRiCheck[] = "Check2_3";

// TCP/IP.
inline constexpr char kAutoReconnectCheck[] = "Check7";
// reconnect_interval= and keepalive_interval= both take 1 to 65535 seconds; keepalive_packet=
// takes hexadecimal byte pairs.
inline constexpr char kReconnectIntervalBox[] = "Text3";
inline constexpr char kKeepaliveCheck[] = "Check6";
inline constexpr char kKeepalivePacketBox[] = "Text1";
inline constexpr char kKeepaliveIntervalBox[] = "Text2";
inline constexpr char kKeepaliveOnConnectCheck[] = "Check4";

// Network: each box holds one settings key.
inline constexpr char kListenBox[] = "txtListen";
inline constexpr char kAllowBox[] = "txtAllow";
inline constexpr char kMaxClientsBox[] = "txtMaxClients";
inline constexpr char kIdleTimeoutBox[] = "txtIdleTimeout";
inline constexpr char kClientMemoryBox[] = "txtClientMemory";
inline constexpr char kSlowClientWaitBox[] = "txtSlowClientWait";
inline constexpr char kTlsHandshakeTimeoutBox[] = "txtTlsHandshakeTimeout";
inline constexpr char kTlsCertBox[] = "txtTlsCert";
inline constexpr char kTlsKeyBox[] = "txtTlsKey";
inline constexpr char kTlsCaBox[] = "txtTlsCa";
inline constexpr char kTlsCheck[] = "chkTls";
inline constexpr char kRfc2217Check[] = "chkRfc2217";

// Start and exit actions.
inline constexpr char kAutoStartCheck[] = "Check5";
inline constexpr char kSaveOnExitCheck[] = "Check3";

inline constexpr char kSaveButton[] = "Command1";
inline constexpr char kCancelButton[] = "Command2";

} // namespace velmaro::options_controls
