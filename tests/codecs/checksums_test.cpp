// SPDX-License-Identifier: MIT
#include "codecs/checksums.h"

#include <gtest/gtest.h>

#include <random>

using namespace velmaro;
using namespace std::string_literals;

namespace {

// Straight from the definition, bit by bit, for cross-checks.
std::uint16_t referenceCrc(const std::string &bytes)
{
    // CRC-16/MODBUS: the register starts at 0xFFFF, bits are taken low first with the reflected
    // polynomial 0xA001, and no final XOR is applied.
    std::uint16_t crc = 0xFFFF;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// The two's complement of the byte sum mod 256; an empty input gives (256 - 0) % 256 = 0.
std::uint8_t referenceLrc(const std::string &bytes)
{
    int sum = 0;
    for (unsigned char b : bytes)
        sum = (sum + b) % 256;
    return static_cast<std::uint8_t>((256 - sum) % 256);
}

} // namespace

TEST(Checksums, WorkedValues)
{
    EXPECT_EQ(CalcCRC("123456789"), "4B37");
    EXPECT_EQ(CalcCRC("\x01\x03\x00\x00\x00\x0A"s), "CDC5");
    EXPECT_EQ(CalcCRC(""), "FFFF");
    EXPECT_EQ(CalcCRC("\0"s), "40BF");
    EXPECT_EQ(CalcCRC("abc"), "5749");
    EXPECT_EQ(CalcLRC("\x01\x03\x00\x00\x00\x0A"s), "F2");
    EXPECT_EQ(CalcLRC(""), "00");
    EXPECT_EQ(CalcLRC("\0\0\0"s), "00");
    // 300 × 255 = 76500, which is 212 (0xD4) mod 256, and 256 - 212 = 44 = 0x2C.
    EXPECT_EQ(CalcLRC(std::string(300, '\xFF')), "2C");
    // 97 + 98 + 99 = 294, which is 38 mod 256, and 256 - 38 = 218 = 0xDA.
    EXPECT_EQ(CalcLRC("abc"), "DA");
    EXPECT_EQ(CalcLRC("\x0F"), "F1"); // two digits, upper case
    EXPECT_EQ(CalcLRC("\xF1"), "0F"); // leading zero
}

TEST(Checksums, BitwiseUpdateMatchesTable)
{
    // A plain logical shift: the low bit is dropped and a 0 comes in at the top.
    EXPECT_EQ(ShiftRight1(0x8001), 0x4000);
    EXPECT_EQ(ShiftRight1(0xFFFF), 0x7FFF);
    // One bitwise update of 0xFFFF per byte value must equal the CRC of that one byte, for all 256
    // values.
    for (int b = 0; b < 256; ++b) {
        std::uint16_t reg = 0xFFFF;
        UpdateCRC(reg, static_cast<std::uint8_t>(b));
        EXPECT_EQ(reg, Crc16Modbus(std::string(1, static_cast<char>(b)))) << b;
    }
}

TEST(Checksums, AgreeWithReferenceOnRandomStrings)
{
    // A fixed seed keeps the strings the same on each run; lengths run from 0 to 599.
    std::mt19937 rng(12345);
    for (int round = 0; round < 500; ++round) {
        std::string bytes(rng() % 600, '\0');
        for (auto &c : bytes) {
            int kind = rng() % 8; // NUL and 0xFF well represented
            c = static_cast<char>(kind == 0 ? 0x00 : kind == 1 ? 0xFF : rng() % 256);
        }
        std::uint16_t crc = referenceCrc(bytes);
        // Room for four (or, below, two) hex digits plus the terminating NUL.
        char hex[5];
        std::snprintf(hex, sizeof hex, "%04X", crc);
        ASSERT_EQ(CalcCRC(bytes), hex);
        char lrc[3];
        std::snprintf(lrc, sizeof lrc, "%02X", referenceLrc(bytes));
        ASSERT_EQ(CalcLRC(bytes), lrc);
    }
}

TEST(Checksums, FrameWithItsCrcAppendedChecksToZero)
{
    // A frame carries the low-order byte first; the CRC over frame + CRC is then 0.
    const std::string frame = "\x01\x03\x00\x00\x00\x0A"s;
    const std::uint16_t crc = Crc16Modbus(frame);
    // 0xCDC5 goes out as C5 then CD, and the CRC over the frame with its CRC appended is then 0.
    std::string withCrc = frame + static_cast<char>(crc & 0xFF) + static_cast<char>(crc >> 8);
    EXPECT_EQ(withCrc.substr(6), "\xC5\xCD"s);
    EXPECT_EQ(Crc16Modbus(withCrc), 0);
}
