// SPDX-License-Identifier: MIT
#pragma once

// What the operator typed into the packet sender, read into bytes: values in the current
// notation, or ASCII text followed by control codes in hex.

#include "codecs/codec_error.h"
#include "codecs/notations.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmaro {

struct Command
{
    std::string data; // the bytes to send
    std::string body; // how the log shows them
};

struct ParsedCommand
{
    std::optional<Command> command; // nothing to send when empty
    std::optional<Notice> refusal; // the message that stops the send, if any
};

// Nothing (and no message) for empty text, as for codes typed alone in ASCII notation.
ParsedCommand ParseCommand(std::string_view text, std::string_view codes, DataNotation notation);

} // namespace velmaro
