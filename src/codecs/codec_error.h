#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace velmaro {

// A failure a codec routine raises to its caller: a number and a description, as the
// "Error Number: n / Description: text" message boxes show them.
class CodecError : public std::runtime_error
{
public:
    CodecError(int number, const std::string &description)
        : std::runtime_error(description), number_(number) { }
    int number() const { return number_; }
    std::string description() const { return what(); }

private:
    int number_;
};

// Error numbers shared with the rest of the program (the classic run-time numbering).
namespace codec_errors {
inline constexpr int InvalidArgument = 5; // "Invalid procedure call or argument"
inline constexpr int Overflow = 6;
inline constexpr int SubscriptOutOfRange = 9;
inline constexpr int TypeMismatch = 13;
} // namespace codec_errors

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
    return "Error Number: " + std::to_string(number) + "\r\nDescription: " + std::string(description);
}

} // namespace velmaro
