// SPDX-License-Identifier: MIT
#include "bridge/net/udp_endpoint.h"

namespace velmaro {

void UdpEndpoint::close()
{
    Endpoint::close();
    // A socket in the Error state is closed too, because Close clears the error flag and lets the
    // next Bind start over.
    if (socket_.state() != Socket::Closed)
        socket_.Close();
}

bool UdpEndpoint::send(std::string_view packet)
{
    if (socket_.state() != Socket::Open || !knowsPeer())
        return false;
    // An empty packet sends nothing, yet still reports success once the socket is open and a peer
    // is known.
    if (!packet.empty())
        socket_.SendData(packet);
    return true;
}

Endpoint::Command UdpEndpoint::sendCommand(std::string_view bytes)
{
    if (socket_.state() != Socket::Open)
        return Command::Lost;
    socket_.SendData(bytes);
    return Command::Sent;
}

bool UdpEndpoint::reply(PeerId, std::string_view frame)
{
    // The master id is ignored: the reply goes wherever SendData would send.
    return socket_.state() == Socket::Open && knowsPeer() && SendQuietly(socket_, frame);
}

} // namespace velmaro
