// SPDX-License-Identifier: MIT
#pragma once

// The TCP client role: one connection to a server, looked at once after Activate (the connect
// check), and with auto-reconnect made again periodically; a server that takes nothing in is
// dropped rather than its queue growing. It carries the keepalive and the modem lines' changes
// too.

#include "bridge/net/endpoint.h"
#include "bridge/net/tcp_connection.h"
#include "settings/host_port.h"

namespace velmaro {

class TcpClientEndpoint : public Endpoint
{
    Q_OBJECT
public:
    // Activate looks this long later whether the connection stood up.
    static constexpr int kConnectCheckMs = 500;

    explicit TcpClientEndpoint(EndpointHost &host, QObject *parent = nullptr);

    NetworkMode role() const override { return NetworkMode::TcpClient; }
    Opened open(const SessionRequest &request) override;
    void close() override;
    void started(bool checked) override;
    void stopTickers() override;
    bool send(std::string_view packet) override;
    // The packet sender's bytes go out as they are, without the backlog check of the device's.
    Command sendCommand(std::string_view bytes) override;
    bool reply(PeerId master, std::string_view frame) override;
    void modemInputChanged(int kind) override { announceLineState(socket_, kind); }
    void resumeInput(const std::function<bool()> &paused) override;
    Socket &socket() override { return socket_; }
    std::string localPanel(bool checked) const override;
    void describe(BannerInfo &info) const override;

private:
    std::string server() const { return HostPortText(request_.address, request_.port); }
    void ReportClientSocketState(int state);
    void serverTooSlow();
    void timerReconnect_Timer();
    void reconnectNow();
    void timerReconnect2_Timer();

    TcpConnection socket_;
    QTimer TimerTCP; // kConnectCheckMs, one-shot: connect check
    QTimer timerReconnect; // periodic reconnect
    QTimer reconnectWait_; // the wait inside the reconnect tick
    QTimer timerReconnect2; // check after a reconnect
};

} // namespace velmaro
