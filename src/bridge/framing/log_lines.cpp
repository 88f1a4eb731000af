// SPDX-License-Identifier: MIT
#include "bridge/framing/log_lines.h"

#include "codecs/notations.h"

#include <cstring>

namespace velmaro {

namespace {

std::string pad2(std::int64_t v)
{
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

} // namespace

std::string LogStamp(std::uint32_t elapsedMs)
{
    if (elapsedMs == 0)
        return "0";
    const std::uint64_t ms = elapsedMs;
    const std::uint64_t totalSeconds = ms / 1000;
    std::string millis = std::to_string(ms % 1000);
    millis.insert(0, 3 - millis.size(), '0');
    return pad2(totalSeconds / 3600) + ":" + pad2(totalSeconds / 60 % 60) + ":"
        + pad2(totalSeconds % 60) + "." + millis;
}

std::string WallclockStamp(const QDateTime &time)
{
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs).toStdString();
}

namespace {

// Every byte's text in one notation, padded and followed by its space ("0D ", "013 ", ...), made
// once: rendering a packet is then one copy per byte, with no allocation per byte.
struct ByteTexts
{
    std::size_t width = 0; // with the space
    std::string table; // 256 entries of `width` characters

    ByteTexts(unsigned base, std::size_t digits)
        : width(digits + 1)
        , table(256 * (digits + 1), ' ')
    {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        for (unsigned b = 0; b < 256; ++b) {
            unsigned v = b;
            for (std::size_t d = digits; d-- > 0; v /= base)
                table[b * width + d] = kDigits[v % base];
        }
    }
};

const ByteTexts *byteTexts(DataNotation dataFormat)
{
    static const ByteTexts hex(16, 2), dec(10, 3), oct(8, 3), bin(2, 8);
    switch (dataFormat) {
    case Hex:
        return &hex;
    case Decimal:
        return &dec;
    case Octal:
        return &oct;
    case Binary:
        return &bin;
    default:
        return nullptr;
    }
}

// The copy of one byte's text has a size known to the compiler, so it is a move, not a call.
template<std::size_t Width>
void renderWith(std::string_view bytes, const std::string &table, char *out)
{
    for (unsigned char b : bytes) {
        std::memcpy(out, table.data() + b * Width, Width);
        out += Width;
    }
}

} // namespace

void EscapeControlsInto(std::string &out, std::string_view bytes)
{
    static constexpr const char *kNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK",
        "BEL", "BS", "HT", "LF", "VT", "FF", "CR", "SO", "SI", "DLE", "DC1", "DC2", "DC3", "DC4",
        "NAK", "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US"};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::size_t plain = 0; // the start of the run of printable bytes not yet copied
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x20 && b < 0x7F && b != '<')
            continue;
        out.append(bytes.substr(plain, i - plain));
        out += '<';
        if (b < 0x20)
            out += kNames[b];
        else if (b == 0x7F)
            out += "DEL";
        else if (b == '<')
            out += '<'; // "<<>": a literal "<" is never the start of a name
        else {
            out += 'x';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
        out += '>';
        plain = i + 1;
    }
    out.append(bytes.substr(plain));
}

void RenderDataInto(std::string &out, std::string_view bytes, DataNotation dataFormat)
{
    const ByteTexts *texts = byteTexts(dataFormat);
    if (!texts) {
        // ASCII: printable ASCII as it is, everything else escaped, so that one packet is one
        // line, no peer can move the cursor of a terminal or start a line of its own, and every
        // line reads back as exactly the bytes that came.
        EscapeControlsInto(out, bytes);
        return;
    }
    const std::size_t at = out.size();
    out.resize(at + bytes.size() * texts->width);
    char *p = out.data() + at;
    switch (texts->width) {
    case 3:
        renderWith<3>(bytes, texts->table, p);
        break;
    case 4:
        renderWith<4>(bytes, texts->table, p);
        break;
    default:
        renderWith<9>(bytes, texts->table, p);
        break;
    }
}

std::string RenderData(std::string_view bytes, DataNotation dataFormat)
{
    std::string out;
    RenderDataInto(out, bytes, dataFormat);
    return out;
}

std::string DataLine(
    std::string_view stamp, std::string_view tag, std::string_view bytes, DataNotation dataFormat)
{
    const ByteTexts *texts = byteTexts(dataFormat);
    std::string line;
    line.reserve(stamp.size() + tag.size() + bytes.size() * (texts ? texts->width : 1) + 2);
    line += stamp;
    line += tag;
    RenderDataInto(line, bytes, dataFormat);
    line += "\r\n";
    return line;
}

std::string TrafficLine(std::string_view stamp, std::string_view tag, std::string_view body)
{
    std::string line;
    line.reserve(stamp.size() + tag.size() + body.size() + 2);
    line += stamp;
    line += tag;
    line += body;
    line += "\r\n";
    return line;
}

const char *DataFormatCaption(DataNotation dataFormat)
{
    static constexpr const char *kCaptions[] = {"Hex", "Dec", "Oct", "Bin", "ASCII"};
    return kCaptions[dataFormat];
}

std::string MarkerLine(std::string_view marker, std::string_view caption)
{
    return "\r\n" + std::string(marker) + std::string(caption) + " # # # \r\n\r\n";
}

std::string SessionHeader(const BannerInfo &i)
{
    std::string network;
    if (i.server) {
        network = std::string(i.udp ? "TCP/IP mode: UDP Server; " : "TCP/IP mode: TCP Server; ")
            + "Local IP: " + i.addressBox + " (Port: " + i.portBox + ")";
    } else {
        network = std::string(i.udp ? "TCP/IP mode: UDP Client; " : "TCP/IP mode: TCP Client; ")
            + "Remote IP: " + i.remoteHost + " (Port: " + i.remotePort + "); Local IP: "
            + i.localAddress + " (Port: " + (i.udp ? i.portBox : i.clientLocalPort) + ")";
    }
    const char *modbus = !i.modbusGateway ? "Modbus RTU/ASCII <-> Modbus TCP Conversion: OFF"
        : i.modbusRtu                     ? "Modbus RTU <-> Modbus TCP Conversion: ON"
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
