// SPDX-License-Identifier: MIT
#pragma once

// The checksum calculator and the notation converter, without their window.

#include "codecs/codec_error.h"
#include "codecs/notations.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmaro {

enum CalcOperator : int {
    OpAnd = 0,
    OpOr,
    OpXor,
    OpPlus,
    OpMinus,
    OpTimes,
    OpDivMod,
    OpCrc16,
    OpLrc,
    OpNot,
    OpRevBits,
};

struct CalcOutcome
{
    std::string result;
    std::string remainder; // "\, Mod" only
    std::optional<Notice> error; // a message instead of a result
    bool invalidOperand = false; // the focus goes back to the operands
};

// Runs one calculation on the operand text in the operands' notation.
CalcOutcome Calculate(std::string_view text, DataNotation format, CalcOperator op);

// The check made before the operand box loses the focus: a message, or nothing when the text
// may stay as it is.
std::optional<Notice> CheckBeforeLeaving(
    std::string_view text, DataNotation format, CalcOperator op);

// The text cut down to its comma-terminated operands ("10,11,12" gives "10,11,").
std::string CommaTerminatedOperands(std::string_view text);

struct ConvertOutcome
{
    std::string result;
    std::optional<Notice> error;
};

// One value of at most two bytes from one notation into another (Hex, Decimal, Octal or Binary).
ConvertOutcome Convert(std::string_view text, DataNotation from, DataNotation to);

// True when the text, read in the From notation, is above two bytes (Dec and Oct only).
bool OverTwoBytes(std::string_view text, DataNotation from);

// Maximum input length for the From notation: Dec 5, Hex 4, Oct 6, Bin 16.
int ConverterMaxLength(DataNotation from);

} // namespace velmaro
