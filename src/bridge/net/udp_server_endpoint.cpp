// SPDX-License-Identifier: MIT
#include "bridge/net/udp_server_endpoint.h"

namespace velmaro {

UdpServerEndpoint::UdpServerEndpoint(EndpointHost &host, QObject *parent)
    : UdpEndpoint(host, parent)
{
    // Each datagram goes through datagramArrived, which picks the peer id the host receives.
    connect(&socket_, &Socket::DataArrival, this, &UdpServerEndpoint::datagramArrived);
    connect(&socket_, &Socket::PeerRefused, this, [this](const QString &address) {
        if (!allow_.firstRefusal(address.toStdString())) // once per peer, in both modes
            return; // once per peer
        // firstRefusal lets this line through once per refused address.
        host_.logEvent(LogPriority::Warning,
            " [TCP/IP]: Datagrams from " + address.toStdString() + " dropped: not in allow=");
    });
    // The filter runs in readDatagrams before a datagram is queued or becomes the last sender, so
    // a refused peer is never answered.
    socket_.setPeerFilter([this](const QHostAddress &peer) { return allow_.allows(peer); });
}

void UdpServerEndpoint::settingsChanged()
{
    // A new allow list applies from the next datagram on; senders already remembered as masters
    // stay.
    allow_.reset(host_.settings().Allow);
}

Endpoint::Opened UdpServerEndpoint::open(const SessionRequest &request)
{
    request_ = request;
    // Bind reads the bind address, so the address must be set before Bind is called.
    socket_.setBindAddress(host_.settings().Listen);
    allow_.reset(host_.settings().Allow);
    socket_.Bind(request.port);
    return socket_.state() == Socket::Open ? Opened::AtOnce : Opened::Failed;
}

void UdpServerEndpoint::close()
{
    UdpEndpoint::close();
    // nextMaster_ is not reset, so a new session never reuses a master id from an earlier one.
    masterIds_.clear();
    masters_.clear();
    refusingMasters_ = false;
}

void UdpServerEndpoint::datagramArrived()
{
    if (!host_.settings().ModbusGateway) {
        host_.networkData(socket_, 0); // the classic way: the last sender gets what goes out
        return;
    }
    Sender sender;
    // This only peeks at the front datagram; the host takes it with GetData. When nothing is
    // waiting, nothing is done.
    if (!socket_.nextSender(sender.first, sender.second))
        return;
    const std::optional<PeerId> master = masterOf(sender);
    if (!master) {
        // A refused datagram must leave the queue, or the next arrival would peek at this same
        // sender again.
        socket_.GetData();
        // Only the first drop is logged; masterOf clears the flag once a sender gets room.
        if (!std::exchange(refusingMasters_, true))
            host_.logEvent(LogPriority::Warning,
                " [TCP/IP]: Datagrams from " + sender.first + ":" + std::to_string(sender.second)
                    + " dropped: " + std::to_string(kMaxModbusMasters)
                    + " Modbus masters have requests waiting");
        return;
    }
    host_.networkData(socket_, *master);
}

std::optional<PeerId> UdpServerEndpoint::masterOf(const Sender &sender)
{
    if (const auto it = masterIds_.find(sender); it != masterIds_.end())
        return it->second;
    // Example: 64 masters, 3 of them busy, means 61 are forgotten and the new sender fits. With no
    // masterBusy_ set, every master is forgotten.
    if (masters_.size() >= kMaxModbusMasters) {
        // Room: the masters with nothing waiting are forgotten.
        for (auto it = masters_.begin(); it != masters_.end();) {
            if (masterBusy_ && masterBusy_(it->first)) {
                ++it;
                continue;
            }
            masterIds_.erase(it->second);
            it = masters_.erase(it);
        }
        if (masters_.size() >= kMaxModbusMasters)
            return std::nullopt;
    }
    refusingMasters_ = false;
    // Ids count up from 1, so a master id never collides with the classic peer 0.
    const PeerId master = nextMaster_++;
    masterIds_.emplace(sender, master);
    masters_.emplace(master, sender);
    return master;
}

bool UdpServerEndpoint::reply(PeerId master, std::string_view frame)
{
    const auto it = masters_.find(master);
    // Peer 0 from the classic path, or a forgotten master, falls back to a reply to the last
    // sender.
    if (it == masters_.end())
        return UdpEndpoint::reply(master, frame);
    if (socket_.state() != Socket::Open)
        return false;
    try {
        // SendTo throws on a failed write; that becomes false here.
        socket_.SendTo(it->second.first, it->second.second, frame);
    } catch (const SocketError &) {
        return false;
    }
    return true;
}

std::string UdpServerEndpoint::peerTag(PeerId peer) const
{
    const auto it = masters_.find(peer);
    if (it != masters_.end())
        return " [Client - " + it->second.first + ":" + std::to_string(it->second.second) + " / ";
    // The fallback tag shows the sender of the datagram taken last, which GetData recorded.
    return " [Client - " + socket_.remoteHostIP() + ":" + std::to_string(socket_.remotePort())
        + " / ";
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
