// SPDX-License-Identifier: MIT
#pragma once

// A small RTF writer and reader for the log files: 8-bit text (Windows-1252) in, the same text
// out. The reader takes what word processors write: escapes, \'hh, \uN with its fallback,
// groups, and destinations it must skip (font and colour tables, document info, pictures, ...).

#include <optional>
#include <string>
#include <string_view>

namespace velmaro {

// Lines end at "\n" (a "\r\n" pair counts once) and become paragraphs.
std::string WriteRtf(std::string_view text);

// The same document in pieces, for a text too long to hold twice: the opening, then the text
// piece by piece (a "\r\n" pair must not be split between pieces), then the closing.
std::string RtfOpening();
void AppendRtfText(std::string &out, std::string_view text);
std::string_view RtfClosing();

// The text with "\n" between paragraphs, or nothing when the bytes are not RTF.
std::optional<std::string> ReadRtf(std::string_view rtf);

} // namespace velmaro
