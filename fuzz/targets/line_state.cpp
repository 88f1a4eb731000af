// SPDX-License-Identifier: MIT
// The line-state message parser.
#include "bridge/framing/line_state.h"

#include <cstdint>
#include <cstdlib>
#include <string>

// Runs once per fuzz input. It always returns 0, and std::abort marks a broken property.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string block(reinterpret_cast<const char *>(data), size);
    // Only blocks that pass the message check reach the parser.
    if (!velmaro::IsLineStateMessage(block))
        return 0;
    const auto request = velmaro::ParseLineState(block);
    // Every request that asks for output must describe itself with "(Line)".
    if (request.output != velmaro::LineStateRequest::Output::None) {
        const std::string text = velmaro::AppliedLineStateText(request);
        if (text.find("(Line)") == std::string::npos)
            std::abort();
    }
    return 0;
}
