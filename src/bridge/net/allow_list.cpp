// SPDX-License-Identifier: MIT
#include "bridge/net/allow_list.h"

#include "bridge/net/socket.h"
#include "settings/setting_keys.h"

namespace velmaro {

// Both the networks and the memory of refused peers are cleared before parsing. An entry with no
// slash is one host: /32 for an IPv4 address and /128 otherwise. std::stoi throws on a prefix that
// is not a number.
void AllowList::reset(const std::string &list)
{
    networks_.clear();
    refusedLogged_.clear();
    for (const std::string &entry : ListEntries(list)) {
        const std::size_t slash = entry.find('/');
        const QHostAddress network(QString::fromStdString(entry.substr(0, slash)));
        const int bits = slash == std::string::npos
            ? (network.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128)
            : std::stoi(entry.substr(slash + 1));
        networks_.emplace_back(network, bits);
    }
}

bool AllowList::allows(const QHostAddress &address) const
{
    // An empty list lets every peer in.
    if (networks_.empty())
        return true;
    const QHostAddress peer = PlainAddress(address);
    for (const auto &[network, bits] : networks_) {
        if (peer.isInSubnet(network, bits))
            return true;
    }
    return false;
}

bool AllowList::firstRefusal(const std::string &peer)
{
    // At kMaxRefusedPeersLogged remembered peers the set starts over, so a peer refused earlier is
    // reported as new again. insert's second is true only when the peer was not yet in the set.
    if (refusedLogged_.size() >= kMaxRefusedPeersLogged)
        refusedLogged_.clear();
    return refusedLogged_.insert(peer).second;
}

} // namespace velmaro
