// SPDX-License-Identifier: MIT
#pragma once

// The UDP client role: a bound socket that sends to the remote address and port, and hears
// whoever sends to its port. It carries the keepalive and the modem lines' changes too.

#include "bridge/net/udp_endpoint.h"

namespace velmaro {

class UdpClientEndpoint : public UdpEndpoint
{
    Q_OBJECT
public:
    explicit UdpClientEndpoint(EndpointHost &host, QObject *parent = nullptr);

    NetworkMode role() const override { return NetworkMode::UdpClient; }
    Opened open(const SessionRequest &request) override;
    void modemInputChanged(int kind) override { announceLineState(socket_, kind); }
    std::string localPanel(bool checked) const override;
    void describe(BannerInfo &info) const override;
};

} // namespace velmaro
