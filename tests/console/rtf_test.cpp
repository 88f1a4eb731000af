// SPDX-License-Identifier: MIT
#include "console/rtf.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace velmaro;
using namespace std::string_literals;

// WriteRtf followed by ReadRtf must give back every byte value from 0 to 255, plus braces and
// backslash, which RTF uses as syntax, and empty lines.
TEST(Rtf, RoundTripOfEveryByteButCarriageReturn)
{
    std::string text;
    for (int i = 0; i < 256; ++i) {
        // CR is left out because the reader turns CR, LF and CRLF alike into LF, so a CR could
        // never come back as itself.
        if (i != '\r')
            text += static_cast<char>(i);
    }
    text += "\n{\\}\n\nlast line\n";
    const auto back = ReadRtf(WriteRtf(text));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, text);
}

TEST(Rtf, CrLfIsOneLineBreak)
{
    // "a\r\nb\rc\n": the CRLF pair counts as one break, the lone CR as another, so three LFs come
    // back and no doubled line appears.
    EXPECT_EQ(*ReadRtf(WriteRtf("a\r\nb\rc\n")), "a\nb\nc\n");
}

TEST(Rtf, ReadsWhatLibreOfficeWrites)
{
    // The sample file sits in the folder named by VELMARO_TEST_DATA; the expected text holds its
    // non-ASCII characters as single bytes above 127.
    std::ifstream in(VELMARO_TEST_DATA "/libreoffice.rtf", std::ios::binary);
    const std::string rtf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(rtf.empty());
    const auto text = ReadRtf(rtf);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text,
        "Velmaro log {braces} and \\backslash\\\n"
        "00:00:01.000 [COM -> TCP]: 41 42 \n"
        "Caf\xe9 \xb5s \xa9 2026\n");
}

TEST(Rtf, ReaderEdgeCases)
{
    struct Case
    {
        const char *rtf;
        std::string text;
    };
    const Case cases[] = {
        {"{\\rtf1 plain}", "plain"},
        {"{\\rtf1{\\*\\unknowndest skipped {nested}}kept}", "kept"},
        {"{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0;}text}", "text"},
        {"{\\rtf1 \\u8364?x}", "?x"}, // outside 8 bits, fallback skipped
        {"{\\rtf1\\uc2 \\u233\\'65\\'301}",
            "\xe9"
            "1"}, // two fallback characters
        {"{\\rtf1\\uc0 \\u-4064 y}", "?y"}, // negative codes count from 65536
        {"{\\rtf1 a\\tab b\\line c\\~d\\_e\\-f}",
            "a\tb\nc\xa0"
            "d-ef"},
        {"{\\rtf1 \\ldblquote q\\rdblquote \\emdash}", "\x93q\x94\x97"},
        {"{\\rtf1 \\b bold\\b0  \\fs40 big}", "bold big"},
        {"{\\rtf1 \\'4", ""}, // cut short
        {"{\\rtf1 open group {never closed", "open group never closed"},
        {"{\\rtf1 x} trailing after the end", "x"},
        {"  \r\n{\\rtf1 leading space}", "leading space"},
    };
    for (const Case &c : cases) {
        const auto text = ReadRtf(c.rtf);
        ASSERT_TRUE(text.has_value()) << c.rtf;
        EXPECT_EQ(*text, c.text) << c.rtf;
    }
    // Input that does not open with "{\rtf" is refused, as are empty input and a header cut short;
    // leading whitespace before the brace is accepted.
    EXPECT_FALSE(ReadRtf("plain text").has_value());
    EXPECT_FALSE(ReadRtf("").has_value());
    EXPECT_FALSE(ReadRtf("{\\rt").has_value());
}
