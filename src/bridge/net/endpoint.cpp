// SPDX-License-Identifier: MIT
// What every endpoint shares: the status panel's text, the banner's network part, and the
// keepalive ticker.
//
// A ticker ticks, then waits until its interval has passed in whole seconds of the wall clock,
// then acts. The wait is a single-shot timer, so the event loop keeps turning, and the ticker
// itself is stopped meanwhile, so a tick never starts while the previous one waits.
#include "bridge/net/endpoint.h"

#include "bridge/console.h"
#include "bridge/framing/line_state.h"
#include "bridge/framing/telnet.h"
#include "bridge/net/tcp_client_endpoint.h"
#include "bridge/net/tcp_server_endpoint.h"
#include "bridge/net/udp_client_endpoint.h"
#include "bridge/net/udp_server_endpoint.h"
#include "codecs/notations.h"

#include <QDateTime>

namespace velmaro {

// nullptr comes back only for a value outside the four roles.
std::unique_ptr<Endpoint> MakeEndpoint(NetworkMode role, EndpointHost &host)
{
    switch (role) {
    case NetworkMode::TcpServer:
        return std::make_unique<TcpServerEndpoint>(host);
    case NetworkMode::UdpServer:
        return std::make_unique<UdpServerEndpoint>(host);
    case NetworkMode::TcpClient:
        return std::make_unique<TcpClientEndpoint>(host);
    case NetworkMode::UdpClient:
        return std::make_unique<UdpClientEndpoint>(host);
    }
    return nullptr;
}

int MsUntilWholeSeconds(qint64 tickBeganMs, int seconds)
{
    // With a tick begun at 12345 ms and 5 seconds: due = (12 + 5) * 1000 = 17000. If now is 12400
    // the wait is 4600 ms, and a due time already passed gives 0.
    const qint64 due = (tickBeganMs / 1000 + seconds) * 1000;
    return static_cast<int>(std::max<qint64>(0, due - QDateTime::currentMSecsSinceEpoch()));
}

int IntervalSeconds(const std::string &text, int fallback)
{
    bool ok = false;
    // The text is trimmed, so " 30 " gives 30, while "0", "70000" or "abc" give the fallback.
    const int value = QString::fromStdString(text).trimmed().toInt(&ok);
    return ok && value >= 1 && value <= 65535 ? value : fallback;
}

bool SendQuietly(Socket &socket, std::string_view bytes)
{
    try {
        socket.SendData(bytes);
    } catch (const SocketError &) {
        return false;
    }
    return true;
}

std::int32_t PortNumber(const std::string &text)
{
    const QString t = QString::fromStdString(text).trimmed();
    bool ok = false;
    // Text that is no number at all, or too long for qlonglong, is a type mismatch. Only a number
    // outside int32 is an overflow, and the port range itself is not checked here.
    const qlonglong value = t.toLongLong(&ok);
    if (!ok)
        throw CodecError(CodecErrorCode::TypeMismatch);
    if (value < INT32_MIN || value > INT32_MAX)
        throw CodecError(CodecErrorCode::Overflow);
    return static_cast<std::int32_t>(value);
}

Endpoint::Endpoint(EndpointHost &host, QObject *parent)
    : QObject(parent)
    , host_(host)
    , keepaliveSocket_(&noSocket_)
{
    // The ticker fires every second, and each tick waits out the rest of the configured interval
    // before acting.
    TimerKeepalive.setInterval(1000);
    keepaliveWait_.setSingleShot(true);
    connect(&TimerKeepalive, &QTimer::timeout, this, &Endpoint::TimerKeepalive_Timer);
    connect(&keepaliveWait_, &QTimer::timeout, this, &Endpoint::keepaliveNow);
}

Endpoint::~Endpoint() = default;

bool Endpoint::bridging() const
{
    return host_.settings().IsBridging;
}

void Endpoint::close()
{
    stopTickers();
    // The unfinished Modbus request is dropped so the next session starts without a partial frame.
    modbusStream_.clear();
}

void Endpoint::stopTickers()
{
    TimerKeepalive.stop();
    keepaliveWait_.stop();
}

Endpoint::Command Endpoint::sendCommand(std::string_view bytes)
{
    return send(bytes) ? Command::Sent : Command::NotSent;
}

std::string Endpoint::localPanelFor(const std::string &port) const
{
    return host_.localAddress() + ":" + port;
}

std::string Endpoint::localPanel(bool) const
{
    return localPanelFor(request_.port);
}

std::string Endpoint::boundPanel(const Socket &socket) const
{
    return socket.boundAddress() + ":" + std::to_string(socket.localPort());
}

void Endpoint::describeBound(BannerInfo &info, const Socket &socket) const
{
    Endpoint::describe(info);
    info.portBox = std::to_string(socket.localPort()); // "0" asks the system for a port
    info.addressBox = socket.boundAddress();
}

void Endpoint::announceLineState(Socket &socket, int kind)
{
    const Settings &s = host_.settings();
    const bool option = kind == ComEvCTS ? s.DetectCts
        : kind == ComEvDSR               ? s.DetectDsr
        : kind == ComEvCD                ? s.DetectDcd
                                         : s.DetectRi;
    // Each kind is announced only when its detect setting is on.
    if (!option)
        return;
    const unsigned char levels = host_.lineControl().modemLevels();
    const bool level = kind == ComEvCTS ? (levels & rfc2217::Cts)
        : kind == ComEvDSR              ? (levels & rfc2217::Dsr)
                                        : (levels & rfc2217::Dcd);
    const auto announcement = AnnounceLineState(kind, level);
    // AnnounceLineState can yield nothing, and then nothing is sent or logged.
    if (!announcement)
        return;
    // A SocketError from this send reaches the caller.
    socket.SendData(announcement->message);
    if (!bridging()) {
        host_.refreshLineLeds();
        host_.log(announcement->logText);
    }
}

void Endpoint::describe(BannerInfo &info) const
{
    info.addressBox = request_.address;
    info.portBox = request_.port;
}

std::string Endpoint::keepalivePacket()
{
    return HexStr_2_Others(host_.settings().KeepalivePacket, Ascii,
        [this](const Notice &n) { host_.console().ShowMessage(n); });
}

void Endpoint::started(bool)
{
    const Settings &s = host_.settings();
    // The packet on connect goes out even when the periodic keepalive is off.
    if (s.KeepaliveOnConnect) {
        const std::string packet = keepalivePacket();
        keepaliveSocket_->SendData(packet);
        if (!bridging())
            host_.console().AppendLog(
                TrafficLine(kConnectStamp, " [LOCAL -> TCP]: ", RenderData(packet, s.DataFormat)));
    }
    if (s.KeepaliveEnabled)
        TimerKeepalive.start();
}

void Endpoint::TimerKeepalive_Timer()
{
    // The ticker stops so no tick starts while this one waits; an unusable interval falls back to
    // 600 seconds.
    TimerKeepalive.stop();
    keepaliveWait_.start(MsUntilWholeSeconds(QDateTime::currentMSecsSinceEpoch(),
        IntervalSeconds(host_.settings().KeepaliveInterval, 600)));
}

void Endpoint::keepaliveNow()
{
    // A wait that ends after the session left Active neither sends nor restarts the ticker, so
    // ticking ends there.
    if (host_.sessionState() != SessionState::Active)
        return;
    int number = 0;
    std::string description;
    try {
        const std::string packet = keepalivePacket();
        const int state = keepaliveSocket_->state();
        // The packet goes out only on an open or connected socket and when it is not empty. The
        // log line and the next tick follow either way.
        const bool ready = state == Socket::Open || state == Socket::Connected;
        if (ready && !packet.empty())
            keepaliveSocket_->SendData(packet);
        if (!bridging())
            host_.logData(ready ? " [LOCAL -> TCP]: " : " [LOCAL -> TCP]: Failed to send ", packet);
        TimerKeepalive.start(); // the next tick
        return;
    } catch (const SocketError &e) {
        number = e.number();
        description = e.description();
    }
    // A SocketError raised in the try stops the keepalive for good, and its number and description
    // are shown.
    TimerKeepalive.stop();
    host_.showError("Keep Alive", number, description);
}

} // namespace velmaro
