// SPDX-License-Identifier: MIT
#pragma once

// The record of every choice that survives a restart. One instance lives for the whole process;
// the bridge, the console and the options dialog read its fields by name.

#include "codecs/notations.h"

#include <string>
#include <type_traits>
#include <vector>

namespace velmaro {

// Which way data may go (the Options dialog's Communications choice).
enum class Direction { TwoWay = 0, NoOutputToNetwork = 1, NoOutputToCom = 2 };
// Where the packet sender sends.
enum class SendTarget { Network = 0, ComPort = 1 };
enum LogTimeFormat { LogTimeElapsed = 0, LogTimeWallclock = 1 };
// Whether a vanished serial device is waited for and reopened (reopen=).
enum class ReopenRule { Never = 0, Always = 1, ProgramDefault = 2 };

// The settings file keeps each choice as a digit or a word; in the program they have these types
// (settings_file.cpp and setting_keys.cpp translate).
struct Settings
{
    // COM port group: positions in the main window's six lists.
    int ComPortIndex = 0;
    int BaudRateIndex = 0;
    int ParityIndex = 0;
    int DataBitsIndex = 0;
    int StopBitsIndex = 0;
    int FlowControlIndex = 0;

    // Main group.
    bool IsServer = false; // true: TCP or UDP server; false: the client roles
    bool IsBridging = false; // true: Bridging, false: Debugging
    bool UseUdp = false;
    DataNotation DataFormat = Hex;
    velmaro::SendTarget SendTarget = velmaro::SendTarget::Network;
    bool KeepaliveEnabled = false;
    bool AutoReconnect = false;
    bool ModbusGateway = false;
    bool ModbusRtu = false; // true RTU, false ASCII

    // Options group.
    bool ClearLogOnOpen = false;
    bool DetectCts = false;
    bool DetectDsr = false;
    bool DetectDcd = false;
    bool DetectRi = false;
    velmaro::Direction Direction = velmaro::Direction::TwoWay;
    bool SaveOnExit = false;
    bool AutoStart = false;
    bool KeepaliveOnConnect = false;

    // Single-value lines, kept as the text read so that an untouched value is written back
    // exactly.
    std::string LocalPort;
    std::string RemoteAddress;
    std::string RemotePort;
    std::string KeepalivePacket; // upper-case hex pairs separated by single spaces
    std::string KeepaliveInterval; // seconds
    std::string ReconnectInterval; // seconds
    std::string ModbusSlaveId;
    int ModbusUnitId = 0;

    // The first three lines as last read or written.
    std::string ComGroupText;
    std::string MainGroupText;
    std::string OptionsGroupText;

    // Keys after the legacy lines (the table in setting_keys.h gives their defaults).
    std::string Device; // empty: the COM list position
    int Baud = 0; // 0: the baud list position
    LogTimeFormat LogFormat = LogTimeElapsed;
    int LogMaxLines = 100000; // the window's log; 0: unlimited
    ReopenRule Reopen = ReopenRule::ProgramDefault; // see ReopenComPort
    std::string Listen; // the server roles' address; empty: every IPv4 address
    std::string Allow; // the peers served: addresses and ranges; empty: every peer
    int MaxClients = 0; // 0: no limit
    int ClientMemoryMib = 64; // all client queues together
    int SlowClientWaitS = 10; // over its bound with the serial input held back; 0: drop at once
    int IdleTimeoutS = 0; // 0: never
    std::string TlsCert; // the TCP server speaks TLS when set (with TlsKey)
    std::string TlsKey;
    int TlsHandshakeTimeoutMs = 3000;
    std::string TlsCa; // server: clients need a certificate it signed; client: checks the server
    bool Tls = false; // the TCP client role speaks TLS
    int ModbusTimeoutMs = 1000;
    int ModbusTurnaroundMs = 100;
    int PacketGapMs = 0; // 0: from the device (auto)
    bool Rfc2217 = false; // the TCP server speaks Telnet Com Port Control
    // The key lines as read, in order, known keys and others alike: the writer keeps them.
    std::vector<std::string> KeyLines;
};

// A number-like field (int, bool or an enum) of the record read and written as a whole number, for
// the tables that map settings to file keys and to dialog controls.
template<auto Field> int FieldValue(const Settings &s)
{
    return static_cast<int>(s.*Field);
}
template<auto Field> void SetFieldValue(Settings &s, int value)
{
    s.*Field = static_cast<std::remove_cvref_t<decltype(s.*Field)>>(value);
}

// Whether a vanished serial device is waited for and reopened: the key, or else the program's
// own default (the service programs do, the window does not).
inline bool ReopenComPort(const Settings &s, bool programDefault)
{
    return s.Reopen == ReopenRule::ProgramDefault ? programDefault : s.Reopen == ReopenRule::Always;
}

enum class NetworkMode { TcpServer, UdpServer, TcpClient, UdpClient };

inline NetworkMode networkMode(const Settings &s)
{
    if (s.IsServer)
        return s.UseUdp ? NetworkMode::UdpServer : NetworkMode::TcpServer;
    return s.UseUdp ? NetworkMode::UdpClient : NetworkMode::TcpClient;
}

inline const char *ModeName(bool isBridging)
{
    return isBridging ? "Bridging" : "Debugging";
}

} // namespace velmaro
