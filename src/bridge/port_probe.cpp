/*
 * Finds which serial devices are present and explains how to get access to them. ProbeComPorts
 * sorts candidates with NaturalLess, removes exact duplicates, then opens and closes each one on
 * the caller's SerialPort, classifying the device by the error it raises. DeviceGroup reads the
 * owning group of a device file on Unix, and SerialAccessAdvice turns the groups of the denied
 * devices into a hint with a usermod command.
 */
#include "bridge/port_probe.h"

#include <QSerialPortInfo>

#include <algorithm>

#if defined(Q_OS_UNIX)
#include <grp.h>
#include <sys/stat.h>
#endif

namespace velmaro {

bool NaturalLess(const std::string &a, const std::string &b)
{
    std::size_t i = 0, j = 0;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        // Where both strings have a digit run, the runs are compared by value; any other
        // characters are compared one by one.
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei]))
                ++ei;
            while (ej < b.size() && isDigit(b[ej]))
                ++ej;
            auto na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            // Leading zeros are stripped, so "007" equals "7", and an all-zero run becomes empty
            // through the min with size. A longer run is then a bigger number: "ttyS2" sorts
            // before "ttyS10" because the run "2" is shorter than "10".
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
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
    // When one string runs out, the one with fewer characters left is smaller, so "tty" sorts
    // before "ttyS0". "a01" and "a1" compare equivalent both ways.
    return a.size() - i < b.size() - j;
}

std::vector<std::string> SystemSerialCandidates()
{
    std::vector<std::string> names;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        names.push_back(info.portName().toStdString());
    return names;
}

std::vector<std::string> ProbeComPorts(std::vector<std::string> candidates, SerialPort &port,
                                       std::vector<std::string> *denied)
{
    std::sort(candidates.begin(), candidates.end(), NaturalLess);
    // unique compares with ==, so only identical names are removed; "ttyS01" and "ttyS1" both
    // stay.
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    // The port is closed first, so each candidate is tried from a closed state.
    if (port.portOpen())
        port.setPortOpen(false);

    std::vector<std::string> found;
    for (const std::string &name : candidates) {
        // The cap is checked before each try, so at most kMaxComPorts names are returned.
        if (found.size() == kMaxComPorts)
            break;
        try {
            port.setCommPort(name);
            port.setPortOpen(true);
            // Each device is closed right after it opens; the port is left closed, set to the last
            // candidate tried.
            port.setPortOpen(false);
            found.push_back(name);
        } catch (const SerialError &e) {
            // Any other error code means the device is left out.
            if (e.code() == SerialErrorCode::PortAlreadyOpen
                || e.code() == SerialErrorCode::PermissionDenied)
                found.push_back(name);
            if (e.code() == SerialErrorCode::PermissionDenied && denied)
                denied->push_back(name);
        }
    }
    return found;
}

std::string DeviceGroup(const std::string &path)
{
#if defined(Q_OS_UNIX)
    struct stat st {};
    // When stat fails, for example because the path is missing, the group is unknown.
    if (::stat(path.c_str(), &st) != 0)
        return {};
    // getgrgid returns null for a gid that has no group entry.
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
        // "root" is never suggested, and each group appears once, in the order first seen.
        if (!g.empty() && g != "root" && std::find(groups.begin(), groups.end(), g) == groups.end())
            groups.push_back(g);
    }
    if (groups.empty())
        return "Ask your administrator for read and write access to the device "
               "(on Debian: membership of the group 'dialout').";

    std::string quoted, list;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // Example: groups dialout, uucp and tty give the quoted text "'dialout', 'uucp' and 'tty'"
        // and the command list "dialout,uucp,tty".
        quoted += (i == 0 ? "" : i + 1 == groups.size() ? " and " : ", ") + ("'" + groups[i] + "'");
        list += (i == 0 ? "" : ",") + groups[i];
    }
    const bool one = groups.size() == 1;
    // One group gives "group ... it", several give "groups ... them".
    return std::string("Access comes with the group") + (one ? " " : "s ") + quoted
        + ": add your user to " + (one ? "it" : "them") + " (sudo usermod -aG " + list
        + " $USER), then log out and back in.";
}

} // namespace velmaro
