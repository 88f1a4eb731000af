// SPDX-License-Identifier: MIT
#include "tools/checksum/calculator.h"

#include "codecs/checksums.h"
#include "codecs/notations.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

namespace velmaro {

namespace {

constexpr const char *kCalcErrorTitle = "Calculator Error:";

[[noreturn]] void overflow()
{
    throw CodecError(CodecErrorCode::Overflow);
}

// Throws Overflow for anything outside the signed 32-bit range, otherwise returns the value
// unchanged, so it can wrap a result just before showing it.
std::int64_t checked32(std::int64_t v)
{
    if (v < std::numeric_limits<std::int32_t>::min()
        || v > std::numeric_limits<std::int32_t>::max())
        overflow();
    return v;
}

int baseOf(DataNotation format)
{
    // Every other notation, Decimal and Ascii included, counts as base 10.
    return format == Hex ? 16 : format == Octal ? 8 : format == Binary ? 2 : 10;
}

// A value typed in the format; digits have been checked.
std::int64_t readValue(std::string_view digits, DataNotation format)
{
    if (format == Binary)
        return digits.size() > 31 ? (overflow(), 0) : BinStr_2_Dec(digits);
    const int base = baseOf(format);
    std::int64_t v = 0;
    for (char c : digits) {
        // Setting bit 0x20 lowercases a letter: 'F' becomes 'f', giving 15. The first character
        // outside the base ends the value, so hex "1G" would read as 1.
        const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        if (d < 0 || d >= base)
            break;
        v = v * base + d;
        // Checked after every digit: hex "100000000" throws at its ninth digit, while "FFFFFFFF"
        // (4294967295) passes.
        if (v > 0xFFFFFFFFll)
            overflow();
    }
    return v;
}

std::string digitsOf(std::uint64_t v, DataNotation format)
{
    if (format == Binary)
        return Dec_2_BinStr(static_cast<std::int32_t>(v));
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const unsigned base = static_cast<unsigned>(baseOf(format));
    std::string s;
    // The do-while makes zero give "0". For 255 in hex: 255 % 16 = 15 gives 'F', then 15 gives
    // 'F', so the result is "FF".
    do {
        s.insert(s.begin(), kDigits[v % base]);
        v /= base;
    } while (v);
    return s;
}

// An accumulator in the operand notation; a negative one as "-" and the digits of its size.
std::string show(std::int64_t v, DataNotation format)
{
    return v < 0 ? "-" + digitsOf(static_cast<std::uint64_t>(-v), format)
                 : digitsOf(static_cast<std::uint64_t>(v), format);
}

// A decimal product: whole up to 15 digits, then a mantissa of up to 15 significant digits and
// a signed two-digit exponent ("1.23456789012346E+15").
std::string showProduct(double p)
{
    // Below 1e15 the whole number is printed. Above it, "%.14E" gives 15 significant digits.
    // Trailing zeros and a bare point are cut from the mantissa, and the exponent loses leading
    // zeros down to two digits: 1e20 gives "1.00000000000000E+20", then "1E+20".
    if (std::fabs(p) < 1e15) {
        char b[32];
        std::snprintf(b, sizeof b, "%.0f", p);
        return b;
    }
    char b[64];
    std::snprintf(b, sizeof b, "%.14E", p);
    std::string s = b;
    const auto e = s.find('E');
    std::string mantissa = s.substr(0, e), exponent = s.substr(e + 1);
    while (!mantissa.empty() && mantissa.back() == '0')
        mantissa.pop_back();
    if (!mantissa.empty() && mantissa.back() == '.')
        mantissa.pop_back();
    const char sign = exponent[0];
    std::string digits = exponent.substr(1);
    while (digits.size() > 2 && digits[0] == '0')
        digits.erase(0, 1);
    return mantissa + "E" + sign + digits;
}

Notice calcError(const CodecError &e)
{
    return Notice {
        Notice::Icon::Exclamation, kCalcErrorTitle, ErrorText(e.number(), e.description())};
}

} // namespace

// Keeps the text up to and including its last comma: "12,34,5" gives "12,34,", and text without a
// comma gives an empty string.
std::string CommaTerminatedOperands(std::string_view text)
{
    const auto last = text.rfind(',');
    return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

CalcOutcome Calculate(std::string_view text, DataNotation format, CalcOperator op)
{
    CalcOutcome out;
    try {
        std::string bytes;
        // An Ascii text is taken as raw bytes for CRC16 and LRC. With any other operator nothing
        // below sets a result.
        if (format == Ascii) {
            bytes = std::string(text);
        } else if (op == OpNot || op == OpRevBits) {
            const std::int64_t v = readValue(text, format);
            std::int64_t r;
            if (op == OpNot) {
                r = 255 - v;
            } else {
                const std::string bits = format == Binary
                    ? std::string(text)
                    : Dec_2_BinStr(static_cast<std::int32_t>(v));
                // The reversed bits that ReverseBin8 yields are turned into decimal digits by
                // to_string and then read back as a binary string.
                r = BinStr_2_Dec(std::to_string(ReverseBin8(bits)));
            }
            out.result = FormatByteList(show(r, format) + ",", format);
            return out;
        } else {
            // acc_and starts as 31 one-bits, so the first operand below 2^31 passes through it
            // unchanged. The product is a double so large products are not cut to 64 bits.
            std::int64_t acc_and = 0x7FFFFFFF, acc_or = 0, acc_xor = 0, sum = 0, diff = 0;
            std::int64_t quotient = 0, remainder = 0;
            double product = 1.0;
            int count = 0;
            std::size_t start = 0;
            // Only comma-ended operands are read: "1,2,3" uses 1 and 2 and ignores the 3.
            for (std::size_t comma; (comma = text.find(',', start)) != std::string_view::npos;
                 start = comma + 1) {
                const std::string_view operand = text.substr(start, comma - start);
                ++count;
                if (!IsValidDigits(operand, format)) {
                    out.invalidOperand = true;
                    out.error
                        = Notice {Notice::Icon::Critical, {}, "Invalid data, please try again!"};
                    return out;
                }
                const std::int64_t v = readValue(operand, format);
                // Except for OpDivMod every operand must fit a byte and is gathered into bytes for
                // CRC16 and LRC. Division operands may reach 0xFFFFFFFF.
                if (op != OpDivMod) {
                    if (v > 255)
                        overflow();
                    bytes += static_cast<char>(v);
                }
                acc_and &= v;
                acc_or |= v;
                acc_xor ^= v;
                // Each accumulator is checked only for its own operator: the others may run past
                // 32 bits without concern (the operands are below 2^32, so 64 bits hold them).
                sum += v;
                // The first operand is the start value and each later one is subtracted: "10,3,2,"
                // gives 5.
                diff = count == 1 ? v : diff - v;
                product *= static_cast<double>(v);
                // Division runs left to right and keeps only the last remainder. "17,5," gives 3
                // remainder 2; "100,7,3," gives 14, then 4 remainder 2. A single operand leaves
                // the remainder 0.
                if (op == OpDivMod) {
                    if (count == 1) {
                        quotient = v;
                    } else {
                        if (v == 0)
                            throw CodecError(CodecErrorCode::DivisionByZero);
                        remainder = quotient % v;
                        quotient = quotient / v;
                    }
                }
            }
            if (count == 0) {
                // No operand at all (no comma): nothing to calculate over.
                out.invalidOperand = true;
                out.error = Notice {Notice::Icon::Critical, {}, "Invalid data, please try again!"};
                return out;
            }
            switch (op) {
            case OpAnd:
                out.result = show(checked32(acc_and), format);
                return out;
            case OpOr:
                out.result = show(checked32(acc_or), format);
                return out;
            case OpXor:
                out.result = show(checked32(acc_xor), format);
                return out;
            case OpPlus:
                out.result = show(checked32(sum), format);
                return out;
            case OpMinus:
                out.result = show(checked32(diff), format);
                return out;
            case OpTimes:
                // Decimal shows any finite product through showProduct. The other notations need
                // it inside the signed 32-bit range.
                if (!std::isfinite(product))
                    overflow(); // past a double's range: no "INF" or "NAN" digits
                if (format == Decimal) {
                    out.result = showProduct(product);
                } else {
                    if (product > std::numeric_limits<std::int32_t>::max()
                        || product < std::numeric_limits<std::int32_t>::min())
                        overflow();
                    out.result = show(static_cast<std::int64_t>(product), format);
                }
                return out;
            case OpDivMod:
                out.result = show(quotient, format);
                out.remainder = show(remainder, format);
                return out;
            default:
                break;
            }
        }
        // The sink keeps the last notice HexStr_2_Others reports, and it becomes the outcome's
        // error.
        std::optional<Notice> notice;
        const auto sink = [&notice](const Notice &n) { notice = n; };
        if (op == OpCrc16) {
            const std::string crc = CalcCRC(bytes);
            // The first four characters of CalcCRC's text become two comma-ended fields, e.g.
            // "ABCD" gives "AB,CD,". They are kept as they are for Ascii and converted to the
            // notation otherwise.
            const std::string list = crc.substr(0, 2) + "," + crc.substr(2, 2) + ",";
            out.result = format == Ascii ? list : HexStr_2_Others(list, format, sink);
        } else if (op == OpLrc) {
            const std::string lrc = CalcLRC(bytes);
            out.result = HexStr_2_Others(lrc, format, sink);
        }
        out.error = notice;
    } catch (const CodecError &e) {
        // Every CodecError raised above (overflow or division by zero) ends up here as an
        // exclamation notice titled "Calculator Error:".
        out.error = calcError(e);
    }
    return out;
}

std::optional<Notice> CheckBeforeLeaving(
    std::string_view text, DataNotation format, CalcOperator op)
{
    // Division lists and Ascii text are never checked here. An exception from the list check
    // counts as invalid.
    if (op == OpDivMod || format == Ascii)
        return std::nullopt;
    bool valid = true;
    try {
        valid = IsValidOperandList(text, format);
    } catch (const CodecError &) {
        valid = false;
    }
    if (!valid) {
        static const char *const kTexts[] = {"Invalid data: Hexadecimal code exceeds 2 digits, or "
                                             "no command code in between two (,) sign!",
            "Invalid data: Decimal code greater than 255, or no command code in between two (,) "
            "sign!",
            "Invalid data: Octal code greater than 377, or no command code in between two (,) "
            "sign!",
            "Invalid data: Binary code exceeds 8 digits, or no command code in between two (,) "
            "sign!"};
        return Notice {Notice::Icon::Exclamation, "Error:", kTexts[format]};
    }
    // The added comma makes the whole text a single operand, which must pass the byte-list check,
    // so hex "1FF" is refused.
    if ((op == OpNot || op == OpRevBits) && !text.empty()) {
        bool one = false;
        try {
            one = IsValidOperandList(std::string(text) + ",", format);
        } catch (const CodecError &) { }
        if (!one)
            return Notice {
                Notice::Icon::None, {}, "Invalid data: data input must be within 1 byte"};
    }
    return std::nullopt;
}

// ---- notation converter ---------------------------------------------------------------------

namespace {

bool validConverterDigits(std::string_view text, DataNotation from)
{
    return from != Ascii && IsValidDigits(text, from);
}

// The value is capped at 2^40 after every digit so long input cannot wrap. Anything capped still
// compares above 65535.
std::uint64_t converterValue(std::string_view text, DataNotation from)
{
    std::uint64_t v = 0;
    const int base = baseOf(from);
    for (char c : text) {
        const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        v = std::min<std::uint64_t>(v * base + d, 1ull << 40);
    }
    return v;
}

} // namespace

// Hex 4, octal 6 and binary 16 digits all reach 65535; every other notation gets 5.
int ConverterMaxLength(DataNotation from)
{
    switch (from) {
    case Hex:
        return 4;
    case Octal:
        return 6;
    case Binary:
        return 16;
    default:
        return 5;
    }
}

// Only decimal and octal can pass two bytes within their length (99999, 777777). Four hex or
// sixteen binary digits cannot.
bool OverTwoBytes(std::string_view text, DataNotation from)
{
    return (from == Decimal || from == Octal) && converterValue(text, from) > 65535;
}

ConvertOutcome Convert(std::string_view text, DataNotation from, DataNotation to)
{
    ConvertOutcome out;
    if (!validConverterDigits(text, from)) {
        out.error = Notice {Notice::Icon::Critical, {}, "Error: Invalid data!"};
        return out;
    }
    // With equal notations the text comes back as typed, before the 65535 check below.
    if (from == to) {
        out.result = std::string(text);
        return out;
    }
    const std::uint64_t v = converterValue(text, from);
    // Values above 65535 get the run-time overflow text, error number 6.
    if (v > 65535) {
        out.error = Notice {
            Notice::Icon::Exclamation, "Error:", "Error number: 6\r\nDescription: Overflow"};
        return out;
    }
    out.result = digitsOf(v, to);
    return out;
}

} // namespace velmaro
