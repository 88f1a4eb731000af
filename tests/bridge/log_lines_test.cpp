// SPDX-License-Identifier: MIT
#include "bridge/framing/log_lines.h"
#include "codecs/notations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

using namespace velmaro;
using namespace std::string_literals;

// Zero renders as a bare "0", while every other count is hours:minutes:seconds.milliseconds with
// hours that never wrap at 24. For example, 65042 ms is 65 s and 42 ms, giving 00:01:05.042. The
// hours field grows past two digits: 4294967295 ms is 1193 h (4294800000 ms), leaving 167295 ms,
// which is 2 min and 47.295 s.
TEST(LogStamp, Table)
{
    const std::pair<std::uint32_t, const char *> cases[] = {
        {0, "0"},
        {5, "00:00:00.005"},
        {42, "00:00:00.042"},
        {999, "00:00:00.999"},
        {1000, "00:00:01.000"},
        {65042, "00:01:05.042"},
        {3600000, "01:00:00.000"},
        {86399999, "23:59:59.999"},
        {360000000, "100:00:00.000"},
        {2147484882u, "596:31:24.882"}, // 24.8 days: past the range of a signed count
        {4294967295u, "1193:02:47.295"},
    };
    for (const auto &[ms, text] : cases)
        EXPECT_EQ(LogStamp(ms), text) << ms;
}

// UTC is written with a trailing Z. With an offset of 3600 s the clock time moves with it (09:05
// becomes 10:05) and the suffix becomes +01:00.
TEST(LogStamp, WallclockIsIso8601WithMillisecondsAndTheOffset)
{
    const QDateTime utc(QDate(2026, 12, 13), QTime(9, 5, 7, 42), Qt::UTC);
    EXPECT_EQ(WallclockStamp(utc), "2026-12-13T09:05:07.042Z");
    EXPECT_EQ(WallclockStamp(utc.toOffsetFromUtc(3600)), "2026-12-13T10:05:07.042+01:00");
}

TEST(RenderData, EveryByteInEveryNotationAsTheNotationCodecsWriteIt)
{
    // Each byte value sits at the index equal to its value, which the substr arithmetic further
    // down relies on.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    // The numeric notations are compared with the codec conversions rather than literal text, so
    // the renderer and the codecs cannot drift apart.
    EXPECT_EQ(RenderData(all, Hex), FormatByteList(AscStr_2_Hex(all), Hex));
    EXPECT_EQ(RenderData(all, Decimal), FormatByteList(AscStr_2_Dec(all), Decimal));
    EXPECT_EQ(RenderData(all, Octal), FormatByteList(AscStr_2_Oct(all), Octal));
    EXPECT_EQ(RenderData(all, Binary), FormatByteList(AscStr_2_Bin(all), Binary));
    // ASCII: printable ASCII as it is ("<" written "<<>"), control characters by name, the
    // upper half as hex.
    std::string ascii
        = "<NUL><SOH><STX><ETX><EOT><ENQ><ACK><BEL><BS><HT><LF><VT><FF><CR><SO><SI><DLE>"
          "<DC1><DC2><DC3><DC4><NAK><SYN><ETB><CAN><EM><SUB><ESC><FS><GS><RS><US>";
    // substr(0x20, 28) takes 0x20 to 0x3B, "<<>" stands for 0x3C, and substr(0x3D, 0x42) takes
    // 0x3D through 0x7E, so every printable byte appears once in order before DEL.
    ascii += all.substr(0x20, '<' - 0x20) + "<<>" + all.substr('<' + 1, 0x7F - '<' - 1) + "<DEL>";
    for (int b = 0x80; b < 0x100; ++b)
        ascii += "<x" + std::string(AscStr_2_HexPacked(std::string(1, static_cast<char>(b)))) + ">";
    EXPECT_EQ(RenderData(all, Ascii), ascii);
    // Empty input renders as empty text, with no separator left behind.
    EXPECT_EQ(RenderData("", Hex), "");
}

namespace {

// Reads an ASCII rendering back: the bytes it stands for, or nullopt where it is not one.
std::optional<std::string> ReadBack(std::string_view text)
{
    // Indices 0 to 31 name bytes 0x00 to 0x1F. Index 32, DEL, is mapped to 0x7F at the push below.
    static const char *const kNames[33] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
        "BS", "HT", "LF", "VT", "FF", "CR", "SO", "SI", "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
        "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US", "DEL"};
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A raw control or upper-half byte here means the rendering let an unescaped byte through.
        if (c < 0x20 || c > 0x7E)
            return std::nullopt; // plain printable ASCII only
        if (c != '<') {
            bytes += static_cast<char>(c);
            continue;
        }
        // Starting at i + 2 makes the name at least one character long.
        const std::size_t end = text.find('>', i + 2); // "<<>" holds a "<"
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view name = text.substr(i + 1, end - i - 1);
        // Setting i to the closing '>' lets the loop's ++i resume just after the escape.
        i = end;
        if (name == "<") {
            bytes += '<';
        } else if (name.size() == 3 && name[0] == 'x') {
            // "xFF" parses its two digits as base 16, giving byte 255.
            bytes += static_cast<char>(std::stoi(std::string(name.substr(1)), nullptr, 16));
        } else {
            const auto *it = std::find(std::begin(kNames), std::end(kNames), name);
            if (it == std::end(kNames))
                return std::nullopt;
            // Only the DEL entry is out of line with its index, so it is the one case that needs
            // mapping.
            bytes += static_cast<char>(
                it - std::begin(kNames) == 32 ? 0x7F : it - std::begin(kNames));
        }
    }
    return bytes;
}

} // namespace

TEST(RenderData, AsciiReadsBackAsExactlyTheBytesThatCame)
{
    // Every byte alone, and mixtures where an escape's text could be taken for another's.
    std::vector<std::string> cases;
    for (int b = 0; b < 256; ++b)
        cases.push_back(std::string(1, static_cast<char>(b)));
    // This rendering must differ from the rendering of byte 0x0D, so a literal '<' has to be
    // escaped itself.
    cases.push_back("<CR>\r"s); // the four characters, then the byte
    cases.push_back("\x0C<FF>\xFF<xFF><<>"s);
    // The raw ESC-style bytes 0x85 and 0x9B sit next to "[2J" and a literal "<b>", which must all
    // read back unchanged.
    cases.push_back("a<b>c\x85\x9B[2J"s);
    for (const std::string &bytes : cases) {
        const std::string text = RenderData(bytes, Ascii);
        EXPECT_EQ(ReadBack(text), bytes) << text;
    }
    // Without escaping '<', the text "<CR>" and the byte 0x0D would render the same.
    EXPECT_NE(RenderData("<CR>", Ascii), RenderData("\r", Ascii));
    EXPECT_EQ(RenderData("\x85\xFF\x0C<"s, Ascii), "<x85><xFF><FF><<>");
}

TEST(RenderData, EachNotation)
{
    const std::string bytes = "\x41\x0D\x0A"s;
    // The numeric notations use fixed-width fields (two hex digits, three decimal or octal digits,
    // eight bits), each followed by a space. ASCII has no separators.
    EXPECT_EQ(RenderData(bytes, Hex), "41 0D 0A ");
    EXPECT_EQ(RenderData(bytes, Decimal), "065 013 010 ");
    EXPECT_EQ(RenderData(bytes, Octal), "101 015 012 ");
    EXPECT_EQ(RenderData("\x05"s, Binary), "00000101 ");
    EXPECT_EQ(RenderData(bytes, Ascii), "A<CR><LF>");
    // A peer's escape sequence or line break cannot reach the terminal or start a line.
    EXPECT_EQ(
        DataLine("0", " [COM -> TCP]: ", "\x1B[2J\r\n00:00:09.999 [TCP -> COM]: forged"s, Ascii),
        "0 [COM -> TCP]: <ESC>[2J<CR><LF>00:00:09.999 [TCP -> COM]: forged\r\n");
    EXPECT_EQ(RenderData("\0\xFF"s, Hex), "00 FF ");
    EXPECT_EQ(TrafficLine("00:00:01.000", " [COM -> TCP]: ", "41 "),
        "00:00:01.000 [COM -> TCP]: 41 \r\n");
    // The marker is framed by a blank line before it and a blank line after it, and closes with "
    // # # # ".
    EXPECT_EQ(MarkerLine("# # # Data format changed to: ", "Hex"),
        "\r\n# # # Data format changed to: Hex # # # \r\n\r\n");
}

TEST(SessionBanner, NetworkLineOfEachRole)
{
    BannerInfo info;
    info.dateTime = "2026-12-13 10:00:00";
    info.comSettings = "9600,N,8,1";
    info.flow = "None";
    info.addressBox = "10.0.0.5";
    info.portBox = "5001";
    info.remoteHost = "10.0.0.9";
    info.remotePort = "502";
    info.localAddress = "10.0.0.5";
    info.clientLocalPort = "40000";
    info.modeName = "Debugging";
    info.dataFormat = Ascii;

    const struct
    {
        bool server, udp;
        const char *line;
    } roles[] = {
        {true, false, "TCP/IP mode: TCP Server; Local IP: 10.0.0.5 (Port: 5001)"},
        {true, true, "TCP/IP mode: UDP Server; Local IP: 10.0.0.5 (Port: 5001)"},
        {false, false,
            "TCP/IP mode: TCP Client; Remote IP: 10.0.0.9 (Port: 502); Local IP: 10.0.0.5 (Port: "
            "40000)"},
        {false, true,
            "TCP/IP mode: UDP Client; Remote IP: 10.0.0.9 (Port: 502); Local IP: 10.0.0.5 (Port: "
            "5001)"},
    };
    // The role picks the addresses shown. A server shows addressBox and portBox as its local side.
    // A TCP client shows the remote end plus localAddress and clientLocalPort. A UDP client shows
    // portBox (5001) as its local port, not clientLocalPort (40000).
    for (const auto &[server, udp, line] : roles) {
        info.server = server;
        info.udp = udp;
        EXPECT_EQ(SessionHeader(info),
            "2026-12-13 10:00:00\r\nCOM Port Settings: 9600,N,8,1 Handshaking: None\r\n"s + line
                + "\r\nOperating mode: Debugging; Data format: ASCII\r\n"
                  "Modbus RTU/ASCII <-> Modbus TCP Conversion: OFF\r\n\r\n"
                  "* * * * * * * * * * COM Port and TCP/IP Port opened * * * * * * * * * * "
                  "\r\n\r\n");
    }

    // Turning the gateway on replaces the OFF line. The line names RTU until modbusRtu is cleared,
    // after which it names ASCII.
    info.modbusGateway = true;
    EXPECT_NE(SessionHeader(info).find("\r\nModbus RTU <-> Modbus TCP Conversion: ON\r\n"),
        std::string::npos);
    info.modbusRtu = false;
    EXPECT_NE(SessionHeader(info).find("\r\nModbus ASCII <-> Modbus TCP Conversion: ON\r\n"),
        std::string::npos);
    EXPECT_EQ(SessionFooter(),
        "\r\n* * * * * * * * * * COM Port and TCP/IP Port closed * * * * * * * * * * \r\n\r\n");
}
