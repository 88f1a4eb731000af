#pragma once

#include "bridge/serial_port.h"

#include <string>
#include <vector>

namespace velmaro {

inline constexpr std::size_t kMaxComPorts = 16;

// The serial devices the system knows of (names such as "ttyUSB0").
std::vector<std::string> SystemSerialCandidates();

// Tries each candidate on the port: one that opens, one that another program holds, and one the
// user may not open (the device is there; activating it will say why it fails) count as
// present. At most kMaxComPorts, in natural order ("ttyS2" before "ttyS10").
// When `denied` is given it receives the present devices the user may not open.
std::vector<std::string> ProbeComPorts(std::vector<std::string> candidates, SerialPort &port,
                                       std::vector<std::string> *denied = nullptr);

// The group that owns a device file ("dialout" on Debian, "uucp" elsewhere); empty when unknown.
std::string DeviceGroup(const std::string &path);

// How to get read and write access to these devices: the groups that own them, and the
// command that adds the user to one. "root" is never suggested.
std::string SerialAccessAdvice(const std::vector<std::string> &paths);

// Natural order of device names: digit runs compare by value.
bool NaturalLess(const std::string &a, const std::string &b);

} // namespace velmaro
