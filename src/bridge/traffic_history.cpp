// SPDX-License-Identifier: MIT
#include "bridge/traffic_history.h"

namespace velmaro {

void TrafficHistory::sample(std::uint64_t comToNetTotal, std::uint64_t netToComTotal)
{
    // The first call's second holds the whole totals, as both last totals start at zero; later
    // seconds hold only the growth.
    seconds_.push_back({comToNetTotal - lastComToNet_, netToComTotal - lastNetToCom_});
    lastComToNet_ = comToNetTotal;
    lastNetToCom_ = netToComTotal;
    while (seconds_.size() > kSeconds)
        seconds_.pop_front();
}

} // namespace velmaro
