// SPDX-License-Identifier: MIT
#include "codecs/notations.h"

#include <algorithm>
#include <array>
#include <climits>

namespace velmaro {

namespace {

// Indexed by a digit's value, so toBase works for any base up to 16; AscStr_2_HexPacked indexes it
// by each half of a byte.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Goes through unsigned char so that a byte above 127 gives 128..255 and never a negative value.
unsigned byteAt(std::string_view s, std::size_t i)
{
    return static_cast<unsigned char>(s[i]);
}

// Builds the digits lowest first and reverses them at the end, e.g. 65 in base 8 gives "101" and
// 255 in base 16 gives "FF". Zero is handled first because the loop writes nothing for it.
std::string toBase(unsigned value, unsigned base)
{
    if (value == 0)
        return "0";
    std::string out;
    while (value) {
        out.push_back(kHexDigits[value % base]);
        value /= base;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// Writes each byte through render and puts a comma after every value, the last one included, so
// "A\r" rendered in decimal gives "65,13,". The reserve is only a size hint; binary values can be
// longer.
template<class Render> std::string encodeList(std::string_view bytes, Render render)
{
    std::string out;
    out.reserve(bytes.size() * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += render(byteAt(bytes, i));
        out.push_back(',');
    }
    return out;
}

// Reads the leading digits of the given base; stops at the first other character. The value
// saturates instead of wrapping, so that any long operand still reads as "too big".
std::uint64_t readLeadingDigits(std::string_view field, int base)
{
    // The cap keeps value * base + d far below the 64-bit limit, so a long operand such as
    // "FFFFFFFFFFFFFFFFFFFF" ends at 2^40 and still compares as above 255.
    constexpr std::uint64_t kCap = std::uint64_t(1) << 40;
    std::uint64_t value = 0;
    for (char c : field) {
        int d = HexDigitValue(c);
        if (d < 0 || d >= base)
            break;
        value = std::min(value * base + d, kCap);
    }
    return value;
}

// Splits at ',' and hands each field to fn; text after the last comma is ignored.
template<class Fn> void forEachCommaField(std::string_view list, Fn fn)
{
    // fn returns true to go on and false to stop at that field; "41,42" hands over only "41".
    std::size_t start = 0;
    for (std::size_t comma; (comma = list.find(',', start)) != std::string_view::npos;
         start = comma + 1) {
        if (!fn(list.substr(start, comma - start)))
            return;
    }
}

bool allOf(std::string_view text, bool (*pred)(char))
{
    return std::all_of(text.begin(), text.end(), pred);
}

bool isDec(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

std::string AscStr_2_Dec(std::string_view bytes)
{
    // A worked case: "A\r" gives "65,13,".
    return encodeList(bytes, [](unsigned b) { return toBase(b, 10); });
}

std::string AscStr_2_Hex(std::string_view bytes)
{
    return encodeList(bytes, [](unsigned b) { return toBase(b, 16); });
}

std::string AscStr_2_Oct(std::string_view bytes)
{
    return encodeList(bytes, [](unsigned b) { return toBase(b, 8); });
}

std::string AscStr_2_Bin(std::string_view bytes)
{
    // Each byte goes through Dec_2_BinStr, so the digits carry no leading zeros: 5 gives "101,".
    return encodeList(bytes, [](unsigned b) { return Dec_2_BinStr(static_cast<std::int32_t>(b)); });
}

// Two upper-case digits per byte and no separator, so "A\r" gives "410D".
std::string AscStr_2_HexPacked(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned b = byteAt(bytes, i);
        out.push_back(kHexDigits[b >> 4]);
        out.push_back(kHexDigits[b & 0xF]);
    }
    return out;
}

std::string AscStr_2_Readable(std::string_view bytes)
{
    // Entry n names control code n for 0..31, and entry 32 names the space, so a byte up to 32
    // indexes the table directly.
    static constexpr std::array<const char *, 33> kNames = {"<NUL>", "<SOH>", "<STX>", "<ETX>",
        "<EOT>", "<ENQ>", "<ACK>", "<BEL>", "<BS>", "<HT>", "<LF>", "<VT>", "<FF>", "<CR>", "<SO>",
        "<SI>", "<DLE>", "<DC1>", "<DC2>", "<DC3>", "<DC4>", "<NAK>", "<SYN>", "<ETB>", "<CAN>",
        "<EM>", "<SUB>", "<ESC>", "<FS>", "<GS>", "<RS>", "<US>", "<Space>"};
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned b = byteAt(bytes, i);
        // A byte from 128 up is written as its hex value in brackets, e.g. 200 gives "<(C8)>"; DEL
        // (127) has its own name.
        if (b <= 32)
            out += kNames[b];
        else if (b == 127)
            out += "<Delete>";
        else if (b >= 128)
            out += "<(" + toBase(b, 16) + ")>";
        else
            out.push_back(static_cast<char>(b));
    }
    return out;
}

std::string FormatByteList(std::string_view list, DataNotation notation)
{
    if (notation == Ascii)
        return std::string(list);
    // Each field is left-padded with zeros to this width: Hex "D," gives "0D ", Decimal "65,"
    // gives "065 ", Binary "101," gives "00000101 ". A field already as long or longer is copied
    // unchanged, and a notation outside these cases pads nothing.
    std::size_t width = 0;
    switch (notation) {
    case Hex:
        width = 2;
        break;
    case Decimal:
    case Octal:
        width = 3;
        break;
    case Binary:
        width = 8;
        break;
    default:
        width = 0;
        break;
    }
    std::string out;
    out.reserve(list.size() + list.size() / 2 + 8);
    forEachCommaField(list, [&](std::string_view field) {
        if (field.size() < width)
            out.append(width - field.size(), '0');
        out += field;
        out.push_back(' ');
        return true;
    });
    return out;
}

int HexStr_2_Byte(std::string_view field, const NoticeSink &notify)
{
    // Only the leading hex digits count, so "4Z" reads as 4; "100" reads as 256, tells the sink
    // the range message and gives 0.
    std::uint64_t value = readLeadingDigits(field, 16);
    if (value <= 255)
        return static_cast<int>(value);
    if (notify)
        notify(Notice {Notice::Icon::Critical, {}, kRangeMessage});
    return 0;
}

int HexStr_2_OctNum(std::string_view field)
{
    // A worked case: "41" is 65, written in octal as "101" and read back as the number 101; "FF"
    // gives 377.
    std::uint64_t value = readLeadingDigits(field, 16);
    if (value > 255)
        throw CodecError(CodecErrorCode::Overflow);
    return std::stoi(toBase(static_cast<unsigned>(value), 8));
}

std::string HexStr_2_Others(std::string_view text, DataNotation to, const NoticeSink &notify)
{
    // The text is made to end with a comma so that the loop's last field is closed: "41 42"
    // becomes "41 42,", and a final blank as in "41 " is turned into the comma.
    std::string normalised(text);
    if (normalised.empty() || (normalised.back() != ',' && normalised.back() != ' '))
        normalised.push_back(',');
    else if (normalised.back() == ' ')
        normalised.back() = ',';

    std::string out;
    try {
        std::size_t start = 0;
        while (start < normalised.size()) {
            // A blank and a comma separate alike, so "41, 42" holds an empty field between them.
            std::size_t end = normalised.find_first_of(", ", start);
            if (end == std::string::npos) // cannot happen: the text ends with a comma
                end = normalised.size();
            std::string_view field = std::string_view(normalised).substr(start, end - start);
            switch (to) {
            case Decimal:
                out += std::to_string(HexStr_2_Byte(field, notify));
                out.push_back(',');
                break;
            case Hex:
                out += field;
                out.push_back(',');
                break;
            // Unlike the other list cases, an operand above FF here raises an overflow that the
            // catch below turns into an error notice and an empty result, instead of a 0 in the
            // list.
            case Octal:
                out += std::to_string(HexStr_2_OctNum(field));
                out.push_back(',');
                break;
            case Binary:
                out += Dec_2_BinStr(HexStr_2_Byte(field, notify));
                out.push_back(',');
                break;
            case Ascii:
                // Ascii writes the byte itself with no comma after it.
                out.push_back(static_cast<char>(HexStr_2_Byte(field, notify)));
                break;
            default:
                // Only a notation outside the five reaches this; it ends the whole conversion in
                // the catch below.
                throw CodecError(CodecErrorCode::InvalidArgument);
            }
            start = end + 1;
        }
    } catch (const CodecError &e) {
        if (notify)
            notify(Notice {Notice::Icon::Exclamation, kHexStrErrorTitle,
                ErrorText(e.number(), e.description())});
        return {};
    }
    return out;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::int32_t PowerOf2(int index)
{
    // Filled once: entry i is 2^i for i = 0..30, entry 31 holds the top bit alone.
    static const std::array<std::int32_t, 32> table = [] {
        std::array<std::int32_t, 32> t {};
        t[0] = 1;
        for (int i = 1; i < 31; ++i)
            t[i] = t[i - 1] * 2;
        // 2^31 does not fit a signed 32-bit value; INT32_MIN has the same bit pattern, so a cast
        // to unsigned gives 80000000h.
        t[31] = INT32_MIN;
        return t;
    }();
    if (index < 0 || index > 31)
        throw CodecError(CodecErrorCode::SubscriptOutOfRange);
    return table[index];
}

std::int32_t BinStr_2_Dec(std::string_view digits)
{
    // p counts from the rightmost digit, so "101" sets bits 0 and 2 and gives 5; 32 ones give -1.
    std::uint32_t value = 0;
    for (std::size_t p = 0; p < digits.size(); ++p) {
        char c = digits[digits.size() - 1 - p];
        if (c == '1')
            value |= static_cast<std::uint32_t>(PowerOf2(p > 31 ? 32 : static_cast<int>(p)));
        else if (c != '0')
            throw CodecError(CodecErrorCode::InvalidArgument);
    }
    return static_cast<std::int32_t>(value);
}

std::string Dec_2_BinStr(std::int32_t value)
{
    // Working on the unsigned bit pattern makes a negative value print all 32 digits: -1 gives 32
    // ones.
    auto bits = static_cast<std::uint32_t>(value);
    if (bits == 0)
        return "0";
    std::string out;
    while (bits) {
        out.push_back((bits & 1u) ? '1' : '0');
        bits >>= 1;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

std::int64_t ReverseBin8(std::string_view digits)
{
    // A worked case: "1" is padded to "00000001", reversed to "10000000" and read as the decimal
    // number 10000000; of a longer text only the first 8 digits count.
    std::string padded(digits.size() < 8 ? 8 - digits.size() : 0, '0');
    padded += digits;
    std::string first8 = padded.substr(0, 8);
    std::reverse(first8.begin(), first8.end());
    std::int64_t value = 0;
    for (char c : first8) { // read as a decimal number: leading digits only
        if (!isDec(c))
            break;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool IsValidDigits(std::string_view text, DataNotation notation)
{
    // Empty text fails in every notation, while any non-empty text passes for Ascii or another
    // value.
    if (text.empty())
        return false;
    switch (notation) {
    case Hex:
        return allOf(text, [](char c) { return HexDigitValue(c) >= 0; });
    case Decimal:
        return allOf(text, isDec);
    case Octal:
        return allOf(text, [](char c) { return c >= '0' && c <= '7'; });
    case Binary:
        return allOf(text, [](char c) { return c == '0' || c == '1'; });
    default:
        return true;
    }
}

namespace {

// A decimal field as an operator may type it: optional blanks around an optionally signed
// number. Anything else is not a number.
bool parseDecimal(std::string_view field, std::int64_t &value)
{
    auto first = field.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return false;
    // Blanks are trimmed at both ends, so " -5 " reads as -5 and "12 3" fails the digit check
    // below; a bare sign fails as empty.
    field = field.substr(first, field.find_last_not_of(' ') - first + 1);
    bool negative = false;
    if (field.front() == '+' || field.front() == '-') {
        negative = field.front() == '-';
        field.remove_prefix(1);
    }
    if (field.empty() || !allOf(field, isDec))
        return false;
    value = 0;
    for (char c : field)
        value = std::min<std::int64_t>(value * 10 + (c - '0'), std::int64_t(1) << 40);
    if (negative)
        value = -value;
    return true;
}

} // namespace

bool IsValidOperandList(std::string_view list, DataNotation notation)
{
    bool valid = true;
    // Stops at the first invalid field. A hex or octal field is judged by its leading digits only,
    // a binary one by its length only, and in Ascii only an empty field is invalid.
    forEachCommaField(list, [&](std::string_view field) {
        if (field.empty()) {
            valid = false;
        } else if (notation == Hex) {
            valid = readLeadingDigits(field, 16) <= 255;
        } else if (notation == Decimal) {
            std::int64_t value = 0;
            if (!parseDecimal(field, value))
                throw CodecError(CodecErrorCode::TypeMismatch);
            // A number with a sign passes parsing but fails here when negative, e.g. "-1".
            valid = value >= 0 && value <= 255;
        } else if (notation == Octal) {
            valid = readLeadingDigits(field, 8) <= 255;
        } else if (notation == Binary) {
            valid = field.size() <= 8;
        }
        return valid;
    });
    return valid;
}

bool IsValidIP(std::string_view text)
{
    // Each dot-separated part must be non-empty decimal digits of value at most 255, and there
    // must be exactly four parts: "1.2.3" and "1.2.3.4." both fail.
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        std::string_view part = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || !allOf(part, isDec))
            return false;
        int value = 0;
        for (char c : part)
            value = std::min(value * 10 + (c - '0'), 1000);
        if (value > 255)
            return false;
        ++parts;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return parts == 4;
}

} // namespace velmaro
