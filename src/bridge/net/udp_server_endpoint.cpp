// SPDX-License-Identifier: MIT
#include "bridge/net/udp_server_endpoint.h"

namespace velmaro {

UdpServerEndpoint::UdpServerEndpoint(EndpointHost &host, QObject *parent)
    : UdpEndpoint(host, parent)
{
    connect(&socket_, &Socket::DataArrival, this, [this] { host_.networkData(socket_, 0); });
    connect(&socket_, &Socket::PeerRefused, this, [this](const QString &address) {
        if (!allow_.firstRefusal(address.toStdString())) // once per peer, in both modes
            return; // once per peer
        host_.log(" [TCP/IP]: Datagrams from " + address.toStdString() + " dropped: not in allow=");
    });
    socket_.setPeerFilter([this](const QHostAddress &peer) { return allow_.allows(peer); });
}

Endpoint::Opened UdpServerEndpoint::open(const SessionRequest &request)
{
    request_ = request;
    socket_.setBindAddress(host_.settings().Listen);
    allow_.reset(host_.settings().Allow);
    socket_.Bind(request.port);
    return socket_.state() == Socket::Open ? Opened::AtOnce : Opened::Failed;
}

std::string UdpServerEndpoint::localPanel(bool) const
{
    return boundPanel(socket_);
}

void UdpServerEndpoint::describe(BannerInfo &info) const
{
    describeBound(info, socket_);
}

} // namespace velmaro
