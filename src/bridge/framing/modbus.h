// SPDX-License-Identifier: MIT
#pragma once

// Modbus TCP <-> Modbus RTU / ASCII framing: pure functions over byte strings, the serial variant
// behind one table.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmaro {

// The transaction identifier a reply carries when no request has been converted since the
// program started: zero.
inline const std::string kNoTransactionId(2, '\0');

// How far the bytes gathered from the serial line are from one whole reply:
enum class ReplyProgress {
    Whole, // exactly one whole reply (see ModbusFraming::progress)
    Partial, // the start of a reply whose end the bytes already tell (RTU: a known function
             // code; ASCII: ':' and no CR LF yet): more bytes may complete it
    Unknown, // its end cannot be told from the bytes: it ends at the packet gap
};

// One serial variant of Modbus: its framing and its log tags. A session picks one
// (ModbusFramingFor) and hands it to the gateway and the receive path, so that neither asks
// "RTU or ASCII?" again.
struct ModbusFraming
{
    const char *name; // "RTU" or "ASCII"
    // A Modbus TCP request (MBAP header, unit, PDU) to the frame that goes on the line: RTU
    // with its CRC low byte first, ASCII as ":" hex LRC CR LF. Bytes after the length field's
    // body are ignored; a short block gives what it has.
    std::string (*encode)(std::string_view tcpRequest);
    // A reply packet from the line to the Modbus TCP frame carrying the transaction identifier,
    // or empty when it fails the length, CRC or LRC check.
    std::string (*decode)(std::string_view packet, std::string_view transactionId);
    // How far the bytes are from one whole reply. Whole for RTU: the length the function code
    // implies (the byte count of 1-4, 12, 17, 20, 21, 23; the two-byte count of 24; 8 bytes for
    // 5, 6, 8, 11, 15, 16; 5 for 7; 10 for 22; 5 for an exception reply, function code with bit
    // 7 set) and a CRC that checks; for ASCII ":" up to CR LF. Anything else, unknown function
    // codes among them, ends at the packet gap.
    ReplyProgress (*progress)(std::string_view bytes);
    // The length of a whole reply at the start of the bytes, or 0. What follows it is the next
    // reply's.
    std::size_t (*leadingReply)(std::string_view bytes);
    const char *fromSerialTag; // " [Modbus-RTU -> LOCAL]: "
    const char *toSerialTag; // "LOCAL -> Modbus-RTU]: ", after a client's tag
};

extern const ModbusFraming kModbusRtu;
extern const ModbusFraming kModbusAscii;

inline const ModbusFraming &ModbusFramingFor(bool rtu)
{
    return rtu ? kModbusRtu : kModbusAscii;
}

// At least 9 bytes with a protocol identifier of 0.
bool IsModbusTcpRequest(std::string_view block);

// ---- the gateway's transactions -------------------------------------------------------------

// The largest Modbus TCP frame: MBAP header (7 bytes with the unit) and a PDU of 253 bytes.
inline constexpr std::size_t kMaxModbusTcpFrame = 260;

enum class TcpFrameTake {
    NeedMore, // the stream holds no whole frame yet
    Frame, // the first frame was taken off the stream
    Invalid, // the stream breaks the rules: protocol identifier not 0, or a length field that
             // does not give a PDU of 1 to 253 bytes
};

// Takes the first Modbus TCP frame off the front of a client's stream into `frame`. Requests
// come several to a segment or split over segments; the length field says where each ends.
TcpFrameTake TakeModbusTcpFrame(std::string &stream, std::string &frame);

// True when a reply's body (unit and PDU) answers the request frame: the same unit, the same
// function code or its exception, and for the common functions the size or echo that request
// asks for (a read's byte count, a write's echoed address and value or quantity).
bool AnswersRequest(std::string_view requestFrame, std::string_view replyBody);

// True when a reply's body (unit and PDU) has the request frame's unit and its function code or
// that function's exception, whatever its size: the device's answer, which the master judges.
bool SameUnitAndFunction(std::string_view requestFrame, std::string_view replyBody);

// The longest RTU reply (address, PDU, CRC) a request frame allows: a read's byte count, a
// write's echo, and for other functions the largest RTU frame, 256 bytes.
std::size_t LongestRtuReply(std::string_view requestFrame);

// The Modbus TCP exception reply to a request frame, e.g. 0x0B: gateway target device failed
// to respond.
std::string ModbusExceptionFrame(std::string_view requestFrame, unsigned char exceptionCode);
inline constexpr unsigned char kExceptionServerBusy = 0x06;
inline constexpr unsigned char kExceptionNoResponse = 0x0B;

} // namespace velmaro
