// SPDX-License-Identifier: MIT
#include "codecs/notations.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

using namespace velmaro;
using namespace std::string_literals;

namespace {

// Builds a 256-byte string holding each byte value from 0 to 255 once, in ascending order, so a
// test can round-trip every possible byte.
std::string allBytes()
{
    std::string s;
    for (int i = 0; i < 256; ++i)
        s.push_back(static_cast<char>(i));
    return s;
}

// Collects every Notice the code under test reports, so a test can count them and read their text,
// title and icon.
struct NoticeLog
{
    std::vector<Notice> notices;
    // The returned sink captures this by pointer, so the NoticeLog must outlive every call made
    // through the sink.
    NoticeSink sink()
    {
        return [this](const Notice &n) { notices.push_back(n); };
    }
};

} // namespace

// Each list encoder writes one field per byte, ending every field with a comma and dropping
// leading zeros, so 0x0D becomes "D" in hex, "15" in octal and "1101" in binary. The packed hex
// form pads each byte to two digits and uses no separator. The literals with the s suffix keep
// their embedded NUL, which a plain char pointer would cut off.
TEST(ListEncoders, RenderEachByteFollowedByComma)
{
    const std::string bytes = "\x41\x0D";
    EXPECT_EQ(AscStr_2_Dec(bytes), "65,13,");
    EXPECT_EQ(AscStr_2_Hex(bytes), "41,D,");
    EXPECT_EQ(AscStr_2_Oct(bytes), "101,15,");
    EXPECT_EQ(AscStr_2_Bin(bytes), "1000001,1101,");
    EXPECT_EQ(AscStr_2_HexPacked(bytes), "410D");
    EXPECT_EQ(AscStr_2_Hex(""), "");
    EXPECT_EQ(AscStr_2_Hex("\0\xFF"s), "0,FF,");
    EXPECT_EQ(AscStr_2_HexPacked("\0\x0F\xFF"s), "000FFF");
}

// Decoding the hex list of all 256 bytes back to Ascii must return the bytes unchanged and raise
// no notice.
TEST(ListEncoders, HexListRoundTripsAllByteValues)
{
    const std::string bytes = allBytes();
    NoticeLog log;
    EXPECT_EQ(HexStr_2_Others(AscStr_2_Hex(bytes), Ascii, log.sink()), bytes);
    EXPECT_TRUE(log.notices.empty());

    // Every list encoder agrees with the hex list field by field.
    EXPECT_EQ(HexStr_2_Others(AscStr_2_Hex(bytes), Decimal), AscStr_2_Dec(bytes));
    EXPECT_EQ(HexStr_2_Others(AscStr_2_Hex(bytes), Octal), AscStr_2_Oct(bytes));
    EXPECT_EQ(HexStr_2_Others(AscStr_2_Hex(bytes), Binary), AscStr_2_Bin(bytes));
    // The packed form's first two characters, "00", are a single hex operand, so decoding them
    // gives one NUL byte.
    EXPECT_EQ(HexStr_2_Others(AscStr_2_HexPacked(bytes).substr(0, 2), Ascii), "\0"s);
}

// Printable bytes stay as themselves and space and the control codes get bracketed names. Bytes
// from 0x80 up become their two hex digits in parentheses inside brackets, so 0xA0 renders as
// "<(A0)>".
TEST(Readable, NamesControlCodesAndHighBytes)
{
    EXPECT_EQ(AscStr_2_Readable("\x41\x0D\x0A\x7F\xA0"), "A<CR><LF><Delete><(A0)>");
    EXPECT_EQ(AscStr_2_Readable("\0 \x1F~!\x80\xFF"s), "<NUL><Space><US>~!<(80)><(FF)>");
    // Every byte renders: the printable ones as themselves, the others as a bracketed name.
    const std::string r = AscStr_2_Readable(allBytes());
    // Searching for whole runs checks two things at once: that neighbouring bytes keep their
    // order, and that printable characters, including the quote and angle brackets, pass through
    // unescaped.
    EXPECT_NE(r.find("<BEL><BS><HT><LF><VT><FF><CR>"), std::string::npos);
    EXPECT_NE(r.find("!\"#$%&'()*+,-./0123456789:;<=>?@ABC"), std::string::npos);
}

// One FormatByteList case: the comma-terminated list, the notation it is written in, and the
// padded, space-separated text expected back.
struct FormatCase
{
    const char *list;
    DataNotation code;
    const char *expected;
};
// Lets gtest print a failing case by its list and notation instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const FormatCase &c)
{
    return os << "\"" << c.list << "\" code " << c.code;
}

class FormatByteListTest : public testing::TestWithParam<FormatCase>
{
};

TEST_P(FormatByteListTest, PadsAndSeparates)
{
    EXPECT_EQ(FormatByteList(GetParam().list, GetParam().code), GetParam().expected);
}

// The cases fix the pad widths: three digits for decimal and octal, two for hex and eight for
// binary. Ascii passes the text through untouched. A last field without a comma is dropped
// ("41,42" gives "41 "), an over-wide field is kept whole ("1234"), and an empty field is padded
// as zero.
INSTANTIATE_TEST_SUITE_P(Cases, FormatByteListTest,
    testing::Values(FormatCase {"65,13,", Decimal, "065 013 "}, FormatCase {"41,D,", Hex, "41 0D "},
        FormatCase {"101,15,", Octal, "101 015 "},
        FormatCase {"1,10,", Binary, "00000001 00000010 "}, FormatCase {"1,2,", Ascii, "1,2,"},
        FormatCase {"41,42", Hex, "41 "}, FormatCase {"", Hex, ""},
        FormatCase {"1234,", Decimal, "1234 "}, FormatCase {",", Hex, "00 "}));

// One HexStr_2_Others case: the input text, the target notation, the expected output, and how many
// notices the conversion should raise.
struct HexCase
{
    const char *text;
    DataNotation code;
    std::string expected;
    int notices;
};
std::ostream &operator<<(std::ostream &os, const HexCase &c)
{
    return os << "\"" << c.text << "\" code " << c.code;
}

class HexStrToOthersTest : public testing::TestWithParam<HexCase>
{
};

// The sink is passed so the test can compare the number of notices with the case's count.
TEST_P(HexStrToOthersTest, Converts)
{
    NoticeLog log;
    EXPECT_EQ(HexStr_2_Others(GetParam().text, GetParam().code, log.sink()), GetParam().expected);
    EXPECT_EQ(static_cast<int>(log.notices.size()), GetParam().notices);
}

// Fields may be separated by commas or spaces. For Ascii, an empty field, an empty input or a
// leading separator each yield a zero byte. An operand wider than one byte raises one notice and
// becomes zero ("FFFF" gives "0,"), and a non-hex digit ends a field's number ("4G" gives "4,").
INSTANTIATE_TEST_SUITE_P(Cases, HexStrToOthersTest,
    testing::Values(HexCase {"41,,42", Ascii, "\x41\0\x42"s, 0}, HexCase {"100", Ascii, "\0"s, 1},
        HexCase {"41 20", Decimal, "65,32,", 0}, HexCase {"41 20", Hex, "41,20,", 0},
        HexCase {"41 20 ", Hex, "41,20,", 0}, HexCase {"41,20,", Octal, "101,40,", 0},
        HexCase {"ff 5", Binary, "11111111,101,", 0}, HexCase {"4B 45 0D", Ascii, "KE\r", 0},
        HexCase {"", Ascii, "\0"s, 0}, HexCase {" 41", Ascii, "\0\x41"s, 0},
        HexCase {"FFFF,41", Decimal, "0,65,", 1},
        HexCase {"FFFFFFFFFFFFFFFFFFFFFFFF", Ascii, "\0"s, 1}, HexCase {"4G", Decimal, "4,", 0},
        // An octal list of an out-of-range operand stops the conversion.
        HexCase {"41,100", Octal, "", 1}));

// The two out-of-range paths report differently. The Ascii path raises a Critical notice with an
// empty title; the Octal path raises a titled Exclamation notice carrying an error number and a
// description.
TEST(HexStrToOthers, NoticesCarryTheirCaptionsAndIcons)
{
    NoticeLog log;
    HexStr_2_Others("100", Ascii, log.sink());
    HexStr_2_Others("100", Octal, log.sink());
    ASSERT_EQ(log.notices.size(), 2u);
    EXPECT_EQ(log.notices[0].text, "Invalid data: operand must be within 1 byte!");
    EXPECT_EQ(log.notices[0].title, "");
    EXPECT_EQ(log.notices[0].icon, Notice::Icon::Critical);
    EXPECT_EQ(log.notices[1].title, "HexStr_2_Others Error:");
    EXPECT_EQ(log.notices[1].text, "Error Number: 6\r\nDescription: Overflow");
    EXPECT_EQ(log.notices[1].icon, Notice::Icon::Exclamation);
}

// HexStr_2_Byte returns 0 instead of failing for an empty operand, a non-hex digit or a value
// above 255, while HexStr_2_OctNum throws CodecError for an over-range operand. HexStr_2_OctNum
// returns the octal digits read as a decimal int, so 0x41 gives 101 and 0xFF gives 377.
TEST(SingleValues, HexOperands)
{
    EXPECT_EQ(HexStr_2_Byte("FF"), 255);
    EXPECT_EQ(HexStr_2_Byte("0a"), 10);
    EXPECT_EQ(HexStr_2_Byte(""), 0);
    EXPECT_EQ(HexStr_2_Byte("x1"), 0);
    EXPECT_EQ(HexStr_2_Byte("100"), 0);
    EXPECT_EQ(HexStr_2_OctNum("41"), 101);
    EXPECT_EQ(HexStr_2_OctNum("FF"), 377);
    EXPECT_EQ(HexStr_2_OctNum(""), 0);
    EXPECT_THROW(HexStr_2_OctNum("100"), CodecError);
}

// Dec_2_BinStr writes a negative number as its 32-bit two's-complement pattern without leading
// zeros, so -1 gives 32 ones and INT32_MIN gives a one followed by 31 zeros. BinStr_2_Dec reads
// those patterns back to the same values and treats the empty string as 0.
TEST(SingleValues, BinaryDigits)
{
    EXPECT_EQ(Dec_2_BinStr(0), "0");
    EXPECT_EQ(Dec_2_BinStr(5), "101");
    EXPECT_EQ(Dec_2_BinStr(INT32_MIN), "1" + std::string(31, '0'));
    EXPECT_EQ(Dec_2_BinStr(-1), std::string(32, '1'));
    EXPECT_EQ(BinStr_2_Dec(""), 0);
    EXPECT_EQ(BinStr_2_Dec("101"), 5);
    EXPECT_EQ(BinStr_2_Dec("0000000011111111"), 255);
    EXPECT_EQ(BinStr_2_Dec(std::string(31, '1')), INT32_MAX);
    for (std::int32_t v : {1, 2, 77, 255, 65535, 123456789, INT32_MAX, -1, INT32_MIN})
        EXPECT_EQ(BinStr_2_Dec(Dec_2_BinStr(v)), v) << v;

    // A digit other than 0 or 1 throws CodecError with number 5. Thirty-three digits, one more
    // than an int32 holds, also throw.
    try {
        BinStr_2_Dec("1021");
        FAIL() << "no error raised";
    } catch (const CodecError &e) {
        EXPECT_EQ(e.number(), 5);
    }
    EXPECT_THROW(BinStr_2_Dec(std::string(33, '1')), CodecError);
}

// ReverseBin8 pads short input with leading zeros to eight digits, ignores anything past the
// eighth, reverses the digits and returns them as a decimal-looking int that drops leading zeros.
// For example, "1" becomes "00000001", which reverses to 10000000, and "10100000" reverses to
// "00000101", returned as 101.
TEST(SingleValues, ReverseBin8)
{
    EXPECT_EQ(ReverseBin8("00000001"), 10000000);
    EXPECT_EQ(ReverseBin8("10100000"), 101);
    EXPECT_EQ(ReverseBin8("1"), 10000000);
    EXPECT_EQ(ReverseBin8(""), 0);
    EXPECT_EQ(ReverseBin8("111000001"), 111); // only the first 8 digits count
    // Followed by BinStr_2_Dec it mirrors the bits of a byte.
    for (int b = 0; b < 256; ++b) {
        int mirrored = 0;
        for (int i = 0; i < 8; ++i)
            mirrored |= ((b >> i) & 1) << (7 - i);
        // ReverseBin8 returns its digits as an int, so std::to_string turns them back into a
        // binary string for BinStr_2_Dec. Any leading zeros lost along the way do not change the
        // value.
        EXPECT_EQ(BinStr_2_Dec(std::to_string(ReverseBin8(Dec_2_BinStr(b)))), mirrored) << b;
    }
}

// PowerOf2 accepts exponents 0 to 31, where 31 gives INT32_MIN (the sign bit alone), and throws
// CodecError outside that range.
TEST(SingleValues, PowerOf2Table)
{
    EXPECT_EQ(PowerOf2(0), 1);
    EXPECT_EQ(PowerOf2(10), 1024);
    EXPECT_EQ(PowerOf2(30), 1 << 30);
    EXPECT_EQ(PowerOf2(31), INT32_MIN);
    EXPECT_THROW(PowerOf2(32), CodecError);
    EXPECT_THROW(PowerOf2(-1), CodecError);
}

struct DigitsCase
{
    const char *text;
    DataNotation code;
    bool valid;
};
std::ostream &operator<<(std::ostream &os, const DigitsCase &c)
{
    return os << "\"" << c.text << "\" code " << c.code;
}

class IsValidDigitsTest : public testing::TestWithParam<DigitsCase>
{
};

TEST_P(IsValidDigitsTest, Checks)
{
    EXPECT_EQ(IsValidDigits(GetParam().text, GetParam().code), GetParam().valid);
}

// Every notation rejects the empty string, including Ascii, which accepts any other text. The
// other notations accept only their own digit sets, with hex digits in either letter case.
INSTANTIATE_TEST_SUITE_P(Cases, IsValidDigitsTest,
    testing::Values(DigitsCase {"", Hex, false}, DigitsCase {"", Decimal, false},
        DigitsCase {"", Octal, false}, DigitsCase {"", Binary, false},
        DigitsCase {"", Ascii, false}, DigitsCase {"09afAF", Hex, true},
        DigitsCase {"0g", Hex, false}, DigitsCase {"0123456789", Decimal, true},
        DigitsCase {"1a", Decimal, false}, DigitsCase {"01234567", Octal, true},
        DigitsCase {"8", Octal, false}, DigitsCase {"0110", Binary, true},
        DigitsCase {"012", Binary, false}, DigitsCase {"any text!", Ascii, true}));

struct OperandCase
{
    const char *list;
    DataNotation code;
    bool valid;
};
std::ostream &operator<<(std::ostream &os, const OperandCase &c)
{
    return os << "\"" << c.list << "\" code " << c.code;
}

class IsValidOperandListTest : public testing::TestWithParam<OperandCase>
{
};

TEST_P(IsValidOperandListTest, Checks)
{
    EXPECT_EQ(IsValidOperandList(GetParam().list, GetParam().code), GetParam().valid);
}

// A list passes only when every comma-terminated field is non-empty and fits one byte in its
// notation: 255 in decimal, 377 in octal, eight binary digits. The empty list passes, and a
// negative decimal field returns false instead of throwing.
INSTANTIATE_TEST_SUITE_P(Cases, IsValidOperandListTest,
    testing::Values(OperandCase {"41,FF,", Hex, true}, OperandCase {"41,100,", Hex, false},
        OperandCase {"41,,42,", Hex, false}, OperandCase {",", Hex, false},
        OperandCase {"41,100", Hex, true}, // text after the last comma is not examined
        OperandCase {"", Hex, true}, OperandCase {"0,255,", Decimal, true},
        OperandCase {"256,", Decimal, false}, OperandCase {"-1,", Decimal, false},
        OperandCase {"377,", Octal, true}, OperandCase {"400,", Octal, false},
        OperandCase {"11111111,", Binary, true}, OperandCase {"111111111,", Binary, false}));

// A decimal field that is not a number throws CodecError with number 13 instead of returning
// false. Here the first field, 12, is valid, so the check reaches "ab".
TEST(IsValidOperandListErrors, DecimalFieldThatIsNoNumberRaisesTypeMismatch)
{
    try {
        IsValidOperandList("12,ab,", Decimal);
        FAIL() << "no error raised";
    } catch (const CodecError &e) {
        EXPECT_EQ(e.number(), 13);
    }
    // An empty field is refused before the number check.
    EXPECT_FALSE(IsValidOperandList(",ab,", Decimal));
}

struct IpCase
{
    const char *text;
    bool valid;
};
std::ostream &operator<<(std::ostream &os, const IpCase &c)
{
    return os << "\"" << c.text << "\"";
}

class IsValidIpTest : public testing::TestWithParam<IpCase>
{
};

TEST_P(IsValidIpTest, Checks)
{
    EXPECT_EQ(IsValidIP(GetParam().text), GetParam().valid);
}

// Only four dot-separated decimal fields, each from 0 to 255, pass. Empty fields, a trailing dot,
// extra fields, signs, letters, a trailing space and a field too long for any integer all fail.
INSTANTIATE_TEST_SUITE_P(Cases, IsValidIpTest,
    testing::Values(IpCase {"10.0.0.255", true}, IpCase {"127.0.0.1", true},
        IpCase {"0.0.0.0", true}, IpCase {"255.255.255.255", true}, IpCase {"192.168.1", false},
        IpCase {".1.2.3", false}, IpCase {"1..2.3", false}, IpCase {"1.2.3.4.5", false},
        IpCase {"1.2.3.256", false}, IpCase {"1.2.3.-4", false}, IpCase {"1.2.3.", false},
        IpCase {"", false}, IpCase {"a.b.c.d", false}, IpCase {"1.2.3.4 ", false},
        IpCase {"1.2.3.99999999999999999999", false}, IpCase {"localhost", false}));
