// SPDX-License-Identifier: MIT
#pragma once

// Modbus checksums: the RTU CRC-16 and the ASCII LRC. Both read every char of the argument as
// one byte and never fail.

#include <cstdint>
#include <string>
#include <string_view>

namespace velmaro {

// CRC-16/MODBUS as four upper-case hex digits, high-order byte first ("4B37" for "123456789").
// On the line a frame carries the low-order byte first.
std::string CalcCRC(std::string_view bytes);

// The same register as a number, for the gateway's hot path.
std::uint16_t Crc16Modbus(std::string_view bytes);

// Modbus LRC (two's complement of the 8-bit sum) as two upper-case hex digits.
std::string CalcLRC(std::string_view bytes);
std::uint8_t Lrc8(std::string_view bytes);

// Feeds one byte into a CRC register, bit by bit (reflected polynomial A001h).
void UpdateCRC(std::uint16_t &crc, std::uint8_t byte);

std::uint16_t ShiftRight1(std::uint16_t value);

} // namespace velmaro
