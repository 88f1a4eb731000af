// SPDX-License-Identifier: MIT
#include "bridge/net/udp_client_endpoint.h"

namespace velmaro {

// Every datagram goes to the host with peer id -1, so the client has a single peer and no
// per-sender bookkeeping.
UdpClientEndpoint::UdpClientEndpoint(EndpointHost &host, QObject *parent)
    : UdpEndpoint(host, parent)
{
    // The keepalive is pointed at the endpoint's own socket, which lives exactly as long as the
    // endpoint.
    keepaliveSocket_ = &socket_;
    connect(&socket_, &Socket::DataArrival, this, [this] { host_.networkData(socket_, -1); });
}

Endpoint::Opened UdpClientEndpoint::open(const SessionRequest &request)
{
    request_ = request;
    socket_.setRemoteHost(request.address);
    socket_.setRemotePort(PortNumber(request.port));
    // The local port is bound to the same number as the remote port; Bind throws SocketError on
    // bad port text or a failed bind, and that leaves open() uncaught.
    socket_.Bind(request.port);
    return socket_.state() == Socket::Open ? Opened::AtOnce : Opened::Failed;
}

std::string UdpClientEndpoint::localPanel(bool) const
{
    return localPanelFor(std::to_string(socket_.localPort()));
}

void UdpClientEndpoint::describe(BannerInfo &info) const
{
    Endpoint::describe(info);
    info.remoteHost = socket_.remoteHost();
    info.remotePort = std::to_string(socket_.remotePort());
    info.clientLocalPort = std::to_string(socket_.localPort());
}

} // namespace velmaro
