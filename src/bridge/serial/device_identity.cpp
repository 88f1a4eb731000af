// SPDX-License-Identifier: MIT
#include "bridge/serial/device_identity.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace velmaro {

namespace fs = std::filesystem;

namespace {

// Pseudo-terminal slaves have majors 136 to 143 (the system's instance and private ones alike).
bool IsPseudoTerminal(dev_t rdev)
{
    // For example, a device with major 136 counts as a pseudo-terminal; one with major 188 does
    // not.
    return major(rdev) >= 136 && major(rdev) <= 143;
}

// A file that cannot be read gives an empty string, since getline leaves the line empty; trailing
// spaces, CR and LF are cut.
std::string FirstLine(const fs::path &file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return line;
}

// The USB device above a character device in sysfs, in words; empty for one that is not on USB.
std::string UsbIdentity(dev_t rdev, const DeviceRoots &roots)
{
    std::error_code ec;
    // For example, rdev 188:0 gives "/sys/dev/char/188:0", which canonical resolves to the
    // device's folder in the tree.
    const fs::path link = fs::path(roots.sysDevChar)
        / (std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)));
    fs::path dir = fs::canonical(link, ec);
    if (ec)
        return {};
    std::string below; // the interface: the folder right under the USB device
    // Climbs at most 12 folders and stops at the root, whose path has no relative part.
    for (int up = 0; up < 12 && dir.has_relative_path(); ++up) {
        if (fs::exists(dir / "idVendor", ec)) {
            const std::string vendor = FirstLine(dir / "idVendor");
            const std::string product = FirstLine(dir / "idProduct");
            const std::string serial = FirstLine(dir / "serial");
            std::string text = vendor + ":" + product;
            // For example, vendor 0403, product 6001 and no serial file in folder 1-1.4 give
            // "0403:6001 at 1-1.4".
            text += serial.empty() ? " at " + dir.filename().string() : " serial " + serial;
            // below is the folder just under the USB device, such as "1-1.4:1.0", whose text after
            // the colon is the interface; when the device folder is found on the first step, below
            // is empty and no interface is added.
            if (const std::size_t colon = below.find(':'); colon != std::string::npos)
                text += " interface " + below.substr(colon + 1);
            return text;
        }
        below = dir.filename().string();
        dir = dir.parent_path();
    }
    return {};
}

// The stable name udev made for the node, if any.
std::string StableNameOf(const std::string &node, const DeviceRoots &roots)
{
    std::error_code ec;
    std::vector<std::string> names;
    // When the folder cannot be read, the loop sees no entries and the result is empty.
    for (const fs::directory_entry &entry : fs::directory_iterator(roots.byId, ec)) {
        std::error_code linkError;
        if (fs::canonical(entry.path(), linkError) == fs::path(node) && !linkError)
            names.push_back(entry.path().string());
    }
    // Sorting makes the pick the lexically first of several names for one node, whatever order the
    // folder lists them in.
    std::sort(names.begin(), names.end());
    return names.empty() ? std::string() : names.front();
}

std::string TimeText(std::int64_t sec, std::int64_t nsec)
{
    const std::time_t t = static_cast<std::time_t>(sec);
    std::tm local {};
    char text[32] = {};
    // When the local time cannot be had or formatted, the plain seconds are returned.
    if (!localtime_r(&t, &local)
        || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return std::to_string(sec);
    char millis[8];
    // For example, 123456789 ns gives ".123".
    std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(nsec / 1000000));
    return std::string(text) + millis;
}

} // namespace

std::string DeviceIdentity::describe() const
{
    // The USB identity comes first; then a pseudo-terminal with its making time; else the node
    // with its major and minor.
    if (!usb.empty())
        return "USB device " + usb + (stableName.empty() ? "" : " (" + stableName + ")");
    if (pseudoTerminal)
        return "pseudo-terminal " + node + " made " + TimeText(madeSec, madeNsec);
    const auto dev = static_cast<dev_t>(rdev);
    return "device " + node + " (" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev))
        + ")";
}

std::optional<DeviceIdentity> IdentifyDevice(const std::string &path, const DeviceRoots &roots)
{
    DeviceIdentity identity;
    identity.path = path;
    std::error_code ec;
    fs::path at(path);
    struct stat st = {};
    // Follows links one at a time, at most 40, recording each; when lstat fails the loop ends and
    // the stat below decides.
    for (int hops = 0; hops < 40 && ::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode); ++hops) {
        const fs::path target = fs::read_symlink(at, ec);
        if (ec)
            return std::nullopt;
        identity.links.push_back({target.string(), static_cast<std::uint64_t>(st.st_ino),
            st.st_ctim.tv_sec, st.st_ctim.tv_nsec});
        // A relative target is resolved against the link's own folder, since that is where the
        // system resolves it from.
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    if (::stat(at.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return std::nullopt;
    const fs::path node = fs::canonical(at, ec);
    // When canonical fails, the lexically normalized path stands in for the node.
    identity.node = ec ? at.lexically_normal().string() : node.string();
    identity.rdev = static_cast<std::uint64_t>(st.st_rdev);
    identity.pseudoTerminal = IsPseudoTerminal(st.st_rdev);
    identity.madeSec = st.st_ctim.tv_sec;
    identity.madeNsec = st.st_ctim.tv_nsec;
    identity.usb = UsbIdentity(st.st_rdev, roots);
    if (!identity.usb.empty())
        identity.stableName = StableNameOf(identity.node, roots);
    return identity;
}

bool IsSameNode(const DeviceIdentity &identity, int fd)
{
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_rdev) != identity.rdev)
        return false;
    // Any other device matches by rdev alone; a pseudo-terminal must also have the same change
    // time, since its number is reused.
    return !identity.pseudoTerminal
        || (st.st_ctim.tv_sec == identity.madeSec && st.st_ctim.tv_nsec == identity.madeNsec);
}

DeviceSearch FindDeviceAgain(const DeviceIdentity &was, const DeviceRoots &roots)
{
    DeviceSearch search;
    const std::optional<DeviceIdentity> now = IdentifyDevice(was.path, roots);
    if (!was.usb.empty()) {
        // A USB adapter is what it says of itself, under whatever number it comes back.
        if (now && now->usb == was.usb) {
            search.verdict = DeviceSearch::Verdict::Same;
            search.openPath = was.path;
            return search;
        }
        // A stable name equal to the path was already tried above.
        if (!was.stableName.empty() && was.stableName != was.path) {
            const std::optional<DeviceIdentity> named = IdentifyDevice(was.stableName, roots);
            if (named && named->usb == was.usb) {
                search.verdict = DeviceSearch::Verdict::Same;
                // Opens the node the stable name leads to now, which may have another number than
                // before.
                search.openPath = named->node;
                return search;
            }
        }
        // The path leads to another device: Other; when it leads nowhere, the verdict stays
        // Missing.
        if (now) {
            search.verdict = DeviceSearch::Verdict::Other;
            search.other = now;
        }
        return search;
    }
    if (!now)
        return search;
    // A link that leads elsewhere now, or was made anew: whoever made it says the device is
    // there.
    const bool relinked = now->links != was.links;
    const bool sameNode = now->rdev == was.rdev
        && (!was.pseudoTerminal || (now->madeSec == was.madeSec && now->madeNsec == was.madeNsec));
    // A new link settles it even when the node differs from the one recorded.
    if (relinked || sameNode) {
        search.verdict = DeviceSearch::Verdict::Same;
        search.openPath = was.path;
    } else {
        search.verdict = DeviceSearch::Verdict::Other;
        search.other = now;
    }
    return search;
}

} // namespace velmaro
