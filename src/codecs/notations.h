// SPDX-License-Identifier: MIT
#pragma once

// Data notations: byte strings rendered as value lists and display text, operator-typed operand
// lists read back into bytes, single-value conversions and operand checks.
//
// A byte string is a std::string in which every char stands for one byte (0..255). A value list
// is the values written one after the other, each followed by a comma, the last one included
// ("65,13,").

#include "codecs/codec_error.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmaro {

// The notations data is shown and typed in: the log, the packet sender, the settings record, the
// calculator and the converter all use these (the main window's data-format buttons and the
// settings file's digit are in this order).
enum DataNotation : int { Hex = 0, Decimal = 1, Octal = 2, Binary = 3, Ascii = 4 };

using NoticeSink = std::function<void(const Notice &)>;

inline constexpr const char *kRangeMessage = "Invalid data: operand must be within 1 byte!";
inline constexpr const char *kHexStrErrorTitle = "HexStr_2_Others Error:";

std::string AscStr_2_Dec(std::string_view bytes);
std::string AscStr_2_Hex(std::string_view bytes);
std::string AscStr_2_Oct(std::string_view bytes);
std::string AscStr_2_Bin(std::string_view bytes);
std::string AscStr_2_HexPacked(std::string_view bytes);
std::string AscStr_2_Readable(std::string_view bytes);

// Renders the value list of one of the list encoders in the given notation; the list of
// AscStr_2_Hex and code Hex give "41 0D ".
std::string FormatByteList(std::string_view list, DataNotation notation);

// Reads hex operands separated by ',' or ' ' and converts them into a value list in the
// notation (Ascii: the bytes themselves). An operand above FF tells the sink the range message
// and counts as 0; any other failure tells the sink an error notice and gives an empty result.
std::string HexStr_2_Others(std::string_view text, DataNotation to, const NoticeSink &notify = {});

// One hex operand: its value 0..255, or 0 after telling the sink the range message.
int HexStr_2_Byte(std::string_view field, const NoticeSink &notify = {});

// The octal digits of a hex operand's value read as a decimal number (41 gives 101).
// Throws CodecError (overflow) above FF.
int HexStr_2_OctNum(std::string_view field);

// Binary digits to a 32-bit value; throws CodecError (invalid argument) for another character.
std::int32_t BinStr_2_Dec(std::string_view digits);

// Binary digits without leading zeros; 0 gives "0", a negative value all 32 digits.
std::string Dec_2_BinStr(std::int32_t value);

// Reverses the first 8 digits (left-padded with zeros) and reads them as a decimal number.
std::int64_t ReverseBin8(std::string_view digits);

bool IsValidDigits(std::string_view text, DataNotation notation);

// Throws CodecError (type mismatch) for a decimal field that is not a number.
bool IsValidOperandList(std::string_view list, DataNotation notation);

bool IsValidIP(std::string_view text);

// The value of one hexadecimal digit (either case), or -1 for any other character.
int HexDigitValue(char c);

// 2 to the power of index for 0..30, the top bit alone for 31; throws CodecError otherwise.
std::int32_t PowerOf2(int index);

} // namespace velmaro
