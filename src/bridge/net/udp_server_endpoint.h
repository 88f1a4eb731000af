// SPDX-License-Identifier: MIT
#pragma once

// The UDP server role: a bound socket that answers whoever sent the last datagram. Datagrams from
// peers outside allow= are dropped unseen.

#include "bridge/net/allow_list.h"
#include "bridge/net/udp_endpoint.h"

namespace velmaro {

class UdpServerEndpoint : public UdpEndpoint
{
    Q_OBJECT
public:
    explicit UdpServerEndpoint(EndpointHost &host, QObject *parent = nullptr);

    NetworkMode role() const override { return NetworkMode::UdpServer; }
    Opened open(const SessionRequest &request) override;
    std::string peerTag(PeerId) const override
    {
        return " [Client - " + socket_.remoteHostIP() + ":" + std::to_string(socket_.remotePort())
            + " / ";
    }
    std::string localPanel(bool checked) const override;
    void describe(BannerInfo &info) const override;

private:
    bool knowsPeer() const override { return socket_.hasDestination(); }

    AllowList allow_;
};

} // namespace velmaro
