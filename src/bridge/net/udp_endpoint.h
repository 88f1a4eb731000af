// SPDX-License-Identifier: MIT
#pragma once

// What the two UDP roles share: one bound socket, datagrams that cannot wait, and a packet
// sender that finds the socket gone ("UDP connection lost!").

#include "bridge/net/endpoint.h"
#include "bridge/net/udp_socket.h"

namespace velmaro {

class UdpEndpoint : public Endpoint
{
    Q_OBJECT
public:
    using Endpoint::Endpoint;

    void close() override;
    bool send(std::string_view packet) override;
    Command sendCommand(std::string_view bytes) override;
    bool reply(PeerId master, std::string_view frame) override;
    void resumeInput(const std::function<bool()> &) override { } // datagrams cannot wait
    Socket &socket() override { return socket_; }

protected:
    // Whether there is somebody to send to: a server that has heard from nobody has nobody.
    virtual bool knowsPeer() const { return true; }

    UdpSocket socket_;
};

} // namespace velmaro
