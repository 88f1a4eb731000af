// SPDX-License-Identifier: MIT
#pragma once

// The entries of the five fixed COM lists; a position in a list is what the settings file's
// first line keeps.

#include <array>
#include <string>

namespace velmaro {

inline constexpr std::array<const char *, 16> kBaudRates
    = {"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "28800", "38400",
        "56000", "57600", "115200", "128000", "256000"};
inline constexpr std::array<const char *, 5> kParities = {"None", "Even", "Odd", "Mark", "Space"};
inline constexpr std::array<const char *, 5> kDataBits = {"4", "5", "6", "7", "8"};
inline constexpr std::array<const char *, 3> kStopBits = {"1", "1.5", "2"};
inline constexpr std::array<const char *, 4> kFlowControls
    = {"None", "Xon/Xoff", "RTS/CTS", "Both"};

// The entry at a position, or empty text for a position the list does not have.
template<std::size_t N> std::string ListEntry(const std::array<const char *, N> &list, int position)
{
    return position >= 0 && position < static_cast<int>(N)
        ? list[static_cast<std::size_t>(position)]
        : std::string();
}

} // namespace velmaro
