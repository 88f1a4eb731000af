// SPDX-License-Identifier: MIT
#pragma once

#include "bridge/serial/serial_port.h"

#include <string>
#include <vector>

namespace velmaro {

// A serial device the system knows of.
struct SerialDeviceInfo
{
    std::string name; // "ttyUSB0": what the COM list shows and the port opens
    std::string description; // "FT232R USB UART": the product, when the device says it
    std::string stableName; // "/dev/serial/by-id/usb-FTDI_...-if00-port0", when there is one

    bool operator==(const SerialDeviceInfo &) const = default;
};

// The serial devices of the system, found without opening any: opening a tty raises DTR and
// closing it drops it, which resets many boards. On Linux they come from sysfs (`ttyDir`); a
// built-in UART slot without a chip behind it is left out. `byIdDir` gives the stable names.
std::vector<SerialDeviceInfo> SystemSerialDevices(
    const std::string &ttyDir = "/sys/class/tty", const std::string &byIdDir = "/dev/serial/by-id");

std::vector<std::string> DeviceNames(const std::vector<SerialDeviceInfo> &devices);

// Sorts each candidate by what the port learns without opening it: a free device, one that
// another program holds and one the user may not open (the device is there; activating it will
// say why it fails) count as present. In natural order ("ttyS2" before "ttyS10"), without a cap.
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
