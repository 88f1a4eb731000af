// SPDX-License-Identifier: MIT
#include "codecs/checksums.h"

#include <array>

namespace velmaro {

namespace {

constexpr std::uint16_t kPolynomial = 0xA001;

// One entry per byte value: the register change that UpdateCRC makes for that byte, so the
// table-driven loop gives the same register as the bitwise one at an eighth of the work.
constexpr std::array<std::uint16_t, 256> kCrcTable = [] {
    std::array<std::uint16_t, 256> table {};
    for (unsigned n = 0; n < 256; ++n) {
        std::uint16_t crc = static_cast<std::uint16_t>(n);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? static_cast<std::uint16_t>((crc >> 1) ^ kPolynomial)
                             : static_cast<std::uint16_t>(crc >> 1);
        table[n] = crc;
    }
    return table;
}();

std::string hexDigits(unsigned value, int count)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out(count, '0');
    for (int i = count - 1; i >= 0; --i, value >>= 4)
        out[i] = kDigits[value & 0xF];
    return out;
}

} // namespace

std::uint16_t ShiftRight1(std::uint16_t value)
{
    return static_cast<std::uint16_t>(value >> 1);
}

void UpdateCRC(std::uint16_t &crc, std::uint8_t byte)
{
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 1u) ? static_cast<std::uint16_t>(ShiftRight1(crc) ^ kPolynomial)
                         : ShiftRight1(crc);
}

std::uint16_t Crc16Modbus(std::string_view bytes)
{
    std::uint16_t crc = 0xFFFF;
    for (unsigned char b : bytes)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ b) & 0xFF]);
    return crc;
}

std::string CalcCRC(std::string_view bytes)
{
    return hexDigits(Crc16Modbus(bytes), 4);
}

std::uint8_t Lrc8(std::string_view bytes)
{
    unsigned sum = 0;
    for (unsigned char b : bytes)
        sum += b;
    return static_cast<std::uint8_t>((256 - (sum & 0xFF)) & 0xFF);
}

std::string CalcLRC(std::string_view bytes)
{
    return hexDigits(Lrc8(bytes), 2);
}

} // namespace velmaro
