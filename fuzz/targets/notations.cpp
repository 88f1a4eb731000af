// SPDX-License-Identifier: MIT
// The notation routines that read operator text. The first byte picks a code; none may crash,
// and errors come only as CodecError.
#include "codecs/notations.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto code = static_cast<velmaro::DataNotation>(data[0] % 5);
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    int notices = 0;
    const std::string bytes
        = velmaro::HexStr_2_Others(text, code, [&](const velmaro::Notice &) { ++notices; });
    if (code == velmaro::Ascii && notices == 0) {
        // Every operand became one byte: the hex list of the bytes reads back to them.
        if (velmaro::HexStr_2_Others(velmaro::AscStr_2_Hex(bytes), velmaro::Ascii) != bytes
            && !bytes.empty())
            std::abort();
    }
    velmaro::FormatByteList(text, code);
    velmaro::IsValidIP(text);
    velmaro::IsValidDigits(text, code);
    try {
        velmaro::IsValidOperandList(text, code);
    } catch (const velmaro::CodecError &) { }
    try {
        velmaro::BinStr_2_Dec(text);
    } catch (const velmaro::CodecError &) { }
    velmaro::ReverseBin8(text);
    velmaro::AscStr_2_Readable(text);
    return 0;
}
