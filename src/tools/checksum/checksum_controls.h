// SPDX-License-Identifier: MIT
#pragma once

// The checksum calculator's control names (see ui/control_names.h).

#include "codecs/notations.h"

namespace velmaro::checksum_controls {

// Calculator.
inline constexpr char kFormatButtons[]
    = "Option1"; // the operands' notation: Hex, Dec, Oct, Bin, ASCII
inline constexpr char kOperatorButtons[] = "Option2"; // in the order of CalcOperator
inline constexpr char kOperandsHint[] = "Label3";
inline constexpr char kOperandsBox[] = "txtOperands";
inline constexpr char kResultBox[] = "txtResult";
inline constexpr char kRemainderBox[] = "txtRemainder";
inline constexpr char kQuotientLabel[] = "lblQuotient";
inline constexpr char kRemainderLabel[] = "lblRemainder";
inline constexpr char kModbusNote[] = "lblModbus";
inline constexpr char kCalculateButton[] = "cmdCal";
inline constexpr char kClearButton[] = "cmdCheckSumClear";

// Notation converter; its notation buttons are numbered as kConverterNotations (Dec first).
inline constexpr char kFromButtons[] = "Option3";
inline constexpr char kToButtons[] = "Option4";
inline constexpr DataNotation kConverterNotations[] = {Decimal, Hex, Octal, Binary};
inline constexpr char kNumberBox[] = "Text2";
inline constexpr char kConvertedBox[] = "Text1";
inline constexpr char kMsbLabel[] = "Label8";
inline constexpr char kLsbLabel[] = "Label7";
inline constexpr char kConvertButton[] = "Command3";
inline constexpr char kConvertClearButton[] = "Command4";

} // namespace velmaro::checksum_controls
