// SPDX-License-Identifier: MIT
#pragma once

// The UDP server role: a bound socket that answers whoever sent the last datagram. Datagrams from
// peers outside allow= are dropped unseen.
//
// With the Modbus gateway on, each sender (address and port) is a master of its own: its requests
// wait in its own queue and its replies go back to it. At most kMaxModbusMasters senders are
// remembered; a sender with nothing waiting is forgotten to make room for a new one, and while
// every one remembered has requests waiting, datagrams from new senders are dropped.

#include "bridge/net/allow_list.h"
#include "bridge/net/udp_endpoint.h"

#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace velmaro {

class UdpServerEndpoint : public UdpEndpoint
{
    Q_OBJECT
public:
    explicit UdpServerEndpoint(EndpointHost &host, QObject *parent = nullptr);

    static constexpr std::size_t kMaxModbusMasters = 64;

    NetworkMode role() const override { return NetworkMode::UdpServer; }
    Opened open(const SessionRequest &request) override;
    void settingsChanged() override;
    void close() override;
    bool reply(PeerId master, std::string_view frame) override;
    std::string peerTag(PeerId peer) const override;
    std::string localPanel(bool checked) const override;
    void describe(BannerInfo &info) const override;

    // Tells whether a master has requests waiting (the gateway knows); one that has not may be
    // forgotten.
    void setMasterBusy(std::function<bool(PeerId)> busy) { masterBusy_ = std::move(busy); }
    // The senders remembered as masters.
    std::size_t modbusMasters() const { return masters_.size(); }

private:
    using Sender = std::pair<std::string, std::int32_t>; // address, port
    bool knowsPeer() const override { return socket_.hasDestination(); }
    void datagramArrived();
    // The master a sender is, remembered now if need be; none when there is no room.
    std::optional<PeerId> masterOf(const Sender &sender);

    AllowList allow_;
    std::map<Sender, PeerId> masterIds_;
    std::map<PeerId, Sender> masters_;
    PeerId nextMaster_ = 1;
    std::function<bool(PeerId)> masterBusy_;
    bool refusingMasters_ = false; // the refusal was logged; logged again once there was room
};

} // namespace velmaro
