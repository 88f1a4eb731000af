// SPDX-License-Identifier: MIT
#include "console/rtf.h"

#include "codecs/notations.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace velmaro {

std::string RtfOpening()
{
    return "{\\rtf1\\ansi\\ansicpg1252\\deff0"
           "{\\fonttbl{\\f0\\fmodern\\fcharset0 Courier New;}}\r\n"
           "\\uc1\\pard\\plain\\f0\\fs20 ";
}

std::string_view RtfClosing()
{
    return "}\r\n";
}

// RTF's three special characters are backslash-escaped, tabs and line ends become control words,
// and every other byte outside printable ASCII is written as \'hh. The output is therefore plain
// 7-bit ASCII. Example: byte 0xE9 gives kHex[0xE] and kHex[0x9], that is \'e9.
void AppendRtfText(std::string &out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    // One escape per eight bytes plus a little room is only a guess for sizing the buffer;
    // appending grows it as needed.
    out.reserve(out.size() + text.size() + text.size() / 8 + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '{':
            out += "\\{";
            break;
        case '}':
            out += "\\}";
            break;
        case '\t':
            out += "\\tab ";
            break;
        case '\r':
            // A CR just before an LF writes nothing. A lone CR falls through and ends the line
            // itself, so "a\r\nb", "a\nb" and "a\rb" all give the same paragraphs.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                break; // the LF that follows ends the line
            [[fallthrough]];
        case '\n':
            out += "\\par\r\n";
            break;
        default:
            if (c < 32 || c > 126) {
                out += "\\'";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

std::string WriteRtf(std::string_view text)
{
    std::string out = RtfOpening();
    AppendRtfText(out, text);
    out += RtfClosing();
    return out;
}

namespace {

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Groups whose text is not part of the document.
bool skippedDestination(std::string_view word)
{
    static constexpr std::array<std::string_view, 38> kSkip = {"fonttbl", "colortbl", "stylesheet",
        "info", "pict", "header", "headerl", "headerr", "headerf", "footer", "footerl", "footerr",
        "footerf", "footnote", "fldinst", "object", "objdata", "themedata", "colorschememapping",
        "latentstyles", "datastore", "xmlnstbl", "listtable", "listoverridetable", "rsidtbl",
        "generator", "pgdsctbl", "mmathPr", "revtbl", "filetbl", "bkmkstart", "bkmkend", "shppict",
        "nonshppict", "operator", "author", "title", "userprops"};
    return std::find(kSkip.begin(), kSkip.end(), word) != kSkip.end();
}

// Windows-1252 bytes for the named punctuation.
int namedCharacter(std::string_view word)
{
    if (word == "emdash")
        return 0x97;
    if (word == "endash")
        return 0x96;
    if (word == "bullet")
        return 0x95;
    if (word == "lquote")
        return 0x91;
    if (word == "rquote")
        return 0x92;
    if (word == "ldblquote")
        return 0x93;
    if (word == "rdblquote")
        return 0x94;
    return -1;
}

} // namespace

std::optional<std::string> ReadRtf(std::string_view rtf)
{
    // Leading white space is allowed. Anything else before "{\rtf", or an all-blank input, returns
    // nothing.
    const std::size_t first = rtf.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || rtf.substr(first, 5) != "{\\rtf")
        return std::nullopt;

    struct Group
    {
        bool skip = false;
        int uc = 1; // fallback characters after \uN
    };
    std::vector<Group> stack;
    std::string out;
    int fallbackToSkip = 0;
    bool done = false;

    // Text outside every group or inside a skipped group is dropped before the fallback count is
    // touched, so skipped text never uses up fallback characters.
    auto emit = [&](int byte) {
        if (stack.empty() || stack.back().skip)
            return;
        if (fallbackToSkip > 0) {
            --fallbackToSkip;
            return;
        }
        out += static_cast<char>(byte);
    };

    std::size_t i = first;
    while (i < rtf.size() && !done) {
        const char c = rtf[i];
        if (c == '{') {
            stack.push_back(stack.empty() ? Group {} : stack.back());
            fallbackToSkip = 0;
            ++i;
        } else if (c == '}') {
            if (!stack.empty())
                stack.pop_back();
            fallbackToSkip = 0;
            // The brace that closes the outermost group ends reading. Anything after it in the
            // input is ignored.
            done = stack.empty();
            ++i;
        } else if (c == '\r' || c == '\n') {
            ++i; // line breaks of the file itself mean nothing
        } else if (c != '\\') {
            emit(static_cast<unsigned char>(c));
            ++i;
        } else if (i + 1 >= rtf.size()) {
            ++i;
        } else {
            const char next = rtf[i + 1];
            if (next == '\\' || next == '{' || next == '}') {
                emit(static_cast<unsigned char>(next));
                i += 2;
            } else if (next == '\'') {
                // When either hex digit is missing or invalid, nothing is emitted, but all four
                // characters are still consumed.
                const int hi = i + 2 < rtf.size() ? HexDigitValue(rtf[i + 2]) : -1;
                const int lo = i + 3 < rtf.size() ? HexDigitValue(rtf[i + 3]) : -1;
                if (hi >= 0 && lo >= 0)
                    emit(hi * 16 + lo);
                i += 4;
            } else if (next == '*') {
                if (!stack.empty())
                    stack.back().skip = true;
                i += 2;
            } else if (next == '~') {
                emit(0xA0);
                i += 2;
            } else if (next == '_') {
                emit('-');
                i += 2;
            } else if (next == '\r' || next == '\n') {
                emit('\n');
                i += 2;
            } else if (!isLetter(next)) {
                // Unknown one-character symbols are consumed and dropped. This includes the
                // optional hyphen.
                i += 2; // \- and other symbols we need not show
            } else {
                // A control word is a run of letters, then an optional signed number, then at most
                // one space that belongs to the word. Example: "\par x" consumes "\par " and
                // leaves "x".
                std::size_t j = i + 1;
                while (j < rtf.size() && isLetter(rtf[j]))
                    ++j;
                const std::string_view word = rtf.substr(i + 1, j - i - 1);
                bool hasNumber = false;
                long number = 0;
                bool negative = false;
                if (j < rtf.size() && rtf[j] == '-') {
                    negative = true;
                    ++j;
                }
                while (j < rtf.size() && rtf[j] >= '0' && rtf[j] <= '9') {
                    hasNumber = true;
                    // The value is capped at 2^30, so a long digit run cannot overflow the long.
                    number = std::min<long>(number * 10 + (rtf[j] - '0'), 1L << 30);
                    ++j;
                }
                if (negative)
                    number = -number;
                if (j < rtf.size() && rtf[j] == ' ')
                    ++j; // the delimiter belongs to the word
                i = j;

                if (word == "par" || word == "line" || word == "sect" || word == "page") {
                    emit('\n');
                } else if (word == "tab") {
                    emit('\t');
                } else if (word == "uc" && hasNumber && !stack.empty()) {
                    stack.back().uc = static_cast<int>(std::max(0L, number));
                } else if (word == "u" && hasNumber) {
                    const long code = number < 0 ? number + 65536 : number;
                    emit(code >= 0 && code <= 255 ? static_cast<int>(code) : '?');
                    if (!stack.empty() && !stack.back().skip)
                        fallbackToSkip = stack.back().uc;
                } else if (skippedDestination(word)) {
                    if (!stack.empty())
                        stack.back().skip = true;
                } else if (const int named = namedCharacter(word); named >= 0) {
                    emit(named);
                }
            }
        }
    }
    return out;
}

} // namespace velmaro
