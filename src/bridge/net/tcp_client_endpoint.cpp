// SPDX-License-Identifier: MIT
// The TCP client's supervision: the connect check, periodic reconnects (a tick, then a wait to
// the next whole second of the interval, then the reconnect and its check), and a server that
// stopped reading.
#include "bridge/net/tcp_client_endpoint.h"

#include "bridge/console.h"

#include <QDateTime>

namespace velmaro {

TcpClientEndpoint::TcpClientEndpoint(EndpointHost &host, QObject *parent)
    : Endpoint(host, parent)
{
    keepaliveSocket_ = &socket_;
    TimerTCP.setInterval(kConnectCheckMs);
    TimerTCP.setSingleShot(true);
    connect(&TimerTCP, &QTimer::timeout, this,
        [this] { host_.connectChecked(socket_.state() == Socket::Connected); });
    timerReconnect.setInterval(500);
    timerReconnect2.setInterval(500);
    reconnectWait_.setSingleShot(true);
    connect(&timerReconnect, &QTimer::timeout, this, &TcpClientEndpoint::timerReconnect_Timer);
    connect(&reconnectWait_, &QTimer::timeout, this, &TcpClientEndpoint::reconnectNow);
    connect(&timerReconnect2, &QTimer::timeout, this, &TcpClientEndpoint::timerReconnect2_Timer);

    connect(&socket_, &Socket::DataArrival, this, [this] { host_.networkData(socket_, -1); });
    connect(
        &socket_, &Socket::PeerClosed, this, [this] { ReportClientSocketState(socket_.state()); });
    connect(&socket_, &Socket::TlsFailed, this, [this](const QString &peer, const QString &why) {
        host_.logEvent(LogPriority::Warning,
            " [TCP/IP]: TLS with " + peer.toStdString() + " failed: " + why.toStdString());
    });
}

Endpoint::Opened TcpClientEndpoint::open(const SessionRequest &request)
{
    request_ = request;
    const Settings &s = host_.settings();
    socket_.setTls({s.Tls, s.TlsCert, s.TlsKey, s.TlsCa});
    socket_.setRemoteHost(request.address);
    socket_.setRemotePort(PortNumber(request.port));
    socket_.Connect();
    switch (socket_.state()) {
    case Socket::Connecting:
    case Socket::ResolvingHost:
        TimerTCP.start();
        return Opened::Pending;
    case Socket::Connected:
        return Opened::Connected;
    default: // refused before Connect returned: no route, network down
        return Opened::Refused;
    }
}

void TcpClientEndpoint::close()
{
    Endpoint::close();
    TimerTCP.stop();
    if (socket_.state() != Socket::Closed)
        socket_.Close();
}

void TcpClientEndpoint::started(bool checked)
{
    if (checked && host_.settings().AutoReconnect)
        timerReconnect.start();
    Endpoint::started(checked);
}

void TcpClientEndpoint::stopTickers()
{
    Endpoint::stopTickers();
    timerReconnect.stop();
    reconnectWait_.stop();
    timerReconnect2.stop();
}

std::string TcpClientEndpoint::localPanel(bool checked) const
{
    return localPanelFor(checked ? std::to_string(socket_.localPort()) : request_.port);
}

void TcpClientEndpoint::describe(BannerInfo &info) const
{
    Endpoint::describe(info);
    info.remoteHost = socket_.remoteHost();
    info.remotePort = std::to_string(socket_.remotePort());
    info.clientLocalPort = std::to_string(socket_.localPort());
}

bool TcpClientEndpoint::send(std::string_view packet)
{
    if (socket_.state() != Socket::Connected)
        return false;
    if (!packet.empty())
        socket_.SendData(packet);
    if (socket_.bytesToWrite() > Socket::kMaxPeerBacklog)
        serverTooSlow();
    return true;
}

Endpoint::Command TcpClientEndpoint::sendCommand(std::string_view bytes)
{
    if (socket_.state() != Socket::Connected)
        return Command::NotSent;
    socket_.SendData(bytes);
    return Command::Sent;
}

bool TcpClientEndpoint::reply(PeerId, std::string_view frame)
{
    return socket_.state() == Socket::Connected && SendQuietly(socket_, frame);
}

void TcpClientEndpoint::resumeInput(const std::function<bool()> &)
{
    if (socket_.pendingInput() > 0)
        host_.networkData(socket_, -1);
}

void TcpClientEndpoint::ReportClientSocketState(int state)
{
    if (!bridging()) {
        static const char *const kTexts[] = {" [TCP/IP]: Closed", " [TCP/IP]: Open",
            " [TCP/IP]: Listening", " [TCP/IP]: Connection pending", " [TCP/IP]: Resolving host",
            " [TCP/IP]: Host resolved", " [TCP/IP]: Connecting", " [TCP/IP]: Connected", nullptr,
            " [TCP/IP]: Errors occured"};
        if (state == Socket::Closing)
            host_.logEvent(
                LogPriority::Warning, " [TCP/IP]: Server " + server() + " closed connection");
        else if (state >= 0 && state <= 9)
            host_.log(kTexts[state]);
    }
    if (state == Socket::Closing) {
        // The server ended the connection: the session ends as if De-activate was pressed.
        // While still connecting there is no session yet; the connect check reports that.
        if (host_.sessionState() == SessionState::Active)
            host_.networkEnded(SessionEnd::ServerClosed);
    } else if (state >= 0 && state <= 9) {
        host_.view().ShowSocketState(state == Socket::Connected, state);
    }
}

void TcpClientEndpoint::serverTooSlow()
{
    // The server takes nothing in: its connection goes rather than the queue growing without
    // end. With auto-reconnect a new connection is made at once; without, the session ends, and
    // a service tells it from a close by the server. Logged in both modes: an operator (or a
    // service manager) learns why the connection went and what was lost with it.
    host_.logEvent(LogPriority::Warning,
        " [TCP/IP]: Server " + server() + " too slow, connection closed; "
            + std::to_string(socket_.bytesToWrite()) + " bytes queued for it were discarded");
    socket_.Abort();
    if (host_.settings().AutoReconnect) {
        socket_.Connect();
        timerReconnect2.start();
        return;
    }
    host_.networkEnded(SessionEnd::ServerNotReading);
}

void TcpClientEndpoint::timerReconnect_Timer()
{
    timerReconnect.stop();
    if (host_.sessionState() != SessionState::Active)
        return;
    reconnectWait_.start(MsUntilWholeSeconds(QDateTime::currentMSecsSinceEpoch(),
        IntervalSeconds(host_.settings().ReconnectInterval, 30)));
}

void TcpClientEndpoint::reconnectNow()
{
    if (host_.sessionState() != SessionState::Active)
        return;
    try {
        if (socket_.state() != Socket::Closed) {
            socket_.Close();
            if (!bridging())
                host_.log(" [TCP/IP]: Server " + server() + " disconnected");
        }
        socket_.Connect();
        timerReconnect2.start();
        timerReconnect.start(); // the next tick
        return;
    } catch (const SocketError &e) {
        // Only this ticker stops; the keepalive goes on.
        timerReconnect.stop();
        reconnectWait_.stop();
        timerReconnect2.stop();
        host_.showError("Reconnect", e.number(), e.description());
    }
}

void TcpClientEndpoint::timerReconnect2_Timer()
{
    if (host_.sessionState() != SessionState::Active)
        return;
    timerReconnect2.stop();
    if (socket_.state() == Socket::Connected) {
        host_.view().SetLocalPanel(localPanel(true));
        if (!bridging())
            host_.log(" [TCP/IP]: Server " + server() + " connected");
    } else {
        if (socket_.state() != Socket::Closed)
            socket_.Close();
        host_.logEvent(
            LogPriority::Warning, " [TCP/IP]: Unable to reconnect to Server " + server());
    }
}

} // namespace velmaro
