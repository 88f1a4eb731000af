#pragma once

// Modbus TCP <-> Modbus RTU / ASCII framing. Pure functions over byte strings; the gateway's only
// state, the last transaction identifier, is passed in by the caller.

#include <string>
#include <string_view>

namespace velmaro {

// The transaction identifier a reply carries when no request has been converted since the
// program started: zero.
inline const std::string kNoTransactionId(2, '\0');

// At least 9 bytes with a protocol identifier of 0.
bool IsModbusTcpRequest(std::string_view block);

// A request block to the serial frame: RTU (CRC low byte first) or ASCII (":" hex LRC CR LF).
// Remembers the request's transaction identifier in lastTransactionId.
std::string ModbusTcpToSerial(std::string_view block, bool rtu, std::string &lastTransactionId);

// A reply packet from the serial side to the Modbus TCP frame, or empty when it fails the length,
// CRC or LRC check.
std::string SerialToModbusTcp(std::string_view packet, bool rtu,
                              std::string_view lastTransactionId);

// True when the bytes are exactly one whole reply, so the receive path need not wait for the
// packet gap:
//  - RTU: the length the function code implies (the byte count of 1-4, 12, 17, 20, 21, 23; the
//    two-byte count of 24; 8 bytes for 5, 6, 8, 11, 15, 16; 5 for 7; 10 for 22; 5 for an
//    exception reply, function code with bit 7 set), and a CRC that checks;
//  - ASCII: ":" up to CR LF.
// Anything else, unknown function codes among them, ends at the gap as before.
bool IsCompleteModbusReply(std::string_view bytes, bool rtu);

} // namespace velmaro
