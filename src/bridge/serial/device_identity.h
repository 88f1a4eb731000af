// SPDX-License-Identifier: MIT
#pragma once

// Which device a path led to when the port opened it, so that a device that vanished is opened
// again only when it is that device again, not whatever took its name meanwhile:
//
// - a USB adapter is known by what it says of itself (vendor, product, serial number, interface),
//   not by the ttyUSBn or ttyACMn number the system gave it: another adapter may get that number,
//   and the adapter itself may come back under another one, found by its /dev/serial/by-id/ name;
// - a pseudo-terminal never comes back: its number goes to the next program that asks for one, so
//   a node under the same number made after ours is another terminal;
// - a path through links the operator or a program made (socat's link=, a udev SYMLINK) follows
//   them: when a link is made to lead elsewhere, whoever made it says the device is there now.
//
// Plain functions over the file system; the places they look are parameters, for tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmaro {

struct DeviceRoots
{
    std::string sysDevChar = "/sys/dev/char"; // "MAJOR:MINOR" links into the device tree
    std::string byId = "/dev/serial/by-id"; // udev's stable names
};

struct DeviceIdentity
{
    std::string path; // the path the port was given
    // The links on the way from `path` to the node: each one's target and the link itself (a
    // link made anew, even with the same target, is a new statement of where the device is).
    struct Link
    {
        std::string target;
        std::uint64_t inode = 0;
        std::int64_t madeSec = 0;
        std::int64_t madeNsec = 0;
        bool operator==(const Link &) const = default;
    };
    std::vector<Link> links;
    std::string node; // the device node it led to: "/dev/ttyUSB0", "/dev/pts/3"
    std::uint64_t rdev = 0;
    bool pseudoTerminal = false;
    // A pseudo-terminal's node is made with the terminal: its change time tells two terminals
    // under one number apart.
    std::int64_t madeSec = 0;
    std::int64_t madeNsec = 0;
    // A USB device: "0403:6001 serial A10K3JQ5 interface 1.0"; without a serial number, the
    // port it is plugged into stands in for one ("067b:2303 at 1-1.4 interface 1.0").
    std::string usb;
    std::string stableName; // a USB device's /dev/serial/by-id/ name, when udev made one

    // What the device is, in words, for the log.
    std::string describe() const;
};

// The character device `path` leads to now; nothing when there is none.
std::optional<DeviceIdentity> IdentifyDevice(
    const std::string &path, const DeviceRoots &roots = {});

// Whether the device behind an open descriptor is the node `identity` names (the path may have
// changed between the look and the open).
bool IsSameNode(const DeviceIdentity &identity, int fd);

struct DeviceSearch
{
    enum class Verdict {
        Missing, // not there
        Same, // there: open `openPath`
        Other, // its name leads to another device now: `other` says which
    };
    Verdict verdict = Verdict::Missing;
    std::string openPath;
    std::optional<DeviceIdentity> other;
};

// Looks for the device `was` names again, after it vanished.
DeviceSearch FindDeviceAgain(const DeviceIdentity &was, const DeviceRoots &roots = {});

} // namespace velmaro
