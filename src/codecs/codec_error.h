// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace velmaro {

// The failures of the codecs and of the number boxes that use them, with their numbers in the
// classic run-time numbering. The catalogue is the one place a number is written.
enum class CodecErrorCode : int {
    InvalidArgument = 5,
    Overflow = 6,
    SubscriptOutOfRange = 9,
    DivisionByZero = 11,
    TypeMismatch = 13,
    InternalError = 51, // a failure nobody foresaw, caught by an event handler
};

inline const char *Describe(CodecErrorCode code)
{
    switch (code) {
    case CodecErrorCode::InvalidArgument:
        return "Invalid procedure call or argument";
    case CodecErrorCode::Overflow:
        return "Overflow";
    case CodecErrorCode::SubscriptOutOfRange:
        return "Subscript out of range";
    case CodecErrorCode::DivisionByZero:
        return "Division by zero";
    case CodecErrorCode::TypeMismatch:
        return "Type mismatch";
    case CodecErrorCode::InternalError:
        return "Internal error";
    }
    return "Unknown error";
}

// A failure with a number from its component's catalogue and a description, as the
// "Error Number: n / Description: text" message boxes show them. The description is the
// catalogue's (`Describe`), with what went wrong in brackets when there is more to say.
template<class Code> class ComponentError : public std::runtime_error
{
public:
    explicit ComponentError(Code code, const std::string &detail = {})
        : std::runtime_error(detail.empty() ? std::string(Describe(code))
                                            : std::string(Describe(code)) + " (" + detail + ")")
        , code_(code)
    { }
    Code code() const { return code_; }
    int number() const { return static_cast<int>(code_); }
    std::string description() const { return what(); }

private:
    Code code_;
};

// A failure a codec routine raises to its caller.
class CodecError : public ComponentError<CodecErrorCode>
{
public:
    using ComponentError::ComponentError;
};

// Something the operator must be told. The codecs never show anything themselves: the caller
// hands in a sink, and the console turns each notice into a message box.
struct Notice
{
    enum class Icon { Critical, Exclamation, Information, None };
    Icon icon = Icon::Exclamation;
    std::string title; // empty: the program's own title
    std::string text;
};

// The text of the message box that reports a caught error.
inline std::string ErrorText(int number, std::string_view description)
{
    return "Error Number: " + std::to_string(number)
        + "\r\nDescription: " + std::string(description);
}

} // namespace velmaro
