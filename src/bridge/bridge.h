// SPDX-License-Identifier: MIT
#pragma once

// The bridge engine: one serial port and one network endpoint opened and closed together as a
// session, in one of four roles. It never touches a widget: everything the operator sees goes
// through the Console.

#include "bridge/client_table.h"
#include "bridge/console.h"
#include "bridge/microsecond_timer.h"
#include "bridge/modbus.h"
#include "bridge/modbus_gateway.h"
#include "bridge/serial_port.h"
#include "bridge/socket.h"
#include "bridge/telnet.h"
#include "settings/settings.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmaro {

// Where a session stands; the one answer to "is it active / connecting / closing?".
//   Idle       -> Active      Activate: serial port and endpoint open (a TCP client whose
//                             connection stands at once too)
//   Idle       -> Connecting  Activate in the TCP client role while the connection is pending
//   Connecting -> Active      the connect check finds the connection standing
//   Connecting -> Idle        the connect check fails, the connect fails at once, the device
//                             vanishes, or an error: everything closed again
//   Active     -> Closing     De-activate, the server closed the connection, the device
//                             vanished: the serial port writes out what it holds and closes,
//                             the network stays open for the close delay
//   Closing    -> Idle        the close delay is over: everything closed, footer written
//   any        -> Idle        an error inside Activate / De-activate: everything closed
// The activation button reads "De-activate" in Active and Closing.
// The serial line's parameters as a session set them (RFC 2217 clients change them).
struct SerialLine : LineSettings
{
    int handshaking = 0; // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both
    bool breakOn = false;
};

enum class SessionState { Idle, Connecting, Active, Closing };

class Bridge : public QObject
{
    Q_OBJECT
public:
    Bridge(Settings &settings, Console &console, std::unique_ptr<SerialPort> serial,
        QObject *parent = nullptr);
    ~Bridge() override;

    // Start-up: reads this PC's address once and makes sure the serial port is closed.
    void Initialise();

    // Tries the candidate devices; returns the entries of the COM list, or the single entry " "
    // after telling the operator that none was found. With `adviseOnAccess` (a first run), when
    // devices are there but the user may open none of them, it also says how to get access.
    std::vector<std::string> ProbeComPorts(
        const std::vector<std::string> &candidates, bool adviseOnAccess = false);
    // The same without a word to the operator, for a list that refreshes itself; "held" and
    // "denied" are learnt without opening any device.
    std::vector<std::string> PresentComPorts(
        const std::vector<std::string> &candidates, std::vector<std::string> *denied = nullptr);

    // The Activate / De-activate button (and Enter in the address and port boxes).
    void ActivateOrDeactivate();

    // The packet sender: the bytes go to the network peers of the role or to the COM port, as
    // SendTarget says, and the log shows the body. Does nothing without a session.
    void SendCommand(const std::string &data, const std::string &body);

    // The mode buttons: takes effect at once during a session.
    void SetOperatingMode(bool isBridging);

    // Leaving the program: outputs dropped, serial port and client socket closed, no footer.
    void Shutdown();

    SessionState State() const { return state_; }

    const std::string &LocalAddress() const { return localAddress_; }
    std::string ModeName() const;
    std::uint32_t ActivationTick() const { return activationTick_; }

    // Recomputes the stamp of the next traffic line (time since activation).
    void UpdateLogStamp();
    const std::string &CurrentLogStamp() const { return logStamp_; }

    // The highest client slot handed out so far; slots are numbered from 1 and never reused.
    // The count is 64 bits wide: it cannot run out however long the program runs.
    std::int64_t ClientCount() const { return clients_.lastIndex(); }
    // Numbering goes on after the given count (tests use it to reach the far end of the range).
    void setClientCountForTesting(std::int64_t count) { clients_.setLastIndex(count); }
    // The queue one client may have before it is closed as too slow (tests make it small).
    void setClientBacklogForTesting(std::int64_t bytes) { clients_.setBacklogLimit(bytes); }
    // The slots whose connection is still open, ascending. Closed slots are gone from the table,
    // so a walk over the clients costs what the live clients cost.
    std::vector<std::int64_t> LiveSlots() const;
    int ConnectedClients() const;

    // What the bridge carried since the program started, each way: bytes, and packets (a packet
    // from the serial line, a read from a socket).
    struct TrafficCounters
    {
        std::uint64_t comToNetBytes = 0, comToNetPackets = 0;
        std::uint64_t netToComBytes = 0, netToComPackets = 0;
    };
    const TrafficCounters &Traffic() const { return traffic_; }

    // The serial line (the operator documentation's MSComm1 control).
    SerialPort &serialPort() { return *serial_; }
    // The TCP and UDP client roles' socket (the documentation's Winsock1).
    Socket &clientSocket() { return clientSocket_; }
    // The server roles' socket array (the documentation's Winsock2(i)): element 0 listens or is
    // bound; a closed or never created slot reads as a closed socket.
    Socket &serverSlot(std::int64_t index);

    // A packet also ends once it holds this many bytes (it is cut there, the rest starts the
    // next one), so that a device that streams without pause is forwarded with bounded delay
    // and memory. Twice the largest Modbus frame (513
    // bytes in ASCII): a reply that starts a packet is never split by the bound.
    static constexpr std::size_t kMaxPacketBytes = 1024;
    // The silence that ends a serial packet in this session, in microseconds (packet_gap.h).
    qint64 CurrentPacketGapUs() const { return TimerNoData.interval(); }
    // How long the network stays open after De-activate; the serial port has that long to write
    // out what it still holds.
    static constexpr int kCloseDelayMs = 1000;
    // The TCP client role looks this long after Activate whether its connection stood up.
    static constexpr int kConnectCheckMs = 500;

    // Output queued for one TCP client beyond this closes that client as too slow, so that a
    // client that never reads cannot make the process grow; the others go on receiving. The same
    // bound holds for the TCP client role's server.
    // With at most max_clients clients, the TCP server's queues together stay below
    // max_clients x this.
    static constexpr std::int64_t kMaxClientBacklog = 1024 * 1024;
    // While the listener has no descriptor to accept with, it tries again this often (and at
    // once when a client leaves).
    static constexpr int kAcceptRetryMs = 1000;
    // Refused peers are logged once each; beyond this many, the memory of them starts afresh.
    static constexpr std::size_t kMaxRefusedPeersLogged = 1024;
    // While more than this waits for the serial line, nothing more is taken from TCP sockets
    // (TCP's flow control then holds the senders back) and arriving datagrams are dropped.
    static constexpr std::int64_t kMaxSerialBacklog = 64 * 1024;
    bool NetworkInputPaused() const { return inputPaused_; }

    // Whether a vanished serial device is waited for (reopen= in the settings, else this
    // program's default): the network side stays up, and the device is opened again with the
    // same line settings when its path is back. Otherwise the session ends.
    void setReopenByDefault(bool reopen) { reopenByDefault_ = reopen; }
    bool ComPortAway() const { return comPortAway_; }
    static constexpr int kReopenCheckMs = 500;

    // The Modbus gateway's transactions (idle while the gateway is off).
    const ModbusGateway &Gateway() const { return gateway_; }

    // The system's millisecond tick count (monotonic, wraps at 2^32).
    static std::uint32_t TickCount();

    // An interval setting in seconds; a value outside 1..65535 (a hand-edited file) gives the
    // fallback.
    static int IntervalSeconds(const std::string &text, int fallback);

signals:
    void stateChanged(SessionState state);
    // Activate ended without a session, or a session failed while it was being set up: the
    // reason was shown to the operator and everything is closed.
    void activationFailed();
    // A session ended without the operator: the server closed the connection, or the serial
    // device vanished.
    void sessionEndedByItself();

private:
    // How a session's activation completes: in the server roles and the UDP client at once;
    // a TCP client either at once (connected before Activate returned) or at its connect check.
    enum class Completion { AtOnce, TcpClientAtOnce, TcpClientChecked };

    void setState(SessionState state);
    void activate();
    void deactivate();
    void FinishClose();
    void ConnectCheck();
    void connectFailed();
    void CompleteActivation(Socket &socket, Completion completion);
    void WriteSessionBanner(bool opened, int socketState);
    void sendKeepaliveOnConnect();
    void abandonActivation();
    void failActivation(const Notice &notice);
    void closeEverything();
    void failSession(const char *title, int number, const std::string &description);
    void closeSerialPort();
    void logUnwritten(std::int64_t bytes);
    void allLedsOff();
    void showError(const char *title, int number, const std::string &description);
    std::string localPanelText(const std::string &port) const;

    // TCP client supervision.
    void timerReconnect_Timer();
    void reconnectNow();
    void timerReconnect2_Timer();
    void TimerKeepalive_Timer();
    void keepaliveNow();
    void stopClientTickers();
    std::string keepalivePacket();

    // Data paths.
    // The serial port's events (the documentation's MSComm1_OnComm).
    void serialPortEvent(int commEvent);
    void TimerNoData_Timer();
    // logPieceBytes > 0: several packets that go out in one send, each with its log line.
    void forwardPacket(const std::string &packet, std::size_t logPieceBytes = 0);
    void replyTimedOut();
    void ForwardComPacket(const std::string &packet, std::size_t logPieceBytes = 0);
    bool sendToPeers(const std::string &payload);
    // Sends to every client that is connected now; true when at least one took the bytes.
    bool sendToClients(std::string_view bytes);
    // Closes a client at once, and the status bar counts it out.
    void dropClient(std::int64_t index);
    void clientDropped(std::int64_t index, const std::string &peer, ClientTable::DropReason why);
    void clientsReaped();
    void ForwardNetworkData(Socket &socket, std::int64_t index);
    void comPortLost();
    void tryReopen();
    void peerRefused(const QString &address);
    void acceptPaused(const QString &reason);
    void tlsFailed(const QString &peer, const QString &reason);
    void closeIdleClients();
    bool peerAllowed(const QHostAddress &address) const;
    void parseAllowList();
    void TimerSendLED_Timer();
    void SendLineState(int commEvent);
    void ApplyLineState(const std::string &block);
    void AcceptClient();
    void ClientClosed(std::int64_t index);
    void ReportServerSocketState(std::int64_t index, int state);
    void ReportClientSocketState(int state);
    void updateClientCountPanel();
    void logLine(std::string_view tag, std::string_view body = {});
    // A traffic line: the bytes in the present notation.
    void logData(std::string_view tag, std::string_view bytes);
    // The Modbus gateway's I/O.
    ModbusGateway::Hooks gatewayHooks();
    bool sendToMaster(ModbusGateway::Master master, const std::string &frame);
    std::string clientTag(std::int64_t index);
    // " [Modbus-RTU -> LOCAL]: " or its ASCII form, and "LOCAL -> Modbus-RTU]: " likewise.
    const char *fromSerialTag() const;
    const char *toSerialTag() const;
    void serverTooSlow();
    void serialDrained();
    void serialDeviceLost();

    // RFC 2217 (Telnet Com Port Control) in the TCP server role.
    bool speaksRfc2217() const;
    void telnetGreeting(Connection &client);
    // Takes the Telnet commands out of a client's block and acts on them; returns the data.
    std::string takeTelnet(std::int64_t index, std::string_view block);
    void telnetNegotiation(std::int64_t index, unsigned char verb, unsigned char option);
    void comPortJoined(std::int64_t index);
    void comPortCommand(std::int64_t index, const std::string &payload);
    // Puts new line settings on the serial port; every client hears the result (the requester
    // too, with the value kept when the port refused it).
    void changeLine(std::int64_t index, rfc2217::Code code, const SerialLine &line);
    void setControl(std::int64_t index, unsigned char value);
    void notifyModemState(int commEvent);
    unsigned char modemLevels() const;
    void sendTelnet(std::int64_t index, const std::string &bytes);
    void sendTelnetToAll(const std::string &bytes);

    Settings &settings_;
    Console &console_;
    std::unique_ptr<SerialPort> serial_;
    Socket clientSocket_;
    Socket listener_; // server slot 0
    ClientTable clients_;
    Socket closedSlot_; // what a closed slot reads as

    // Timers of the session, each with the interval it runs at.
    MicrosecondTimer TimerNoData; // one-shot, the packet gap: end of a serial packet
    QTimer TimerSendLED; // 20 ms, one-shot: TX lamp back to rest
    QTimer TimerTCP; // 500 ms, one-shot: connect check of the TCP client
    QTimer timerReconnect; // periodic reconnect of the TCP client
    QTimer timerReconnect2; // check after a reconnect
    QTimer TimerKeepalive; // keepalive sender of the client roles
    QTimer TimerClose; // kCloseDelayMs, one-shot: network close after De-activate
    QTimer timerReopen_; // kReopenCheckMs: looks for a vanished device while it is away
    QTimer
        acceptRetry_; // kAcceptRetryMs, one-shot: accepting again after running out of descriptors
    QTimer idleCheck_; // 1 s: closes clients silent for idle_timeout_s
    QTimer trimMemory_; // one-shot: gives memory freed by dropped clients back to the system

    ModbusGateway gateway_;
    TrafficCounters traffic_;

    // The waits inside the reconnect and keepalive ticks: the event loop keeps turning, and the
    // ticker does not tick again until its wait is over.
    QTimer reconnectWait_;
    QTimer keepaliveWait_;

    std::string ComReceiveBuffer;
    std::string packetGapLine_; // for the Debugging log's session start
    bool endedByItself_ = false;
    bool inputPaused_ = false;
    bool reopenByDefault_ = false;
    bool acceptPaused_ = false;
    std::set<std::string> refusedLogged_; // peers whose refusal is in the log
    std::vector<std::pair<QHostAddress, int>> allowedNetworks_; // allow=, read at activation
    bool comPortAway_ = false; // the device vanished; the session waits for it
    std::int64_t discardedWhileAway_ = 0; // network bytes that had no serial line to go to

    SerialLine line_; // the serial line as the session set it and RFC 2217 clients changed it
    unsigned char modemLevels_ = 0; // the high nibble of the last modem state sent

    std::string localAddress_;
    std::string logStamp_ = "0";
    std::uint32_t activationTick_ = 0;
    SessionState state_ = SessionState::Idle;
};

} // namespace velmaro
