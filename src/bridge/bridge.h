// SPDX-License-Identifier: MIT
#pragma once

// The session: one serial port and one network endpoint opened and closed together, in one of
// four roles. It owns the session's state, activation and close-down, and the way a packet
// travels between the two sides; the endpoint owns the sockets and the peers, the packet
// assembler the serial receive buffer, the gateway the Modbus transactions. It never touches a
// widget: everything the operator sees goes through the Console.

#include "bridge/console.h"
#include "bridge/line_control.h"
#include "bridge/modbus/modbus_gateway.h"
#include "bridge/net/endpoint.h"
#include "bridge/net/tcp_client_endpoint.h"
#include "bridge/packet_assembler.h"
#include "bridge/serial/serial_port.h"
#include "bridge/session_request.h"
#include "bridge/session_state.h"
#include "bridge/traffic_history.h"
#include "settings/settings.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmaro {

class TcpServerEndpoint;

class Bridge : public QObject, private EndpointHost, private LineControl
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

    // The Activate / De-activate button (and Enter in the address and port boxes): starts the
    // session the request describes, or ends the one that runs.
    void ActivateOrDeactivate(const SessionRequest &request);

    // The packet sender: the bytes go to the network peers of the role or to the COM port, as
    // SendTarget says, and the log shows the body. Does nothing without a session.
    void SendCommand(const std::string &data, const std::string &body);

    // The mode buttons (the caller has set IsBridging): takes effect at once during a session.
    void SetOperatingMode(bool isBridging);

    // The settings were read again while the session runs (the caller has changed the record,
    // keeping what needs a new session). The serial line takes a new rate, data bits, parity,
    // stop bits or flow control at once (a device that is away takes them when it is back) and
    // the packet gap follows the rate; peers that come from now on meet the new allow=, limits
    // and TLS keys; the clients there stay. Returns what could not be taken, in words (what
    // was in effect stays), or empty.
    std::string ChangeSettings(const ComSelections &com);

    // The window's lamps, panels and controls (the services have none).
    void setView(SessionView *view) { view_ = view ? view : &noView_; }

    // Leaving the program: outputs dropped, serial port and client socket closed, no footer;
    // whatever the session was doing stops (a connection being made is abandoned) and it is Idle.
    void Shutdown();

    SessionState State() const { return state_; }
    // The request the session runs with (the last one asked for).
    const SessionRequest &Request() const { return request_; }

    const std::string &LocalAddress() const { return localAddress_; }
    std::string ModeName() const;
    std::uint32_t ActivationTick() const { return activationTick_; }

    // Recomputes the stamp of the next traffic line (time since activation).
    void UpdateLogStamp();
    const std::string &CurrentLogStamp() const { return logStamp_; }

    // The highest client number handed out so far; clients are numbered from 1 and numbers are
    // never reused. The count is 64 bits wide: it cannot run out however long the program runs.
    std::int64_t ClientCount() const;
    // Numbering goes on after the given count (tests use it to reach the far end of the range).
    void setClientCountForTesting(std::int64_t count);
    // The queue one client may have before it is closed as too slow (tests make it small).
    void setClientBacklogForTesting(std::int64_t bytes);
    // The TCP server's clients whose connection is still open, ascending.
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
    // The bytes each way, second by second, over the last five minutes (TimerTrafficHistory
    // takes a second's worth each second from the program's start).
    const TrafficHistory &History() const { return history_; }
    // Takes the next second's worth now (tests do, instead of waiting for the timer).
    void sampleTrafficForTesting()
    {
        history_.sample(traffic_.comToNetBytes, traffic_.netToComBytes);
    }
    // A shorter second, for the screenshot program's plot.
    void setHistoryIntervalForTesting(int ms)
    {
        history_.setIntervalMs(ms);
        TimerTrafficHistory.setInterval(history_.intervalMs());
    }

    // The serial line (the operator documentation's MSComm1 control).
    SerialPort &serialPort() { return *serial_; }
    // The TCP and UDP client roles' socket (the documentation's Winsock1); a closed socket in
    // the other roles.
    Socket &clientSocket();
    // The server roles' sockets (the documentation's Winsock2(i)): element 0 listens or is
    // bound, the others are the TCP server's clients; a closed client reads as a closed socket.
    Socket &serverSlot(std::int64_t index);

    static constexpr std::size_t kMaxPacketBytes = PacketAssembler::kMaxPacketBytes;
    // The silence that ends a serial packet in this session, in microseconds (packet_gap.h).
    qint64 CurrentPacketGapUs() const { return assembler_.gapUs(); }
    // How long the network stays open after De-activate; the serial port has that long to write
    // out what it still holds.
    static constexpr int kCloseDelayMs = 1000;
    static constexpr int kConnectCheckMs = TcpClientEndpoint::kConnectCheckMs;

    // Output queued for one TCP client (or the TCP client role's server) beyond this closes it as
    // too slow; the others go on receiving.
    static constexpr std::int64_t kMaxClientBacklog = Socket::kMaxPeerBacklog;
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

signals:
    void stateChanged(SessionState state);
    // Activate ended without a session, or a session failed while it was being set up: the
    // reason was shown to the operator and everything is closed.
    void activationFailed();
    // A session ended without the operator, and why: the server closed the connection or took
    // nothing in, or the serial device vanished. Raised once everything is closed.
    void sessionEndedByItself(SessionEnd why);

private:
    // How a session's activation completes: in the server roles and the UDP client at once;
    // a TCP client either at once (connected before Activate returned) or at its connect check.
    enum class Completion { AtOnce, TcpClientAtOnce, TcpClientChecked };

    // ---- session state (bridge.cpp)
    void setState(SessionState state);
    void activate();
    void deactivate();
    void FinishClose();
    void connectFailed();
    void CompleteActivation(Completion completion);
    void WriteSessionBanner(bool opened, int socketState);
    void abandonActivation();
    void failActivation(const Notice &notice);
    void closeEverything();
    void failSession(const char *title, int number, const std::string &description);
    void closeSerialPort();
    void logUnwritten(std::int64_t bytes);
    Endpoint &endpointFor(NetworkMode role);
    TcpServerEndpoint &tcpServer();

    // ---- data paths (bridge_data.cpp)
    // The serial port's events (the documentation's MSComm1_OnComm).
    void serialPortEvent(int commEvent);
    // A packet the assembler ended. logPieceBytes > 0: several packets that go out in one send,
    // each with its log line.
    void forwardPacket(const std::string &packet, std::size_t logPieceBytes);
    void ForwardComPacket(const std::string &packet, std::size_t logPieceBytes = 0);
    void ForwardNetworkData(Socket &socket, PeerId peer);
    void replyTimedOut();
    void comPortLost();
    void tryReopen();
    void TimerSendLED_Timer();
    void ApplyLineState(const std::string &block);
    void serialDrained();
    void serialDeviceLost();
    // The Modbus gateway's I/O.
    ModbusGateway::Hooks gatewayHooks();

    // A log line with the stamp as it stands.
    void logAtStamp(std::string_view tag, std::string_view body = {});

    // ---- EndpointHost
    Console &console() override { return console_; }
    SessionView &view() override { return *view_; }
    const Settings &settings() const override { return settings_; }
    SessionState sessionState() const override { return state_; }
    void log(std::string_view tag, std::string_view body = {}) override;
    void logData(std::string_view tag, std::string_view bytes) override;
    void logEvent(LogPriority priority, std::string_view tag, std::string_view body = {}) override;
    const std::string &localAddress() const override { return localAddress_; }
    LineControl &lineControl() override { return *this; }
    void networkData(Socket &socket, PeerId peer) override { ForwardNetworkData(socket, peer); }
    void networkEnded(SessionEnd why) override;
    void connectChecked(bool standing) override;
    void showError(const char *title, int number, const std::string &description) override;
    void refreshLineLeds() override { view_->RefreshLineLeds(serial_->lineLevels()); }
    bool serialCarriesBackpressure() const override { return serial_->carriesBackpressure(); }
    void holdSerialInput(bool hold) override;

    // ---- LineControl: the serial line as RFC 2217 clients set it
    const SerialLine &line() const override { return line_; }
    std::string setLine(const SerialLine &line) override;
    // What the port holds of the line it was given (read back where the port can tell).
    SerialLine heldLine(SerialLine given) const;
    bool rts() const override { return serial_->rtsEnable(); }
    bool dtr() const override { return serial_->dtrEnable(); }
    void setRts(bool on) override { serial_->setRTSEnable(on); }
    void setDtr(bool on) override { serial_->setDTREnable(on); }
    void setBreak(bool on) override;
    void sendBreak() override;
    void purge(bool received, bool unsent) override { serial_->purge(received, unsent); }
    unsigned char modemLevels() const override;

    // A view that shows nothing, for the services.
    class NoView : public SessionView
    {
        void ShowSessionActive(bool) override { }
        void ApplyOperatingMode(bool) override { }
        void ShowComPortState(bool) override { }
        void ShowSocketState(bool, int) override { }
        void RefreshLineLeds(const LineLevels &) override { }
        void ShowTraffic(Traffic) override { }
        void SetLocalPanel(std::string_view) override { }
        void ShowLineSettings(std::string_view, std::string_view) override { }
        void ClearLog() override { }
        void FocusAddressBox() override { }
    };

    Settings &settings_;
    Console &console_;
    NoView noView_;
    SessionView *view_ = &noView_;
    std::unique_ptr<SerialPort> serial_;
    // One endpoint per role, made when a session first takes that role; `endpoint_` is the
    // session's.
    std::array<std::unique_ptr<Endpoint>, 4> endpoints_;
    Endpoint *endpoint_ = nullptr;
    TcpConnection closedSocket_; // what a socket of another role reads as
    SessionRequest request_;

    PacketAssembler assembler_;
    ModbusGateway gateway_;
    TrafficCounters traffic_;
    TrafficHistory history_;
    QTimer TimerTrafficHistory; // 1 s, repeating: one second of the traffic history

    QTimer TimerSendLED; // 20 ms, one-shot: TX lamp back to rest
    QTimer TimerClose; // kCloseDelayMs, one-shot: network close after De-activate
    QTimer timerReopen_; // kReopenCheckMs: looks for a vanished device while it is away
    QTimer timerBreak_; // kTimedBreakMs, one-shot: the end of a timed break

    std::string packetGapLine_; // for the Debugging log's session start
    std::optional<SessionEnd> endedBy_; // the session is closing by itself, for this reason
    bool inputPaused_ = false;
    bool serialInputHeld_ = false; // a network client fell behind: the device waits
    bool reopenByDefault_ = false;
    bool comPortAway_ = false; // the device vanished; the session waits for it
    bool otherDeviceTold_ = false; // the log said another device has its name now
    std::int64_t discardedWhileAway_ = 0; // network bytes that had no serial line to go to
    SerialLine line_; // the serial line as the port holds it, since the session and peers set it

    std::string localAddress_;
    std::string logStamp_ = "0";
    std::uint32_t activationTick_ = 0;
    SessionState state_ = SessionState::Idle;
};

} // namespace velmaro
