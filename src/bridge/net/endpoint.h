// SPDX-License-Identifier: MIT
#pragma once

// The network side of a session: one endpoint per role (TCP server, TCP client, UDP server, UDP
// client) behind one interface. The session opens it, hands it what the serial line sent and
// takes what the peers sent; the endpoint knows its sockets, its peers and its own timers, and
// the session knows none of them.
//
// Adding a role: a class of its own derived from Endpoint, and a line in MakeEndpoint.

#include "bridge/console.h"
#include "bridge/framing/log_lines.h"
#include "bridge/line_control.h"
#include "bridge/net/tcp_connection.h"
#include "bridge/session_request.h"
#include "bridge/session_state.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmaro {

class Console;
class SessionView;

// Who sent a block and who gets a gateway reply: a TCP client's number (from 1); in the UDP
// server role 0 for the last sender, or with the gateway on a number (from 1) for each sender;
// -1 for the server of the client roles.
using PeerId = std::int64_t;

// What an endpoint needs of its session.
class EndpointHost
{
public:
    virtual ~EndpointHost() = default;
    virtual Console &console() = 0;
    virtual SessionView &view() = 0;
    virtual const Settings &settings() const = 0;
    virtual SessionState sessionState() const = 0;
    // Lines of the traffic log, stamped now.
    virtual void log(std::string_view tag, std::string_view body = {}) = 0;
    virtual void logData(std::string_view tag, std::string_view bytes) = 0;
    // An event of the session (a peer refused or dropped, a time-out), stamped now, with its
    // priority for a service's journal.
    virtual void logEvent(LogPriority priority, std::string_view tag, std::string_view body = {})
        = 0;
    // This PC's first address (what the panels show for a server bound to every address).
    virtual const std::string &localAddress() const = 0;
    // The serial line, for the peers that may set it.
    virtual LineControl &lineControl() = 0;
    // A block waits in the socket.
    virtual void networkData(Socket &socket, PeerId peer) = 0;
    // The network ended the session: the server closed, or took nothing without auto-reconnect.
    virtual void networkEnded(SessionEnd why) = 0;
    // The TCP client's connect check: whether the connection stood.
    virtual void connectChecked(bool standing) = 0;
    virtual void showError(const char *title, int number, const std::string &description) = 0;
    // The lamps show the modem lines as they are now.
    virtual void refreshLineLeds() = 0;
    // Whether holding the serial input back slows the device down instead of losing its bytes.
    virtual bool serialCarriesBackpressure() const = 0;
    // Holds the serial input back (a client fell behind) or lets it go on.
    virtual void holdSerialInput(bool hold) = 0;
};

class Endpoint : public QObject
{
    Q_OBJECT
public:
    enum class Opened {
        AtOnce, // it stands
        Connected, // a TCP connection stood before open returned
        Pending, // connecting: the host hears connectChecked later
        Failed, // the socket could not open
        Refused, // the connection was refused before open returned
    };
    enum class Command { Sent, NotSent, Lost };

    explicit Endpoint(EndpointHost &host, QObject *parent = nullptr);
    ~Endpoint() override;

    virtual NetworkMode role() const = 0;
    // Opens for a session. Throws SocketError.
    virtual Opened open(const SessionRequest &request) = 0;
    // Everything closed: sockets, clients and timers.
    virtual void close();
    // The session stands. `checked`: after a connect check (the TCP client).
    virtual void started(bool checked);
    // De-activate: the tickers stop; the network stays open a while.
    virtual void stopTickers();
    // The settings were read again during the session: the peers' rules (allow=, the limits,
    // the TLS keys) take effect for the peers that come from now on. Throws SocketError (a key
    // that cannot be used; what was in effect stays).
    virtual void settingsChanged() { }

    // A packet from the serial line to the role's peers; false when nobody took it. An empty one
    // puts nothing on the wire and tells whether anybody would have taken it.
    virtual bool send(std::string_view packet) = 0;
    // The packet sender's bytes.
    virtual Command sendCommand(std::string_view bytes);
    // A Modbus TCP frame to the master that asked.
    virtual bool reply(PeerId master, std::string_view frame) = 0;
    // Where a master's unfinished Modbus TCP request waits.
    virtual std::string &modbusStream(PeerId peer)
    {
        (void)peer;
        return modbusStream_;
    }
    // A master broke the Modbus TCP framing: a TCP client is closed.
    virtual void dropPeer(PeerId peer) { (void)peer; }
    // Takes a peer's protocol (Telnet) out of a block; empty when nothing is left for the line.
    // `speaksTelnet` tells whether the block went through it.
    virtual bool speaksTelnet(PeerId peer) const
    {
        (void)peer;
        return false;
    }
    virtual std::string takeProtocol(PeerId peer, std::string_view block)
    {
        (void)peer;
        return std::string(block);
    }
    // Whether the peer is still there (a block's Telnet may have closed it).
    virtual bool present(PeerId peer) const
    {
        (void)peer;
        return true;
    }
    // A modem input changed (ComEvCTS .. ComEvRing).
    virtual void modemInputChanged(int kind) { (void)kind; }
    // The serial line took its backlog: what waited in the sockets is read now. Stops early
    // when `paused` says the line is behind again.
    virtual void resumeInput(const std::function<bool()> &paused) = 0;

    // The log's tag of a peer: " [Client - 10.0.0.5:51234 / " for a TCP client, " [" else.
    virtual std::string peerTag(PeerId peer) const
    {
        (void)peer;
        return " [";
    }
    // The role's own socket: the listener or bound socket of the servers, the client's socket.
    virtual Socket &socket() = 0;
    // The status bar's local panel text once the session stands (`checked`: after a connect
    // check).
    virtual std::string localPanel(bool checked) const;
    // The session banner's network part.
    virtual void describe(BannerInfo &info) const;

protected:
    std::string localPanelFor(const std::string &port) const;
    // The servers' panel and banner: the address and port the socket actually bound ("0.0.0.0"
    // for every IPv4 address), whatever the address box shows.
    std::string boundPanel(const Socket &socket) const;
    void describeBound(BannerInfo &info, const Socket &socket) const;
    // The client roles tell the peer bridge of a modem input's change ("LED Array: KX...").
    void announceLineState(Socket &socket, int kind);
    bool bridging() const;
    // The keepalive packet from the settings.
    std::string keepalivePacket();

    EndpointHost &host_;
    SessionRequest request_;
    std::string modbusStream_; // the single peer's unfinished request (UDP, TCP client)
    // What the keepalive is sent on: the client roles' socket; a closed socket in the others.
    Socket *keepaliveSocket_ = nullptr;

private:
    void TimerKeepalive_Timer();
    void keepaliveNow();

    TcpConnection noSocket_; // never opened
    QTimer TimerKeepalive; // keepalive sender, interval keepalive_s
    // The wait inside the keepalive tick: the event loop keeps turning, and the ticker does not
    // tick again until its wait is over.
    QTimer keepaliveWait_;
};

// The endpoint of a role.
std::unique_ptr<Endpoint> MakeEndpoint(NetworkMode role, EndpointHost &host);

// Milliseconds from now until the whole-second wall clock has moved on by `seconds` from the
// second in which a tick began.
int MsUntilWholeSeconds(qint64 tickBeganMs, int seconds);
// An interval setting in seconds; a value outside 1..65535 (a hand-edited file) gives the
// fallback.
int IntervalSeconds(const std::string &text, int fallback);
// Sends, and says false instead of throwing when the socket cannot.
bool SendQuietly(Socket &socket, std::string_view bytes);
// A port box's text as a number.
std::int32_t PortNumber(const std::string &text);

} // namespace velmaro
