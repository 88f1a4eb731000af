// SPDX-License-Identifier: MIT
#pragma once

// The record of every choice that survives a restart. One instance lives for the whole process;
// the bridge, the console and the options dialog read its fields by name.

#include <string>
#include <vector>

namespace velmaro {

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
    int UseUdp = 0;
    int DataFormat = 0; // DataNotation
    int SendTarget = 0; // 0 TCP/IP, 1 COM
    int KeepaliveEnabled = 0;
    int AutoReconnect = 0;
    int ModbusGateway = 0;
    int ModbusRtu = 0; // 1 RTU, 0 ASCII

    // Options group.
    int ClearLogOnOpen = 0;
    int DetectCts = 0;
    int DetectDsr = 0;
    int DetectDcd = 0;
    int DetectRi = 0;
    int Direction = 0; // 0 two-way, 1 no output to the network, 2 no output to the COM port
    int SaveOnExit = 0;
    int AutoStart = 0;
    int KeepaliveOnConnect = 0;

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
    int LogFormat = 0; // LogTimeFormat
    int LogMaxLines = 100000; // the window's log; 0: unlimited
    int Reopen = 2; // 0 no, 1 yes, 2 the program's own default (ReopenComPort)
    std::string Listen; // the server roles' address; empty: every IPv4 address
    std::string Allow; // the peers served: addresses and ranges; empty: every peer
    int MaxClients = 64;
    int IdleTimeoutS = 0; // 0: never
    std::string TlsCert; // the TCP server speaks TLS when set (with TlsKey)
    std::string TlsKey;
    std::string TlsCa; // server: clients need a certificate it signed; client: checks the server
    int Tls = 0; // the TCP client role speaks TLS
    int ModbusTimeoutMs = 1000;
    int ModbusTurnaroundMs = 100;
    int PacketGapMs = 0; // 0: from the device (auto)
    int Rfc2217 = 0; // the TCP server speaks Telnet Com Port Control
    // The key lines as read, in order, known keys and others alike: the writer keeps them.
    std::vector<std::string> KeyLines;
};

enum LogTimeFormat { LogTimeElapsed = 0, LogTimeWallclock = 1 };

// Whether a vanished serial device is waited for and reopened: the key, or else the program's
// own default (the service programs do, the window does not).
inline bool ReopenComPort(const Settings &s, bool programDefault)
{
    return s.Reopen == 2 ? programDefault : s.Reopen == 1;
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
