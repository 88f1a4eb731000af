/*
 * Turns traffic and session facts into log text: elapsed-time stamps, bytes rendered in a chosen
 * notation, traffic lines ending in CR LF, marker lines, and the banners that open and close a
 * session. Each function builds its string from its arguments alone, with no shared state, so they
 * can be called in any order.
 */
#include "bridge/log_lines.h"

#include "codecs/notations.h"

namespace velmaro {

namespace {

// Pads to at least two digits, so 7 gives "07", while 100 or more keeps all its digits (hours past
// 99 are not cut).
std::string pad2(std::int64_t v)
{
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

} // namespace

std::string LogStamp(std::uint32_t elapsedMs)
{
    // A zero elapsed time gives a bare "0" rather than "00:00:00.000".
    if (elapsedMs == 0)
        return "0";
    // Widened to 64 bits before dividing; for example 3723456 ms is 3723 s, giving "01:02:03.456".
    const std::uint64_t ms = elapsedMs;
    const std::uint64_t totalSeconds = ms / 1000;
    std::string millis = std::to_string(ms % 1000);
    // Left-pads the milliseconds to three digits, so 5 becomes "005".
    millis.insert(0, 3 - millis.size(), '0');
    return pad2(totalSeconds / 3600) + ":" + pad2(totalSeconds / 60 % 60) + ":"
        + pad2(totalSeconds % 60) + "." + millis;
}

std::string RenderData(std::string_view bytes, int dataFormat)
{
    // Any format value other than the four notations, ASCII among them, returns the bytes
    // unchanged.
    switch (dataFormat) {
    case Hex: return FormatByteList(AscStr_2_Hex(bytes), Hex);
    case Decimal: return FormatByteList(AscStr_2_Dec(bytes), Decimal);
    case Octal: return FormatByteList(AscStr_2_Oct(bytes), Octal);
    case Binary: return FormatByteList(AscStr_2_Bin(bytes), Binary);
    default: return std::string(bytes);
    }
}

std::string TrafficLine(std::string_view stamp, std::string_view tag, std::string_view body)
{
    std::string line;
    // The extra 2 makes room for the CR LF.
    line.reserve(stamp.size() + tag.size() + body.size() + 2);
    line += stamp;
    line += tag;
    line += body;
    line += "\r\n";
    return line;
}

const char *DataFormatCaption(int dataFormat)
{
    static constexpr const char *kCaptions[] = {"Hex", "Dec", "Oct", "Bin", "ASCII"};
    // Captions are indexed by format value 0 to 4; any value outside that range gets the "Hex"
    // caption.
    return (dataFormat >= 0 && dataFormat <= 4) ? kCaptions[dataFormat] : "Hex";
}

std::string MarkerLine(std::string_view marker, std::string_view caption)
{
    return "\r\n" + std::string(marker) + std::string(caption) + " # # # \r\n\r\n";
}

std::string SessionHeader(const BannerInfo &i)
{
    std::string network;
    switch (i.role) {
    case BannerRole::TcpServer:
    case BannerRole::UdpServer:
        network = std::string(i.role == BannerRole::TcpServer ? "TCP/IP mode: TCP Server; "
                                                              : "TCP/IP mode: UDP Server; ")
            + "Local IP: " + i.addressBox + " (Port: " + i.portBox + ")";
        break;
    case BannerRole::TcpClient:
    case BannerRole::UdpClient:
        // In the UDP client role the local port comes from portBox, not clientLocalPort.
        network = std::string(i.role == BannerRole::TcpClient ? "TCP/IP mode: TCP Client; "
                                                              : "TCP/IP mode: UDP Client; ")
            + "Remote IP: " + i.remoteHost + " (Port: " + i.remotePort + "); Local IP: "
            + i.localAddress + " (Port: "
            + (i.role == BannerRole::TcpClient ? i.clientLocalPort : i.portBox) + ")";
        break;
    }
    // With the gateway off the caption names both RTU and ASCII; with it on, modbusRtu picks which
    // one.
    const char *modbus = !i.modbusGateway
        ? "Modbus RTU/ASCII <-> Modbus TCP Conversion: OFF"
        : i.modbusRtu ? "Modbus RTU <-> Modbus TCP Conversion: ON"
                      : "Modbus ASCII <-> Modbus TCP Conversion: ON";
    return i.dateTime + "\r\n" + "COM Port Settings: " + i.comSettings + " Handshaking: " + i.flow
        + "\r\n" + network + "\r\n" + "Operating mode: " + i.modeName
        + "; Data format: " + DataFormatCaption(i.dataFormat) + "\r\n" + modbus + "\r\n\r\n"
        + "* * * * * * * * * * COM Port and TCP/IP Port opened * * * * * * * * * * \r\n\r\n";
}

std::string SessionFooter()
{
    return "\r\n* * * * * * * * * * COM Port and TCP/IP Port closed * * * * * * * * * * \r\n\r\n";
}

} // namespace velmaro
