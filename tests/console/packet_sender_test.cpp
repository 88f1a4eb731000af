// SPDX-License-Identifier: MIT
#include "console/packet_sender.h"

#include "codecs/notations.h"

#include <gtest/gtest.h>

using namespace velmaro;
using namespace std::string_literals;

namespace {

struct Case
{
    // The operator's typed values, read in the given notation; commas or spaces separate them, and
    // a trailing comma is dropped ("41,42," gives the same as "41,42").
    const char *text;
    // End codes typed as letters separated by commas or spaces; in the cases "D,A" and "D A " both
    // append "\r\n" to the data and show as "<CR><LF>" in the body.
    const char *codes;
    DataNotation notation;
    std::string data; // empty with no refusal: nothing sent
    // Echo of what is sent; in a numeric notation each value ends with one space.
    std::string body;
    // Compared by prefix only, so a case may give just the first words of the message.
    const char *refusal; // start of the message, or nullptr
};

// Lets gtest name a failing parameter by its text, codes and notation instead of dumping the
// struct's bytes.
std::ostream &operator<<(std::ostream &os, const Case &c)
{
    return os << '"' << c.text << "\" / \"" << c.codes << "\" notation " << c.notation;
}

class ParseCommandTest : public testing::TestWithParam<Case>
{
};

} // namespace

TEST_P(ParseCommandTest, ReadsTheOperatorsText)
{
    const Case &c = GetParam();
    const ParsedCommand p = ParseCommand(c.text, c.codes, c.notation);
    if (c.refusal) {
        ASSERT_TRUE(p.refusal.has_value());
        EXPECT_EQ(p.refusal->title, "Sending Commands");
        // rfind(prefix, 0) only looks for a match starting at index 0, so it returns 0 exactly
        // when the refusal text starts with the expected prefix.
        EXPECT_EQ(p.refusal->text.rfind(c.refusal, 0), 0u) << p.refusal->text;
        EXPECT_FALSE(p.command.has_value());
        return;
    }
    // The streamed message is only evaluated when the expectation fails, that is, when a refusal
    // is present.
    EXPECT_FALSE(p.refusal.has_value()) << p.refusal->text;
    // No refusal and no data means nothing is to be sent: empty text, or codes typed without text.
    if (c.data.empty()) {
        EXPECT_FALSE(p.command.has_value());
        return;
    }
    ASSERT_TRUE(p.command.has_value());
    EXPECT_EQ(p.command->data, c.data);
    EXPECT_EQ(p.command->body, c.body);
}

// Comma-separated values are echoed padded to the notation's width ("65,66" decimal gives "065 066
// ", "1000001,0" binary gives "01000001 00000000 "), while space-separated ones keep their digits
// ("65 66"). A digit outside the notation ("8" octal, "2" binary, "12a" decimal) or an empty value
// between commas is refused as invalid codes; a value over one byte (256 decimal, 100 hex, nine
// binary ones, a twenty-digit number) gets Error Number 6.
INSTANTIATE_TEST_SUITE_P(Cases, ParseCommandTest,
    testing::Values(Case {"41 42 0D", "", Hex, "AB\r", "41 42 0D ", nullptr},
        Case {"41,42", "", Hex, "AB", "41 42 ", nullptr},
        Case {"41,42,", "", Hex, "AB", "41 42 ", nullptr},
        Case {"65,66", "", Decimal, "AB", "065 066 ", nullptr},
        Case {"65 66", "", Decimal, "AB", "65 66 ", nullptr},
        Case {"101 102", "", Octal, "AB", "101 102 ", nullptr},
        Case {"1000001,0", "", Binary, "A\0"s, "01000001 00000000 ", nullptr},
        Case {"0,ff", "", Hex, "\0\xFF"s, "00 ff ", nullptr},
        Case {"41,,42", "", Hex, "", "",
            "Invalid command codes, please check and then try again!\r\nCommand Codes: 41,,42\r\n"
            "Data format: HexaDecimal\r\n"},
        Case {
            "12a", "", Decimal, "", "", "Invalid command codes, please check and then try again!"},
        Case {"8", "", Octal, "", "", "Invalid command codes"},
        Case {"2", "", Binary, "", "", "Invalid command codes"},
        Case {"256", "", Decimal, "", "", "Error Number: 6\r\nDescription: Overflow"},
        Case {"100", "", Hex, "", "", "Error Number: 6"},
        Case {"111111111", "", Binary, "", "", "Error Number: 6"},
        Case {"99999999999999999999", "", Decimal, "", "", "Error Number: 6"},
        Case {"", "", Hex, "", "", nullptr},
        Case {"AT1", "D,A", Ascii, "AT1\r\n", "AT1<CR><LF>", nullptr},
        Case {"AT1", "D A ", Ascii, "AT1\r\n", "AT1<CR><LF>", nullptr},
        Case {"hi there", "", Ascii, "hi there", "hi there", nullptr},
        Case {"", "D,A", Ascii, "", "", nullptr}, // codes alone send nothing
        Case {"AT", "D,,A", Ascii, "", "",
            "Invalid command codes, please check and then try again!\r\nD,,A"},
        Case {"AT", "G", Ascii, "", "", "Invalid command codes"}));
