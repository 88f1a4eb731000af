/*
 * Converts Modbus TCP requests into RTU or ASCII serial frames and serial replies back into Modbus
 * TCP. The caller keeps the last request's transaction identifier and passes it in, so each reply
 * goes out under that identifier. IsCompleteModbusReply decides whether a buffer already holds
 * exactly one whole reply.
 */
#include "bridge/modbus.h"

#include "codecs/checksums.h"
#include "codecs/notations.h"

namespace velmaro {

namespace {

unsigned byteAt(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// Builds the MBAP header: the two-byte transaction identifier (zero-padded if shorter), protocol
// identifier 0, then the body length big-endian. A 5-byte body gives length bytes 00 05.
std::string tcpFrame(std::string_view transactionId, std::string_view body)
{
    std::string frame;
    frame.reserve(6 + body.size());
    frame += transactionId.substr(0, 2);
    if (frame.size() < 2)
        frame.append(2 - frame.size(), '\0');
    frame += '\0';
    frame += '\0';
    frame += static_cast<char>((body.size() >> 8) & 0xFF);
    frame += static_cast<char>(body.size() & 0xFF);
    frame += body;
    return frame;
}


bool rtuCrcChecks(std::string_view frame)
{
    // The CRC covers all but the last two bytes and is checked low byte first. The frame needs at
    // least 2 bytes, and the callers check for 5 or more.
    const std::uint16_t crc = Crc16Modbus(frame.substr(0, frame.size() - 2));
    return byteAt(frame, frame.size() - 2) == (crc & 0xFFu)
        && byteAt(frame, frame.size() - 1) == (crc >> 8);
}

// The length of an RTU reply as its function code and count fields give it; 0 when they do not
// (yet) say.
std::size_t impliedRtuLength(std::string_view b)
{
    if (b.size() < 2)
        return 0;
    const unsigned fc = byteAt(b, 1);
    // An exception reply is address, function, code and a two-byte CRC: 5 bytes.
    if (fc & 0x80)
        return 5;
    switch (fc) {
    case 1: case 2: case 3: case 4: case 12: case 17: case 20: case 21: case 23:
        // Byte-count replies are address, function, count, data and CRC: for example function 3
        // with count 4 is 5 + 4 = 9 bytes.
        return b.size() >= 3 ? 5 + byteAt(b, 2) : 0;
    case 24:
        // Function 24 has a two-byte count at bytes 2 and 3, hence 6 plus that count.
        return b.size() >= 4 ? 6 + (byteAt(b, 2) << 8 | byteAt(b, 3)) : 0;
    case 5: case 6: case 8: case 11: case 15: case 16:
        return 8;
    case 7:
        return 5;
    case 22:
        return 10;
    default:
        return 0;
    }
}

} // namespace

bool IsModbusTcpRequest(std::string_view block)
{
    return block.size() >= 9 && block[2] == '\0' && block[3] == '\0';
}

std::string ModbusTcpToSerial(std::string_view block, bool rtu, std::string &lastTransactionId)
{
    lastTransactionId = std::string(block.substr(0, 2));
    // The MBAP length at bytes 4 and 5 counts the unit and PDU; substr clips the body to the bytes
    // actually present.
    const std::size_t length = block.size() >= 6 ? (byteAt(block, 4) << 8 | byteAt(block, 5)) : 0;
    const std::string_view body = block.size() > 6 ? block.substr(6, length) : std::string_view();
    if (rtu) {
        const std::uint16_t crc = Crc16Modbus(body);
        std::string frame(body);
        frame += static_cast<char>(crc & 0xFF);
        frame += static_cast<char>(crc >> 8);
        return frame;
    }
    return ":" + AscStr_2_HexPacked(body) + CalcLRC(body) + "\r\n";
}

std::string SerialToModbusTcp(std::string_view packet, bool rtu,
                              std::string_view lastTransactionId)
{
    if (rtu) {
        if (packet.size() < 5 || !rtuCrcChecks(packet))
            return {};
        return tcpFrame(lastTransactionId, packet.substr(0, packet.size() - 2));
    }
    // Anything shorter than 11 characters is rejected as too short.
    if (packet.size() < 11)
        return {};
    // The last four characters are two LRC hex digits and CR LF; the hex between ':' and them is
    // decoded and checked against CalcLRC.
    const std::string_view receivedLrc = packet.substr(packet.size() - 4, 2);
    const std::string_view hex = packet.substr(1, packet.size() - 5);
    std::string bytes;
    bytes.reserve(hex.size() / 2 + 1);
    // With an odd digit count, the last lone digit is read on its own.
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        // Each pair read as hex digits up to its first non-digit; no digit gives 0.
        int value = 0;
        for (std::size_t j = i; j < std::min(i + 2, hex.size()); ++j) {
            const int d = HexDigitValue(hex[j]);
            if (d < 0)
                break;
            value = value * 16 + d;
        }
        bytes += static_cast<char>(value);
    }
    if (CalcLRC(bytes) != receivedLrc)
        return {};
    return tcpFrame(lastTransactionId, bytes);
}

bool IsCompleteModbusReply(std::string_view bytes, bool rtu)
{
    // The ASCII check only looks at the framing; the LRC is checked later, in SerialToModbusTcp.
    if (!rtu)
        return bytes.size() >= 11 && bytes.front() == ':' && bytes.substr(bytes.size() - 2) == "\r\n";
    const std::size_t length = impliedRtuLength(bytes);
    // A length of 0 (unknown function, or count not yet arrived) fails the >= 5 test; extra bytes
    // beyond the implied length also fail.
    return length >= 5 && bytes.size() == length && rtuCrcChecks(bytes);
}

} // namespace velmaro
