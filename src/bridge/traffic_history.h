// SPDX-License-Identifier: MIT
#pragma once

// The bytes carried each way, second by second, over the last minutes: a small ring the
// session keeps from the program's start, whether or not anything shows it.

#include <cstddef>
#include <cstdint>
#include <deque>

namespace velmaro {

class TrafficHistory
{
public:
    static constexpr std::size_t kSeconds = 300; // five minutes

    // One second's bytes each way.
    struct Second
    {
        std::uint64_t comToNet = 0, netToCom = 0;
    };

    // Takes the totals carried so far (each way, since the program started): what they grew by
    // since the last call becomes the newest second; the oldest beyond kSeconds goes.
    void sample(std::uint64_t comToNetTotal, std::uint64_t netToComTotal);

    // Oldest first, at most kSeconds.
    const std::deque<Second> &seconds() const { return seconds_; }

    // The length of a "second" in milliseconds: 1000, shorter only where a program compresses
    // time (the screenshot program). A rate is a second's bytes * 1000 / intervalMs().
    int intervalMs() const { return intervalMs_; }
    void setIntervalMs(int ms) { intervalMs_ = ms > 0 ? ms : 1000; }

private:
    std::deque<Second> seconds_;
    std::uint64_t lastComToNet_ = 0, lastNetToCom_ = 0;
    int intervalMs_ = 1000;
};

} // namespace velmaro
