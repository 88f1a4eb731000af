// SPDX-License-Identifier: MIT
// The RTF reader: any bytes read without a crash, and what the writer makes reads back.
#include "console/rtf.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    velmaro::ReadRtf(bytes);
    std::string text;
    for (char c : bytes) {
        if (c != '\r')
            text += c;
    }
    const auto back = velmaro::ReadRtf(velmaro::WriteRtf(text));
    if (!back || *back != text)
        std::abort();
    return 0;
}
