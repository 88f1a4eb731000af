// SPDX-License-Identifier: MIT
#pragma once

// The main window's control names (see ui/control_names.h).

namespace velmaro::main_controls {

inline constexpr char kClientArea[] = "frmMainClient";

// Settings column.
inline constexpr char kSettingsFrame[] = "fraSettings";
inline constexpr char kComPortFrame[] = "fraComPort";
inline constexpr char kTcpIpFrame[] = "fraTcpIp";
inline constexpr char kComLists[] = "Combo1"; // 0 port, 1 baud, 2 parity, 3 data, 4 stop, 5 flow
inline constexpr char kRoleButtons[] = "Option1"; // 0 TCP server, 1 TCP client
inline constexpr char kAddressCaptions[] = "Label3"; // captions of the two boxes below
inline constexpr char kAddressBoxes[] = "Text1"; // 0 IP address, 1 TCP port
inline constexpr char kUdpCheck[] = "Check1"; // "Use UDP instead of TCP"
inline constexpr char kActivateButton[] = "Command1"; // Activate / De-activate

// Log column.
inline constexpr char kModeFrame[] = "fraOperatingMode";
inline constexpr char kLogo[] = "imgLogo";
inline constexpr char kSlogan[] = "lblSlogan";
inline constexpr char kPacketSenderFrame[] = "fraPacketSender";
inline constexpr char kDataFormatFrame[] = "fraDataFormat";
inline constexpr char kComStatesFrame[] = "fraComPortStates";
inline constexpr char kModeButtons[] = "Option3"; // 0 Bridging, 1 Debugging
inline constexpr char kClearLogButton[] = "Command2";
inline constexpr char kSendTargetButtons[] = "Option4"; // 0 TCP/IP, 1 COM
inline constexpr char kSendHint[] = "Label4"; // how to type the data to send
inline constexpr char kSendBoxes[] = "Text2"; // 0 data, 1 control codes (hex)
inline constexpr char kSendButton[] = "Command4";
inline constexpr char kFormatButtons[] = "Option2"; // Hex, Dec, Oct, Bin, ASCII
inline constexpr char kLedPictures[] = "imgLED"; // the lamps, in the order of the Led enum
inline constexpr char kLedLabels[] = "labLEDs";

// The log (LogView): the text, the new-lines button and the find bar.
inline constexpr char kLogView[] = "logView";
inline constexpr char kLogBox[] = "RT1";
inline constexpr char kNewLinesButton[] = "cmdNewLines";
inline constexpr char kFindBar[] = "fraFind";
inline constexpr char kFindBox[] = "txtFind";
inline constexpr char kFindPreviousButton[] = "cmdFindPrevious";
inline constexpr char kFindNextButton[] = "cmdFindNext";
inline constexpr char kMatchCaseCheck[] = "chkMatchCase";
inline constexpr char kFindResultLabel[] = "lblFindResult";
inline constexpr char kFindCloseButton[] = "cmdFindClose";

// Menus.
inline constexpr char kFileMenu[] = "mnuFile";
inline constexpr char kSaveLogItem[] = "mnuSaveLog";
inline constexpr char kOpenLogItem[] = "mnuOpenLog";
inline constexpr char kRecordItem[] = "mnuRecord";
inline constexpr char kFindItem[] = "mnuFind";
inline constexpr char kSaveSettingsItem[] = "mnuSaveSettings";
inline constexpr char kOptionsItem[] = "mnuOptions";
inline constexpr char kExitItem[] = "mnuExit";
inline constexpr char kToolsMenu[] = "mnuTools";
inline constexpr char kChecksumItem[] = "mnuChecksum";
inline constexpr char kPingItem[] = "mnuPing";
inline constexpr char kResolveItem[] = "mnuResolve";
inline constexpr char kTrafficItem[] = "mnuTraffic";
inline constexpr char kHelpMenu[] = "mnuHelp";
inline constexpr char kAboutItem[] = "mnuAbout";
inline constexpr char kContentsItem[] = "mnuContents";

// The status bar; its panels are "StatusBar1_<key>".
inline constexpr char kStatusBar[] = "StatusBar1";

} // namespace velmaro::main_controls
