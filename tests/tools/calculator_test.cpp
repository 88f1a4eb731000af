// SPDX-License-Identifier: MIT
#include "codecs/notations.h"
#include "tools/checksum/calculator.h"

#include <gtest/gtest.h>

using namespace velmaro;

namespace {

// One calculation: the operand text, its notation, the operator, and the expected result and
// remainder strings; only DivMod cases expect a remainder.
struct CalcCase
{
    const char *text;
    DataNotation format;
    CalcOperator op;
    const char *result;
    const char *remainder;
};

// Names the text, notation and operator of a failing parameter in the test's output.
std::ostream &operator<<(std::ostream &os, const CalcCase &c)
{
    return os << '"' << c.text << "\" format " << c.format << " op " << c.op;
}

class CalculateTest : public testing::TestWithParam<CalcCase>
{
};

} // namespace

TEST_P(CalculateTest, GivesTheResult)
{
    const CalcCase &c = GetParam();
    const CalcOutcome out = Calculate(c.text, c.format, c.op);
    // The streamed message reads error->text only when the assertion fails, which is only when an
    // error is present.
    ASSERT_FALSE(out.error.has_value()) << out.error->text;
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.remainder, c.remainder);
}

// Hex "01,03," gives 1+3=4, 1^3=2, 1&3=1, 1|3=3, and an LRC of FC, the two's complement of the sum
// 4. "100,7,2," divides in turn: 100/7=14, then 14/2=7 with remainder 0. Binary 101-111 is 5-7=-2,
// written "-10". For "abc", 97+98+99=294 has the low byte 0x26, whose two's complement is 0xDA.
// The decimal codes of "123456789" give the same CRC bytes, 0x4B=75 and 0x37=55. A single operand
// comes back unchanged; Not and RevBits results end with a space.
INSTANTIATE_TEST_SUITE_P(Cases, CalculateTest,
    testing::Values(CalcCase {"01,03,", Hex, OpPlus, "4", ""},
        CalcCase {"01,03,", Hex, OpLrc, "FC,", ""}, CalcCase {"01,03,", Hex, OpXor, "2", ""},
        CalcCase {"01,03,", Hex, OpAnd, "1", ""}, CalcCase {"01,03,", Hex, OpOr, "3", ""},
        CalcCase {"10,3,", Decimal, OpDivMod, "3", "1"},
        CalcCase {"100,7,2,", Decimal, OpDivMod, "7", "0"},
        CalcCase {"5,7,", Decimal, OpMinus, "-2", ""},
        CalcCase {"101,111,", Binary, OpMinus, "-10", ""},
        CalcCase {"123456789", Ascii, OpCrc16, "4B,37,", ""},
        CalcCase {"49,50,51,52,53,54,55,56,57,", Decimal, OpCrc16, "75,55,", ""},
        CalcCase {"abc", Ascii, OpLrc, "\xDA", ""}, CalcCase {"9,", Decimal, OpAnd, "9", ""},
        CalcCase {"9,", Decimal, OpMinus, "9", ""}, CalcCase {"9,", Decimal, OpDivMod, "9", "0"},
        CalcCase {"0", Decimal, OpNot, "255 ", ""}, CalcCase {"FF", Hex, OpNot, "00 ", ""},
        CalcCase {"0F", Hex, OpNot, "F0 ", ""}, CalcCase {"1", Binary, OpRevBits, "10000000 ", ""},
        CalcCase {"1", Hex, OpRevBits, "80 ", ""}, CalcCase {"FFFF,1,", Hex, OpDivMod, "FFFF", "0"},
        CalcCase {"10,11,12", Decimal, OpPlus, "21", ""}, // the unterminated 12 is no operand
        CalcCase {"255,255,255,", Decimal, OpTimes, "16581375", ""},
        CalcCase {"10,20,", Octal, OpTimes, "200", ""},
        CalcCase {"255,255,255,255,255,255,255,", Decimal, OpTimes, "7.01102092071094E+16", ""}));

TEST(CalculateErrors, MessagesForBadInputAndFailures)
{
    auto out = Calculate("5,0,", Decimal, OpDivMod);
    ASSERT_TRUE(out.error.has_value());
    EXPECT_EQ(out.error->title, "Calculator Error:");
    // rfind with position 0 returns 0 only when the text begins with the given prefix.
    EXPECT_EQ(out.error->text.rfind("Error Number: 11\r\nDescription: Division by zero", 0), 0u);

    out = Calculate("1G,", Hex, OpPlus);
    ASSERT_TRUE(out.error.has_value());
    EXPECT_TRUE(out.invalidOperand);
    EXPECT_EQ(out.error->text, "Invalid data, please try again!");
    EXPECT_EQ(out.error->icon, Notice::Icon::Critical);

    out = Calculate("1,,2,", Decimal, OpPlus); // an empty operand
    EXPECT_TRUE(out.invalidOperand);

    // 300 does not fit a byte, so the error is number 6, not an invalid operand.
    out = Calculate("300,", Decimal, OpPlus); // bytes are collected: outside 0..255
    ASSERT_TRUE(out.error.has_value());
    EXPECT_EQ(out.error->text.rfind("Error Number: 6\r\n", 0), 0u);

    // 255 to the fifth power is about 1.08e12, beyond 32 bits; a hex result is refused, while
    // decimal Times shows such a product in exponent form.
    out = Calculate("FF,FF,FF,FF,FF,", Hex, OpTimes); // product beyond 32 bits in hex
    ASSERT_TRUE(out.error.has_value());
    EXPECT_EQ(out.error->title, "Calculator Error:");

    // No operand at all: refused, not calculated over nothing (And gave 7FFFFFFF).
    for (const CalcOperator op : {OpAnd, OpPlus, OpCrc16}) {
        out = Calculate("", Decimal, op);
        EXPECT_TRUE(out.invalidOperand) << op;
        EXPECT_EQ(out.error->text, "Invalid data, please try again!");
    }
    // Past a double's range: Overflow, not "INF" or "NAN" digits.
    std::string huge;
    // Forty factors of about 2.1e9 come to roughly 1e373, beyond a double's largest value near
    // 1.8e308; the trailing 0 operand must still give Overflow.
    for (int i = 0; i < 40; ++i)
        huge += "2147483647,";
    for (const std::string &text : {huge, huge + "0,"}) {
        out = Calculate(text, Decimal, OpTimes);
        ASSERT_TRUE(out.error.has_value()) << out.result;
        EXPECT_EQ(out.error->text.rfind("Error Number: 6\r\nDescription: Overflow", 0), 0u)
            << out.error->text;
    }
    // Only the operator's own result is checked: the sum of these overflows, their quotient does
    // not.
    out = Calculate("2147483647,2,", Decimal, OpDivMod);
    // 2147483647/2 is 1073741823 with remainder 1, while the sum, 2147483649, exceeds 2147483647
    // and is refused.
    ASSERT_FALSE(out.error.has_value()) << out.error->text;
    EXPECT_EQ(out.result, "1073741823");
    EXPECT_EQ(out.remainder, "1");
    EXPECT_TRUE(Calculate("2147483647,2,", Decimal, OpPlus).error.has_value());
}

TEST(CalculatorChecks, BeforeLeavingTheOperandBox)
{
    EXPECT_FALSE(CheckBeforeLeaving("10,11,", Decimal, OpPlus).has_value());
    auto refusal = CheckBeforeLeaving("10,,11,", Decimal, OpPlus);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->title, "Error:");
    EXPECT_EQ(refusal->text,
        "Invalid data: Decimal code greater than 255, or no command code in between two (,) sign!");
    EXPECT_EQ(CheckBeforeLeaving("100,", Hex, OpPlus)->text,
        "Invalid data: Hexadecimal code exceeds 2 digits, or no command code in between two (,) "
        "sign!");
    EXPECT_EQ(CheckBeforeLeaving("400,", Octal, OpAnd)->text,
        "Invalid data: Octal code greater than 377, or no command code in between two (,) sign!");
    EXPECT_EQ(CheckBeforeLeaving("111111111,", Binary, OpAnd)->text,
        "Invalid data: Binary code exceeds 8 digits, or no command code in between two (,) sign!");
    // DivMod with an empty operand, and Ascii text for Crc16, pass through without the
    // per-notation check.
    EXPECT_FALSE(CheckBeforeLeaving("1,,", Decimal, OpDivMod).has_value()); // no check for \, Mod
    EXPECT_FALSE(CheckBeforeLeaving("any,,text", Ascii, OpCrc16).has_value());
    // Not takes one byte: 256 is refused and 255 accepted.
    EXPECT_EQ(CheckBeforeLeaving("256", Decimal, OpNot)->text,
        "Invalid data: data input must be within 1 byte");
    EXPECT_FALSE(CheckBeforeLeaving("255", Decimal, OpNot).has_value());
    // Drops the unterminated tail, so a single operand without a comma leaves nothing.
    EXPECT_EQ(CommaTerminatedOperands("10,11,12"), "10,11,");
    EXPECT_EQ(CommaTerminatedOperands("12"), "");
}

TEST(NotationConverter, Table)
{
    struct Case
    {
        const char *text;
        DataNotation from, to;
        const char *result;
    };
    // A conversion within one notation returns the text as written ("007"); otherwise leading
    // zeros drop, and lowercase hex digits are accepted.
    const Case cases[] = {
        {"65535", Decimal, Hex, "FFFF"},
        {"65535", Decimal, Octal, "177777"},
        {"65535", Decimal, Binary, "1111111111111111"},
        {"FFFF", Hex, Decimal, "65535"},
        {"8000", Hex, Decimal, "32768"},
        {"FFF", Hex, Binary, "111111111111"},
        {"1", Hex, Binary, "1"},
        {"177777", Octal, Decimal, "65535"},
        {"10", Octal, Decimal, "8"},
        {"1111111111111111", Binary, Hex, "FFFF"},
        {"0", Binary, Decimal, "0"},
        {"007", Decimal, Decimal, "007"},
        {"007", Decimal, Hex, "7"},
        {"ff", Hex, Decimal, "255"},
    };
    for (const Case &c : cases) {
        const auto out = Convert(c.text, c.from, c.to);
        ASSERT_FALSE(out.error.has_value()) << c.text;
        EXPECT_EQ(out.result, c.result) << c.text;
    }
    // Empty text and the digit 9 in octal are both refused with the same message.
    EXPECT_EQ(Convert("", Decimal, Hex).error->text, "Error: Invalid data!");
    EXPECT_EQ(Convert("19", Octal, Hex).error->text, "Error: Invalid data!");
    // The limit is 65535: octal 200000 is 65536, over it, and hex FFFF is exactly it.
    EXPECT_TRUE(OverTwoBytes("65536", Decimal));
    EXPECT_FALSE(OverTwoBytes("65535", Decimal));
    EXPECT_TRUE(OverTwoBytes("200000", Octal));
    EXPECT_FALSE(OverTwoBytes("FFFF", Hex));
    // Five decimal digits and sixteen binary digits are what 65535 needs.
    EXPECT_EQ(ConverterMaxLength(Decimal), 5);
    EXPECT_EQ(ConverterMaxLength(Binary), 16);
}
