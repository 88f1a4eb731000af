// SPDX-License-Identifier: MIT
#include "bridge/serial/port_probe.h"

#include <QSerialPortInfo>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#if defined(Q_OS_UNIX)
#include <grp.h>
#include <sys/stat.h>
#endif

namespace velmaro {

// Both strings are walked together. At positions where both hold a digit, the whole digit runs are
// compared as numbers; elsewhere single characters are compared. For "ttyS2" against "ttyS10",
// "ttyS" matches, then the runs "2" and "10" differ in length, so the first is less.
bool NaturalLess(const std::string &a, const std::string &b)
{
    std::size_t i = 0, j = 0;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei]))
                ++ei;
            while (ej < b.size() && isDigit(b[ej]))
                ++ej;
            auto na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            // For an all-zero run, find_first_not_of gives npos and min turns that into erasing
            // the whole run, so "000" and "0" both become empty and compare equal. "01" and "1"
            // likewise tie here, and the scan goes on past them.
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            // Once leading zeros are stripped, a shorter run is a smaller number, and runs of
            // equal length compare correctly as text. Integer overflow cannot happen however long
            // the run is.
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // The string with fewer characters left is less, so "ttyS" sorts before "ttyS0". Equal
    // remainders give false, which keeps the ordering strict as std::sort requires.
    return a.size() - i < b.size() - j;
}

namespace {

// Only the first line is returned, with trailing spaces and CRs removed. A missing or unreadable
// file gives an empty string.
std::string ReadLine(const std::filesystem::path &file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
        line.pop_back();
    return line;
}

#if defined(Q_OS_LINUX)
// The stable names under /dev/serial/by-id, by the device each leads to ("ttyUSB0").
std::map<std::string, std::string> StableNames(const std::string &byIdDir)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> names;
    std::error_code ec;
    // The error_code overload makes a missing or unreadable by-id directory yield no entries
    // instead of throwing.
    for (const fs::directory_entry &link : fs::directory_iterator(byIdDir, ec)) {
        // read_symlink returns the target as written (usually "../../ttyUSB0") without resolving
        // it, so only its last component is used as the key.
        fs::path target = fs::read_symlink(link.path(), ec);
        if (ec)
            continue;
        const std::string device = target.filename().string();
        // Where several links lead to one device, the first one the directory listing yields is
        // kept.
        if (!device.empty() && !names.count(device))
            names[device] = link.path().string();
    }
    return names;
}

// The product the device reports, from the nearest USB device above the tty in sysfs.
std::string ProductOf(const std::filesystem::path &deviceLink)
{
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::canonical(deviceLink, ec);
    // The search climbs at most four levels from the resolved device directory and stops at the
    // root. The first non-empty product file wins.
    for (int up = 0; !ec && up < 4 && dir.has_relative_path(); ++up, dir = dir.parent_path()) {
        if (std::string product = ReadLine(dir / "product"); !product.empty())
            return product;
    }
    return {};
}
#endif

} // namespace

std::vector<SerialDeviceInfo> SystemSerialDevices(
    const std::string &ttyDir, const std::string &byIdDir)
{
    std::vector<SerialDeviceInfo> devices;
#if defined(Q_OS_LINUX)
    namespace fs = std::filesystem;
    // Built once per call, so each tty lookup below is a map search and not a directory scan.
    const auto stable = StableNames(byIdDir);
    std::error_code ec;
    for (const fs::directory_entry &entry : fs::directory_iterator(ttyDir, ec)) {
        const fs::path dir = entry.path();
        // Virtual consoles and pseudo-terminals have no device behind them.
        if (!fs::exists(dir / "device", ec))
            continue;
        // A serial-core port says its UART type; 0 is a slot with no chip (ttyS1..ttyS31 on most
        // PCs). Reading the type opens nothing.
        if (fs::exists(dir / "type", ec) && ReadLine(dir / "type") == "0")
            continue;
        SerialDeviceInfo device;
        device.name = dir.filename().string();
        device.description = ProductOf(dir / "device");
        // Devices without a by-id link keep an empty stableName.
        if (auto it = stable.find(device.name); it != stable.end())
            device.stableName = it->second;
        devices.push_back(std::move(device));
    }
#else
    (void)ttyDir;
    (void)byIdDir;
    // Elsewhere Qt's enumeration is used, and no stable name is available.
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        devices.push_back({info.portName().toStdString(), info.description().toStdString(), {}});
#endif
    // Both branches end sorted in natural order, so callers get the same ordering on every
    // platform.
    std::sort(
        devices.begin(), devices.end(), [](const SerialDeviceInfo &a, const SerialDeviceInfo &b) {
            return NaturalLess(a.name, b.name);
        });
    return devices;
}

std::vector<std::string> DeviceNames(const std::vector<SerialDeviceInfo> &devices)
{
    std::vector<std::string> names;
    for (const SerialDeviceInfo &device : devices)
        names.push_back(device.name);
    return names;
}

std::vector<std::string> ProbeComPorts(
    std::vector<std::string> candidates, SerialPort &port, std::vector<std::string> *denied)
{
    // std::unique only removes adjacent duplicates, so the sort must come first. unique compares
    // with ==, so names that NaturalLess ties, such as "ttyS01" and "ttyS1", both stay.
    std::sort(candidates.begin(), candidates.end(), NaturalLess);
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    // Closing first means a port that reports its own open device as held (QtSerialPort does)
    // counts that device like any other.
    if (port.portOpen())
        port.setPortOpen(false);

    std::vector<std::string> found;
    for (const std::string &name : candidates) {
        // Missing names are dropped. Denied ones are recorded and then fall through, so they are
        // still listed as present.
        switch (port.presence(name)) {
        case DevicePresence::Missing:
            break;
        case DevicePresence::Denied:
            if (denied)
                denied->push_back(name);
            [[fallthrough]];
        case DevicePresence::Free:
        case DevicePresence::Held:
            found.push_back(name);
            break;
        }
    }
    return found;
}

std::string DeviceGroup(const std::string &path)
{
#if defined(Q_OS_UNIX)
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    // getgrgid gives null for a group id with no entry in the group database, and the result is
    // then empty.
    if (const group *g = ::getgrgid(st.st_gid); g && g->gr_name)
        return g->gr_name;
#else
    (void)path;
#endif
    return {};
}

std::string SerialAccessAdvice(const std::vector<std::string> &paths)
{
    std::vector<std::string> groups;
    for (const std::string &path : paths) {
        const std::string g = DeviceGroup(path);
        // Groups are kept in first-seen order without repeats, and "root" is skipped because
        // joining it is not advice.
        if (!g.empty() && g != "root" && std::find(groups.begin(), groups.end(), g) == groups.end())
            groups.push_back(g);
    }
    // Also reached when every path is missing or owned by root.
    if (groups.empty())
        return "Ask your administrator for read and write access to the device "
               "(on Debian: membership of the group 'dialout').";

    std::string quoted, list;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // Three groups dialout, uucp and plugdev give "'dialout', 'uucp' and 'plugdev'" for the
        // sentence and "dialout,uucp,plugdev" for usermod -aG.
        quoted += (i == 0 ? "" : i + 1 == groups.size() ? " and " : ", ") + ("'" + groups[i] + "'");
        list += (i == 0 ? "" : ",") + groups[i];
    }
    const bool one = groups.size() == 1;
    return std::string("Access comes with the group") + (one ? " " : "s ") + quoted
        + ": add your user to " + (one ? "it" : "them") + " (sudo usermod -aG " + list
        + " $USER), then log out and back in.";
}

} // namespace velmaro
