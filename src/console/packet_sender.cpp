// SPDX-License-Identifier: MIT
#include "console/packet_sender.h"

#include "codecs/notations.h"

#include <vector>

namespace velmaro {

namespace {

constexpr const char *kTitle = "Sending Commands";
constexpr const char *kInvalid = "Invalid command codes, please check and then try again!";

// The last character decides: a comma stays, a space becomes a comma, anything else gets one.
std::string normalise(std::string_view text)
{
    std::string s(text);
    // Ending on a separator makes fields() see the last field: "41 42" and "41 42 " both become
    // "41 42,", and empty text becomes "," with one empty field.
    if (s.empty() || (s.back() != ',' && s.back() != ' '))
        s += ',';
    else if (s.back() == ' ')
        s.back() = ',';
    return s;
}

// Fields end at each ',' or ' '; text after the last separator is ignored (there is none after
// normalising).
std::vector<std::string_view> fields(std::string_view list)
{
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] == ',' || list[i] == ' ') {
            // Two separators in a row give an empty field, which goes to the digit check like any
            // other.
            out.push_back(list.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// A field's value in its notation; digits have been checked.
std::uint64_t value(std::string_view field, DataNotation notation)
{
    if (notation == Binary) {
        // Binary is capped at 31 digits before conversion, so a longer field is refused as
        // overflow.
        if (field.size() > 31)
            throw CodecError(CodecErrorCode::Overflow);
        return static_cast<std::uint32_t>(BinStr_2_Dec(field));
    }
    const int base = notation == Hex ? 16 : notation == Octal ? 8 : 10;
    std::uint64_t v = 0;
    for (char c : field) {
        // Digits up to '9' count from '0'; letters are lowercased by setting bit 0x20, so 'F' and
        // 'f' both give 15.
        const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        v = v * base + d;
        // This is checked after each digit, so the 64-bit total never grows past 32 bits plus one
        // digit before the field is refused.
        if (v > 0xFFFFFFFFu)
            throw CodecError(CodecErrorCode::Overflow);
    }
    return v;
}

char byteOf(std::uint64_t v)
{
    // Each field becomes one byte: hex "FF" is 255 and passes, while hex "100" is 256 and throws.
    if (v > 255)
        throw CodecError(CodecErrorCode::Overflow);
    return static_cast<char>(v);
}

const char *notationName(DataNotation notation)
{
    switch (notation) {
    case Hex:
        return "HexaDecimal";
    case Decimal:
        return "Decimal";
    case Octal:
        return "Octal";
    default:
        return "Binary";
    }
}

} // namespace

ParsedCommand ParseCommand(std::string_view text, std::string_view codes, DataNotation notation)
{
    ParsedCommand r;
    // Empty text gives a result with neither command nor refusal.
    if (text.empty())
        return r;
    try {
        // In ASCII mode the text is sent as typed, and any hex control codes are appended as raw
        // bytes; the display copy shows those bytes through AscStr_2_Readable.
        if (notation == Ascii) {
            std::string control;
            if (!codes.empty()) {
                const std::string list = normalise(codes);
                for (std::string_view f : fields(list)) {
                    if (!IsValidDigits(f, Hex)) {
                        r.refusal = Notice {Notice::Icon::Exclamation, kTitle,
                            std::string(kInvalid) + "\r\n" + std::string(codes)};
                        return r;
                    }
                    control += byteOf(value(f, Hex));
                }
            }
            r.command = Command {
                std::string(text) + control, std::string(text) + AscStr_2_Readable(control)};
            return r;
        }
        const std::string list = normalise(text);
        std::string data;
        for (std::string_view f : fields(list)) {
            if (!IsValidDigits(f, notation)) {
                r.refusal = Notice {Notice::Icon::Exclamation, kTitle,
                    std::string(kInvalid) + "\r\nCommand Codes: " + std::string(text)
                        + "\r\nData format: " + notationName(notation) + "\r\n"};
                return r;
            }
            data += byteOf(value(f, notation));
        }
        r.command = Command {data, FormatByteList(list, notation)};
    } catch (const CodecError &e) {
        r.refusal
            = Notice {Notice::Icon::Exclamation, kTitle, ErrorText(e.number(), e.description())};
    }
    return r;
}

} // namespace velmaro
