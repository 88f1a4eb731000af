// SPDX-License-Identifier: MIT
#include "bridge/framing/modbus.h"

#include "codecs/checksums.h"
#include "codecs/notations.h"

#include <algorithm>

namespace velmaro {

namespace {

unsigned byteAt(std::string_view s, std::size_t i)
{
    return static_cast<unsigned char>(s[i]);
}

// Builds the MBAP header in front of the body. The transaction identifier is cut or zero-padded to
// two bytes, the protocol identifier is 0, and the length is the body's size high byte first. For
// example, a 5-byte body gives length bytes 00 05.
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
    // The frame must hold at least the two CRC bytes; the callers check this with their minimum of
    // 5. The CRC travels low byte first.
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
    // An exception is address, function code with bit 7 set, exception code and 2 CRC bytes: 5 in
    // all.
    if (fc & 0x80)
        return 5;
    switch (fc) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 12:
    case 17:
    case 20:
    case 21:
    case 23:
        // Address, function code, count, the counted data and 2 CRC bytes. For example, function 3
        // with count 4 gives 9.
        return b.size() >= 3 ? 5 + byteAt(b, 2) : 0;
    case 24:
        // A two-byte count, high byte first, so the total is 6 + count. For example, count 00 06
        // gives 12.
        return b.size() >= 4 ? 6 + (byteAt(b, 2) << 8 | byteAt(b, 3)) : 0;
    case 5:
    case 6:
    case 8:
    case 11:
    case 15:
    case 16:
        // An echo of address and value or quantity: 2 + 4 + 2 CRC bytes.
        return 8;
    case 7:
        return 5;
    case 22:
        return 10;
    default:
        return 0;
    }
}

// The unit and PDU of a request block as its length field gives them; a short block gives what
// it has.
std::string_view requestBody(std::string_view block)
{
    // The length field counts unit and PDU, which start at offset 6. substr clamps, so a length
    // past the end gives what is there, and a block of 6 bytes or fewer gives an empty body.
    const std::size_t length = block.size() >= 6 ? (byteAt(block, 4) << 8 | byteAt(block, 5)) : 0;
    return block.size() > 6 ? block.substr(6, length) : std::string_view();
}

// ---- RTU: binary, CRC low byte first ----

std::string rtuEncode(std::string_view block)
{
    const std::string_view body = requestBody(block);
    const std::uint16_t crc = Crc16Modbus(body);
    // The RTU frame keeps only unit and PDU; the transaction and protocol identifiers are dropped.
    std::string frame(body);
    frame += static_cast<char>(crc & 0xFF);
    frame += static_cast<char>(crc >> 8);
    return frame;
}

std::string rtuDecode(std::string_view packet, std::string_view transactionId)
{
    // 5 bytes is the shortest reply, an exception. The size check also keeps rtuCrcChecks in
    // range.
    if (packet.size() < 5 || !rtuCrcChecks(packet))
        return {};
    // The RTU address becomes the unit, and the CRC is dropped.
    return tcpFrame(transactionId, packet.substr(0, packet.size() - 2));
}

ReplyProgress rtuProgress(std::string_view bytes)
{
    if (bytes.size() < 2)
        return ReplyProgress::Partial; // the address alone
    const std::size_t length = impliedRtuLength(bytes);
    if (length == 0) {
        // A known function code whose count has not come yet is on its way; an unknown
        // function code gives no end.
        const unsigned fc = byteAt(bytes, 1);
        // These are the function codes for which impliedRtuLength returns 0 only while the count
        // is missing. For example, "01 03" is Partial, while an unknown code such as 0x2B is
        // Unknown.
        const bool countFollows = (fc >= 1 && fc <= 4) || fc == 12 || fc == 17 || fc == 20
            || fc == 21 || fc == 23 || fc == 24;
        return countFollows && bytes.size() < (fc == 24 ? 4u : 3u) ? ReplyProgress::Partial
                                                                   : ReplyProgress::Unknown;
    }
    if (bytes.size() < length)
        return ReplyProgress::Partial;
    // More bytes than implied, or a CRC that fails, leaves the end to the packet gap.
    return bytes.size() == length && rtuCrcChecks(bytes) ? ReplyProgress::Whole
                                                         : ReplyProgress::Unknown;
}

std::size_t rtuLeadingReply(std::string_view bytes)
{
    const std::size_t length = impliedRtuLength(bytes);
    // Requiring a length of at least 5 excludes the 0 of an unknown function code. For example, an
    // 8-byte write echo followed by the next reply's bytes returns 8.
    return length >= 5 && bytes.size() >= length && rtuCrcChecks(bytes.substr(0, length)) ? length
                                                                                          : 0;
}

// ---- ASCII: ':', hex digits, LRC, CR LF ----

std::string asciiEncode(std::string_view block)
{
    const std::string_view body = requestBody(block);
    return ":" + AscStr_2_HexPacked(body) + CalcLRC(body) + "\r\n";
}

std::string asciiDecode(std::string_view packet, std::string_view transactionId)
{
    // 11 characters is the shortest frame: ':', three bytes as six hex digits, two LRC digits and
    // CR LF. That is the size of an exception reply.
    if (packet.size() < 11)
        return {};
    // The last two characters are taken to be CR LF without being checked; the LRC is the pair
    // before them.
    const std::string_view receivedLrc = packet.substr(packet.size() - 4, 2);
    const std::string_view hex = packet.substr(1, packet.size() - 5);
    std::string bytes;
    bytes.reserve(hex.size() / 2 + 1);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        // Each pair read as hex digits up to its first non-digit; no digit gives 0.
        int value = 0;
        for (std::size_t j = i; j < std::min(i + 2, hex.size()); ++j) {
            const int d = HexDigitValue(hex[j]);
            if (d < 0)
                break;
            value = value * 16 + d;
        }
        // An odd digit count leaves a last single digit, which is taken as a value of its own.
        bytes += static_cast<char>(value);
    }
    if (CalcLRC(bytes) != receivedLrc)
        return {};
    return tcpFrame(transactionId, bytes);
}

ReplyProgress asciiProgress(std::string_view bytes)
{
    if (bytes.empty() || bytes.front() != ':')
        return ReplyProgress::Unknown;
    const std::size_t end = bytes.find("\r\n");
    if (end == std::string_view::npos)
        return bytes.size() < 2 * kMaxModbusTcpFrame ? ReplyProgress::Partial
                                                     : ReplyProgress::Unknown;
    // Whole needs CR LF as the very last two characters and the 11-character minimum.
    return end + 2 == bytes.size() && bytes.size() >= 11 ? ReplyProgress::Whole
                                                         : ReplyProgress::Unknown;
}

std::size_t asciiLeadingReply(std::string_view bytes)
{
    if (bytes.empty() || bytes.front() != ':')
        return 0;
    const std::size_t end = bytes.find("\r\n");
    // Unlike decode, this checks no LRC, only the framing and the minimum size.
    return end != std::string_view::npos && end + 2 >= 11 ? end + 2 : 0;
}

} // namespace

const ModbusFraming kModbusRtu {"RTU", rtuEncode, rtuDecode, rtuProgress, rtuLeadingReply,
    " [Modbus-RTU -> LOCAL]: ", "LOCAL -> Modbus-RTU]: "};
const ModbusFraming kModbusAscii {"ASCII", asciiEncode, asciiDecode, asciiProgress,
    asciiLeadingReply, " [Modbus-ASCII -> LOCAL]: ", "LOCAL -> Modbus-ASCII]: "};

bool IsModbusTcpRequest(std::string_view block)
{
    // 9 bytes is the 6-byte header, unit, function code and at least one more byte. Bytes 2 and 3
    // are the protocol identifier.
    return block.size() >= 9 && block[2] == '\0' && block[3] == '\0';
}

TcpFrameTake TakeModbusTcpFrame(std::string &stream, std::string &frame)
{
    // The protocol identifier is checked as soon as 4 bytes are in, before the length arrives.
    if (stream.size() >= 4 && (stream[2] != '\0' || stream[3] != '\0'))
        return TcpFrameTake::Invalid;
    if (stream.size() < 6)
        return TcpFrameTake::NeedMore;
    const std::size_t length = byteAt(stream, 4) << 8 | byteAt(stream, 5);
    // The length covers unit and PDU, so 2 to 254, that is a PDU of 1 to 253 bytes.
    if (length < 2 || length > kMaxModbusTcpFrame - 6)
        return TcpFrameTake::Invalid;
    if (stream.size() < 6 + length)
        return TcpFrameTake::NeedMore;
    // For example, 15 bytes with length 6 give a 12-byte frame and leave 3 bytes for the next
    // call.
    frame.assign(stream, 0, 6 + length);
    stream.erase(0, 6 + length);
    return TcpFrameTake::Frame;
}

bool AnswersRequest(std::string_view request, std::string_view reply)
{
    // request: MBAP header, unit, PDU; reply: unit, PDU.
    if (request.size() < 8 || reply.size() < 2 || reply[0] != request[6])
        return false;
    const unsigned fc = byteAt(request, 7);
    const unsigned replyFc = byteAt(reply, 1);
    // An exception answers only when it is exactly unit, function code and exception code.
    if (replyFc == (fc | 0x80))
        return reply.size() == 3; // an exception: its code and nothing more
    if (replyFc != fc)
        return false;
    const std::string_view pdu = request.substr(7);
    switch (fc) {
    case 1:
    case 2:
    case 3:
    case 4: {
        if (pdu.size() < 5 || reply.size() < 3)
            return pdu.size() < 5; // a malformed request: the device decides
        const unsigned quantity = byteAt(pdu, 3) << 8 | byteAt(pdu, 4);
        // For example, function 1 with quantity 10 expects (10+7)/8 = 2 bytes, and function 3 with
        // quantity 10 expects 20 bytes.
        const unsigned expected = fc <= 2 ? (quantity + 7) / 8 : 2 * quantity;
        return byteAt(reply, 2) == expected && reply.size() == 3 + expected;
    }
    case 5:
    case 6: // the request echoed
        // Only a PDU of exactly 5 bytes (function, address, value) is compared; other sizes are
        // accepted.
        return pdu.size() != 5 || reply.substr(1) == pdu;
    case 15:
    case 16: // address and quantity echoed
        // The first 5 PDU bytes are function code, address and quantity.
        return pdu.size() < 5 || (reply.size() == 6 && reply.substr(1, 5) == pdu.substr(0, 5));
    default:
        return true;
    }
}

bool SameUnitAndFunction(std::string_view request, std::string_view reply)
{
    if (request.size() < 8 || reply.size() < 2 || reply[0] != request[6])
        return false;
    const unsigned fc = byteAt(request, 7);
    const unsigned replyFc = byteAt(reply, 1);
    // No size check here, unlike AnswersRequest.
    return replyFc == fc || replyFc == (fc | 0x80);
}

std::size_t LongestRtuReply(std::string_view request)
{
    // Address, a 253-byte PDU and 2 CRC bytes.
    constexpr std::size_t kLargest = 256;
    if (request.size() < 8)
        return kLargest;
    const std::string_view pdu = request.substr(7);
    const unsigned fc = byteAt(pdu, 0);
    const unsigned quantity = pdu.size() >= 5 ? (byteAt(pdu, 3) << 8 | byteAt(pdu, 4)) : 0;
    switch (fc) {
    case 1:
    case 2:
        // For example, quantity 20 gives 5 + 3 = 8. A huge quantity is capped at 256.
        return pdu.size() >= 5 ? std::min<std::size_t>(5 + (quantity + 7) / 8, kLargest) : kLargest;
    case 3:
    case 4:
        return pdu.size() >= 5 ? std::min<std::size_t>(5 + 2 * quantity, kLargest) : kLargest;
    case 5:
    case 6:
    case 15:
    case 16:
        return 8;
    default:
        return kLargest;
    }
}

std::string ModbusExceptionFrame(std::string_view request, unsigned char exceptionCode)
{
    std::string body;
    // A missing unit or function code becomes 0. The transaction identifier is copied, padded as
    // in tcpFrame.
    body += request.size() > 6 ? request[6] : '\0';
    body += static_cast<char>((request.size() > 7 ? byteAt(request, 7) : 0) | 0x80);
    body += static_cast<char>(exceptionCode);
    return tcpFrame(request.substr(0, 2), body);
}

} // namespace velmaro
