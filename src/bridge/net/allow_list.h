// SPDX-License-Identifier: MIT
#pragma once

// The peers a server hears (allow=): networks and addresses; empty for every peer. Refusals are
// logged once per peer.

#include <QHostAddress>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmaro {

class AllowList
{
public:
    // Refused peers are logged once each; beyond this many, the memory of them starts afresh.
    static constexpr std::size_t kMaxRefusedPeersLogged = 1024;

    // "10.0.0.0/8,192.168.1.5"; a session starts with everything forgotten.
    void reset(const std::string &list);
    bool allows(const QHostAddress &address) const;
    // True the first time a peer is refused (its refusal is to be logged).
    bool firstRefusal(const std::string &peer);

private:
    std::vector<std::pair<QHostAddress, int>> networks_;
    std::set<std::string> refusedLogged_;
};

} // namespace velmaro
