#include "bridge/port_probe.h"

#include <QSerialPortInfo>

#include <algorithm>

namespace velmaro {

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
    return a.size() - i < b.size() - j;
}

std::vector<std::string> SystemSerialCandidates()
{
    std::vector<std::string> names;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        names.push_back(info.portName().toStdString());
    return names;
}

std::vector<std::string> ProbeComPorts(std::vector<std::string> candidates, SerialPort &port)
{
    std::sort(candidates.begin(), candidates.end(), NaturalLess);
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    if (port.portOpen())
        port.setPortOpen(false);

    std::vector<std::string> found;
    for (const std::string &name : candidates) {
        if (found.size() == kMaxComPorts)
            break;
        try {
            port.setCommPort(name);
            port.setPortOpen(true);
            port.setPortOpen(false);
            found.push_back(name);
        } catch (const SerialError &e) {
            if (e.number() == serial_errors::PortAlreadyOpen
                || e.number() == serial_errors::PermissionDenied)
                found.push_back(name);
        }
    }
    return found;
}

} // namespace velmaro
