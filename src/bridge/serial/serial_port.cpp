// SPDX-License-Identifier: MIT
#include "bridge/serial/serial_port.h"

#include <QString>

#include <vector>

namespace velmaro {

LineSettings ParseLineSettings(const std::string &text)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    // Splits at every comma: "9600,N,8" or a trailing comma gives the wrong count and is refused.
    for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
        items.push_back(text.substr(start, comma - start));
    items.push_back(text.substr(start));
    const auto refuse = [&] {
        return SerialError(SerialErrorCode::InvalidPropertyValue, "line settings \"" + text + "\"");
    };
    if (items.size() != 4)
        throw refuse();

    LineSettings line;
    bool ok = false;
    const int baud = QString::fromStdString(items[0]).toInt(&ok);
    // A non-numeric, zero or negative baud is refused.
    if (!ok || baud <= 0)
        throw refuse();
    line.baud = static_cast<std::uint32_t>(baud);

    static const std::string parities = "NOEMS";
    // One letter, either case: "e" gives 'E'; "Even" is refused.
    const std::size_t parity = items[1].size() == 1
        ? parities.find(static_cast<char>(std::toupper(static_cast<unsigned char>(items[1][0]))))
        : std::string::npos;
    if (parity == std::string::npos)
        throw refuse();
    line.parity = parities[parity];

    // Checked before the range test so 4 data bits get 8008, not 380.
    if (items[2] == "4")
        throw SerialError(SerialErrorCode::InvalidByteSize,
            "4 data bits are not supported by this system's serial driver");
    if (items[2].size() != 1 || items[2][0] < '5' || items[2][0] > '8')
        throw refuse();
    line.dataBits = items[2][0] - '0';

    // Exact text only: "1.0" is refused.
    if (items[3] != "1" && items[3] != "1.5" && items[3] != "2")
        throw refuse();
    line.stopBits = items[3];
    return line;
}

} // namespace velmaro
