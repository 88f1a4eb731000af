// SPDX-License-Identifier: MIT
#include "app/service_status.h"

#include "app/service_manager.h"
#include "bridge/bridge.h"
#include "settings/host_port.h"

namespace velmaro {

ServiceStatus::ServiceStatus(
    Bridge &bridge, const Settings &settings, ServiceManager &manager, QObject *parent)
    : QObject(parent)
    , bridge_(bridge)
    , settings_(settings)
    , manager_(manager)
{
    look_.setInterval(1000);
    connect(&look_, &QTimer::timeout, this, &ServiceStatus::update);
    // Runs on every state change. The once-a-second look runs only while a TCP client session is
    // Active. Every other state or role stops it. The update that follows sends the state word
    // (connecting, closing, ended) at once, without waiting for the next tick.
    connect(&bridge, &Bridge::stateChanged, this, [this](SessionState state) {
        if (state == SessionState::Active && bridge_.Request().role == NetworkMode::TcpClient)
            look_.start();
        else
            look_.stop();
        update();
    });
}

void ServiceStatus::ShowTraffic(Traffic traffic)
{
    // Only the device going away or coming back changes what ComPortAway reports. Per-packet
    // traffic is ignored, so the status is not rebuilt for each byte.
    if (traffic == Traffic::DeviceAway || traffic == Traffic::DeviceBack)
        update();
}

std::string ServiceStatus::text() const
{
    const SessionRequest &request = bridge_.Request();
    // For example, a TCP server reads "/dev/ttyUSB0 <-> port 4001 (Bridging)". A client role names
    // its peer through HostPortText instead.
    std::string text = request.com.port + " <-> "
        + (request.isServer() ? "port " + request.port
                              : HostPortText(request.address, request.port))
        + " (" + bridge_.ModeName() + ")";
    switch (bridge_.State()) {
    case SessionState::Idle:
        return text + ": ended";
    case SessionState::Connecting:
        return text + ": connecting";
    case SessionState::Closing:
        return text + ": closing";
    case SessionState::Active:
        break;
    }
    std::string now;
    // The first part is joined with ": " and later parts with "; ". For example, an absent device
    // and two clients give ": /dev/ttyUSB0 away, waiting for it to return; 2 clients".
    auto add = [&now](const std::string &part) { now += (now.empty() ? ": " : "; ") + part; };
    if (bridge_.ComPortAway())
        add(request.com.port + " away, waiting for it to return");
    if (request.role == NetworkMode::TcpServer) {
        const int clients = bridge_.ConnectedClients();
        add(std::to_string(clients) + (clients == 1 ? " client" : " clients"));
    } else if (request.role == NetworkMode::TcpClient) {
        const int state = bridge_.clientSocket().state();
        if (state == Socket::Connected)
            add("connected");
        else if (state == Socket::Connecting || state == Socket::ResolvingHost)
            add("reconnecting");
        else
            add(settings_.AutoReconnect ? "not connected; reconnecting" : "not connected");
    }
    return text + now;
}

void ServiceStatus::update()
{
    // Nothing before the session has stood once: the service is not ready yet.
    if (!ready_ && bridge_.State() != SessionState::Active)
        return;
    const std::string now = text();
    // systemd hears only changes: an unchanged text is not sent again. Once ready_ is set, the
    // Idle state's "ended" is still reported.
    if (now == told_)
        return;
    told_ = now;
    if (!ready_) {
        ready_ = true;
        manager_.ready(now);
    } else {
        manager_.status(now);
    }
}

} // namespace velmaro
